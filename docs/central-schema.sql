-- KDM: the tables of the central database, version 1.1.
--
-- The program makes these tables itself the first time a station forwards to an empty database,
-- and brings tables of an earlier version 1.x up to this one, when its user may create tables
-- there. A database administrator who would rather do it by hand runs this script, as the user
-- who owns (or is to own) the tables, in one transaction; the same command makes the tables in an
-- empty database and brings those of version 1.0 up to 1.1:
--
--     psql -h <server> -d <database> -U <owner> -1 -v ON_ERROR_STOP=1 -f central-schema.sql
--
-- and gives the stations' user (the "Пользователь" of "Центральная база данных" in the program)
-- the rights it needs, for example:
--
--     GRANT SELECT, INSERT, UPDATE ON kdm_schema, kdm_stations, kdm_weighings,
--         kdm_weighing_changes TO kdm;
--     GRANT SELECT ON kdm_daily_totals, kdm_monthly_totals, kdm_totals_progress TO kdm;
--     GRANT USAGE ON SEQUENCE kdm_weighings_id_seq TO kdm;
--
-- (the daily totals are written by the server's triggers and functions with their owner's
-- rights).
--
-- Versions: kdm_schema.version is the major number. A program works with tables of its own major
-- number only, and it can write into tables of a higher minor number than its own: a minor
-- version adds only what the server keeps by itself (tables filled by triggers), so a station of
-- version 1.0 goes on forwarding into tables of version 1.1. A change that older stations could
-- not write into takes the next major number.
--
-- The program reads this very file for the tables it makes, so the two never differ. Every
-- statement may run again on tables it has made already. Statements end with a semicolon at the
-- end of a line (outside the $$ of a function body); lines starting with two dashes are comments.

-- One row: the version of the tables below, major (version) and minor.
CREATE TABLE IF NOT EXISTS kdm_schema (version integer NOT NULL);

-- One row per station, by its name, with the key of the local table it forwards (so a second
-- table under the same name is told apart) and the last outbox seq applied from it, written in
-- the same transaction as the changes it covers.
CREATE TABLE IF NOT EXISTS kdm_stations (
    name text PRIMARY KEY,
    station_key text NOT NULL UNIQUE,
    last_seq bigint NOT NULL DEFAULT 0,
    registered_at timestamptz NOT NULL DEFAULT now(),
    last_forwarded_at timestamptz
);

-- Every weighing of every station. A deleted one is marked (when, by which station), never
-- removed. No foreign key to kdm_stations: its check per row would cost a backlog a quarter of
-- its time, and the only writer of these rows registers the station first.
CREATE TABLE IF NOT EXISTS kdm_weighings (
    id bigserial PRIMARY KEY,
    station text NOT NULL,
    local_rowid bigint NOT NULL,
    number bigint,
    weighed_at timestamp,
    weight double precision,
    component bigint,
    storage_date date,
    stored_at timestamptz,
    outbox_seq bigint NOT NULL,
    corrected_at timestamptz,
    deleted_at timestamptz,
    deleted_by text
);

-- A local rowid names one live row of its station; a row deleted there may be followed by a new
-- one under the same rowid.
CREATE UNIQUE INDEX IF NOT EXISTS kdm_weighings_live ON kdm_weighings (station, local_rowid)
    WHERE deleted_at IS NULL;

-- The CSV export, of all stations or one.
CREATE INDEX IF NOT EXISTS kdm_weighings_storage_date ON kdm_weighings (storage_date, component);
CREATE INDEX IF NOT EXISTS kdm_weighings_station_date ON kdm_weighings (station, storage_date);

-- The history of corrections and deletions, with the weight before and after.
CREATE TABLE IF NOT EXISTS kdm_weighing_changes (
    station text NOT NULL,
    outbox_seq bigint NOT NULL,
    kind char(1) NOT NULL,
    local_rowid bigint NOT NULL,
    weighing_id bigint,
    old_weight double precision,
    new_weight double precision,
    changed_at timestamptz,
    applied_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (station, outbox_seq)
);

INSERT INTO kdm_schema (version) SELECT 1 WHERE NOT EXISTS (SELECT 1 FROM kdm_schema);

-- Version 1.1: the daily and monthly totals.

ALTER TABLE kdm_schema ADD COLUMN IF NOT EXISTS minor integer NOT NULL DEFAULT 0;

-- Count and sums of the live weighings of one storage date, station and component, kept by the
-- triggers below in the same transaction as the changes of kdm_weighings, whoever makes them: the
-- period summary and the export's count read these instead of the weighings. fixed_sum is the sum
-- of round(weight * 10000) in numeric (exact, whatever it holds, so corrections and deletions
-- take back exactly what they added), float_sum the floating sum; both of finite weights only.
-- Infinite weights are counted instead (a sum with +Infinity is +Infinity, with both NaN), since
-- an infinity taken back leaves NaN. Rows whose count came down to zero are kept. Pages keep room
-- for a row's new version, so that adding to a row touches no index.
CREATE TABLE IF NOT EXISTS kdm_daily_totals (
    storage_date date NOT NULL,
    station text NOT NULL,
    component bigint NOT NULL,
    weighings bigint NOT NULL,
    fixed_sum numeric NOT NULL,
    float_sum double precision NOT NULL,
    plus_infinite integer NOT NULL,
    minus_infinite integer NOT NULL,
    PRIMARY KEY (storage_date, station, component)
) WITH (fillfactor = 80);
CREATE INDEX IF NOT EXISTS kdm_daily_totals_station ON kdm_daily_totals (station, storage_date);

-- The same per month (storage_month: its first day), so that a period of years reads a row per
-- month instead of one per day.
CREATE TABLE IF NOT EXISTS kdm_monthly_totals (
    storage_month date NOT NULL,
    station text NOT NULL,
    component bigint NOT NULL,
    weighings bigint NOT NULL,
    fixed_sum numeric NOT NULL,
    float_sum double precision NOT NULL,
    plus_infinite integer NOT NULL,
    minus_infinite integer NOT NULL,
    PRIMARY KEY (storage_month, station, component)
) WITH (fillfactor = 80);

-- Present while the totals are being built from the weighings (tables of version 1.0 brought up
-- to 1.1): they hold the weighings stored before built_until; the triggers count changes below
-- that date only, and the rest is built date range by date range. No row: the totals hold every
-- weighing.
CREATE TABLE IF NOT EXISTS kdm_totals_progress (
    built_until date NOT NULL
);

-- The statement that adds the rows of a change, one per storage date, station and component
-- (what the query `changes` gives: count and sums as kdm_daily_totals has them), to the daily and
-- the monthly totals. Run by the caller itself: a trigger's transition tables are seen by its own
-- statements only.
CREATE OR REPLACE FUNCTION kdm_totals_statement(changes text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
SELECT format($sql$
    WITH d (storage_date, station, component, weighings, fixed_sum, float_sum, plus_infinite,
            minus_infinite) AS (%s),
    daily AS (
        INSERT INTO kdm_daily_totals AS t SELECT * FROM d
        ON CONFLICT (storage_date, station, component) DO UPDATE SET
            weighings = t.weighings + excluded.weighings,
            fixed_sum = t.fixed_sum + excluded.fixed_sum,
            float_sum = t.float_sum + excluded.float_sum,
            plus_infinite = t.plus_infinite + excluded.plus_infinite,
            minus_infinite = t.minus_infinite + excluded.minus_infinite)
    INSERT INTO kdm_monthly_totals AS t
    SELECT date_trunc('month', storage_date)::date, station, component, sum(weighings),
           sum(fixed_sum), sum(float_sum), sum(plus_infinite), sum(minus_infinite)
    FROM d GROUP BY 1, 2, 3
    ON CONFLICT (storage_month, station, component) DO UPDATE SET
        weighings = t.weighings + excluded.weighings,
        fixed_sum = t.fixed_sum + excluded.fixed_sum,
        float_sum = t.float_sum + excluded.float_sum,
        plus_infinite = t.plus_infinite + excluded.plus_infinite,
        minus_infinite = t.minus_infinite + excluded.minus_infinite
    $sql$, changes)
$$;

-- The triggers' work: the rows a statement took out of kdm_weighings (kdm_old) counted back, the
-- rows it put in (kdm_new) counted. Rows without a storage date are in no period and counted
-- nowhere; a component of NULL counts as 0, as the program reads it. Runs with its owner's rights,
-- so that a station's user needs none to write the totals.
CREATE OR REPLACE FUNCTION kdm_daily_totals_apply() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    changed text := CASE TG_OP
        WHEN 'INSERT' THEN 'SELECT 1 AS sign, * FROM kdm_new'
        WHEN 'DELETE' THEN 'SELECT -1 AS sign, * FROM kdm_old'
        ELSE 'SELECT -1 AS sign, * FROM kdm_old UNION ALL SELECT 1, * FROM kdm_new' END;
BEGIN
    EXECUTE kdm_totals_statement(format($sql$
        SELECT c.storage_date, c.station, coalesce(c.component, 0), sum(c.sign),
               coalesce(sum(c.sign * round(c.weight::numeric * 10000))
                        FILTER (WHERE c.weight <> 'Infinity' AND c.weight <> '-Infinity'), 0),
               coalesce(sum(c.sign * c.weight)
                        FILTER (WHERE c.weight <> 'Infinity' AND c.weight <> '-Infinity'), 0),
               coalesce(sum(c.sign) FILTER (WHERE c.weight = 'Infinity'), 0),
               coalesce(sum(c.sign) FILTER (WHERE c.weight = '-Infinity'), 0)
        FROM (%s) c
        WHERE c.deleted_at IS NULL AND c.storage_date <
              coalesce((SELECT min(built_until) FROM kdm_totals_progress), 'infinity')
        GROUP BY 1, 2, 3
        $sql$, changed));
    RETURN NULL;
END
$$;

-- One step of building the totals of tables brought up from version 1.0: the weighings of every
-- station from built_until on, about step_rows of them (whole days). The weighings are locked
-- against changes for the step (a station's forwarding waits for it, well within its statement
-- timeout), so that no change comes between the reading and the new built_until. Returns the
-- date the totals are built until now, NULL when they hold every weighing. Its owner's rights,
-- too.
CREATE OR REPLACE FUNCTION kdm_daily_totals_build(step_rows integer) RETURNS date
LANGUAGE plpgsql SECURITY DEFINER SET work_mem = '64MB' AS $$
DECLARE
    since date;
    until date;
BEGIN
    LOCK TABLE kdm_weighings IN SHARE MODE;
    SELECT min(built_until) INTO since FROM kdm_totals_progress;
    IF since IS NULL THEN
        RETURN NULL;
    END IF;
    SELECT storage_date INTO until FROM kdm_weighings WHERE storage_date >= since
        ORDER BY storage_date OFFSET step_rows LIMIT 1;
    IF until = since THEN
        SELECT min(storage_date) INTO until FROM kdm_weighings WHERE storage_date > since;
    END IF;
    until := coalesce(until, 'infinity');
    EXECUTE kdm_totals_statement(format($sql$
        SELECT storage_date, station, coalesce(component, 0), count(*),
               coalesce(sum(round(weight::numeric * 10000))
                        FILTER (WHERE weight <> 'Infinity' AND weight <> '-Infinity'), 0),
               coalesce(sum(weight)
                        FILTER (WHERE weight <> 'Infinity' AND weight <> '-Infinity'), 0),
               count(*) FILTER (WHERE weight = 'Infinity'),
               count(*) FILTER (WHERE weight = '-Infinity')
        FROM kdm_weighings
        WHERE storage_date >= %L AND storage_date < %L AND deleted_at IS NULL
        GROUP BY 1, 2, 3
        $sql$, since, until));
    IF until = 'infinity' THEN
        DELETE FROM kdm_totals_progress;
        RETURN NULL;
    END IF;
    UPDATE kdm_totals_progress SET built_until = until;
    RETURN until;
END
$$;

-- Functions that run with their owner's rights find only the tables of this schema by their
-- names, never a temporary table of the caller's.
DO $$
BEGIN
    EXECUTE format('ALTER FUNCTION kdm_daily_totals_apply() SET search_path = %I, pg_temp',
                   current_schema());
    EXECUTE format('ALTER FUNCTION kdm_daily_totals_build(integer) '
                   'SET search_path = %I, pg_temp', current_schema());
END
$$;

-- A trigger with transition tables takes one event.
DROP TRIGGER IF EXISTS kdm_daily_totals_insert ON kdm_weighings;
CREATE TRIGGER kdm_daily_totals_insert AFTER INSERT ON kdm_weighings
    REFERENCING NEW TABLE AS kdm_new
    FOR EACH STATEMENT EXECUTE FUNCTION kdm_daily_totals_apply();
DROP TRIGGER IF EXISTS kdm_daily_totals_update ON kdm_weighings;
CREATE TRIGGER kdm_daily_totals_update AFTER UPDATE ON kdm_weighings
    REFERENCING OLD TABLE AS kdm_old NEW TABLE AS kdm_new
    FOR EACH STATEMENT EXECUTE FUNCTION kdm_daily_totals_apply();
DROP TRIGGER IF EXISTS kdm_daily_totals_delete ON kdm_weighings;
CREATE TRIGGER kdm_daily_totals_delete AFTER DELETE ON kdm_weighings
    REFERENCING OLD TABLE AS kdm_old
    FOR EACH STATEMENT EXECUTE FUNCTION kdm_daily_totals_apply();

-- Tables of version 1.0 that hold weighings: the totals are still to be built, from the earliest
-- date on. The triggers above took their lock after the changes under way and hold new ones until
-- the commit, so that every weighing is counted once, by them or by the building.
INSERT INTO kdm_totals_progress (built_until)
    SELECT '-infinity' WHERE (SELECT max(minor) FROM kdm_schema) < 1
    AND EXISTS (SELECT 1 FROM kdm_weighings) AND NOT EXISTS (SELECT 1 FROM kdm_totals_progress);

UPDATE kdm_schema SET minor = 1 WHERE minor < 1;
