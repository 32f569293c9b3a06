-- KDM: the tables of the central database, version 1.3.
--
-- The program makes these tables itself the first time a station forwards to an empty database,
-- and brings tables of an earlier version 1.x up to this one, when its user may create tables
-- there. A database administrator who would rather do it by hand runs this script, as the user
-- who owns (or is to own) the tables, in one transaction; the same command makes the tables in an
-- empty database and brings those of an earlier version 1.x up to 1.3:
--
--     psql -h <server> -d <database> -U <owner> -1 -v ON_ERROR_STOP=1 -f central-schema.sql
--
-- and gives the stations' user (the "Пользователь" of "Центральная база данных" in the program)
-- the rights it needs, for example:
--
--     GRANT SELECT, INSERT, UPDATE ON kdm_schema, kdm_stations, kdm_weighings,
--         kdm_weighing_changes TO kdm;
--     GRANT SELECT ON kdm_daily_totals, kdm_monthly_totals, kdm_totals_progress TO kdm;
--     GRANT SELECT, INSERT ON kdm_audit_trail TO kdm;
--     GRANT USAGE ON SEQUENCE kdm_weighings_id_seq TO kdm;
--
-- (the daily totals are written by the server's triggers and functions with their owner's
-- rights; the stations' audit trails are only ever added to, so no UPDATE, DELETE or TRUNCATE of
-- kdm_audit_trail is granted, and its triggers refuse them to the owner as well).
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

-- Version 1.2: weights that are no number counted apart, sums that cannot overflow, what each
-- station says of itself, and views for other tools.

-- Groups whose sums a weight that is no number made NaN under version 1.1, counted again below;
-- found first, by a pass over the totals that the stations' forwarding does not wait for (the
-- statements after it lock the tables until the commit, for a moment).
CREATE TEMPORARY TABLE IF NOT EXISTS kdm_nan_days AS
    SELECT storage_date, station, component FROM kdm_daily_totals
    WHERE fixed_sum = 'NaN' OR float_sum = 'NaN';
CREATE TEMPORARY TABLE IF NOT EXISTS kdm_nan_months AS
    SELECT storage_month, station, component FROM kdm_monthly_totals
    WHERE fixed_sum = 'NaN' OR float_sum = 'NaN';

-- A weight that is no number (NaN, written by a writer other than the stations, which send none)
-- made its group's sums NaN, and they stayed so after the row was corrected or deleted, since NaN
-- taken back from NaN is NaN. Such weights are counted here instead, as the infinities are, and
-- summed nowhere.
ALTER TABLE kdm_daily_totals ADD COLUMN IF NOT EXISTS not_a_number integer NOT NULL DEFAULT 0;
ALTER TABLE kdm_monthly_totals ADD COLUMN IF NOT EXISTS not_a_number integer NOT NULL DEFAULT 0;

-- What a station of version 1.2 or later says of itself: its program's version (at every
-- connection), when it last showed itself (with each chunk it forwards, and about once a minute
-- while it has nothing to send) and how many of its changes were still waiting in its outbox
-- then. Stations of earlier versions leave them empty.
ALTER TABLE kdm_stations ADD COLUMN IF NOT EXISTS program_version text;
ALTER TABLE kdm_stations ADD COLUMN IF NOT EXISTS seen_at timestamptz;
ALTER TABLE kdm_stations ADD COLUMN IF NOT EXISTS waiting bigint;

-- The floating sum of a group, from its exact fixed-point sum: the double nearest to it, an
-- infinity beyond the range of a double. Kept for readers of version 1.1, which read float_sum;
-- summed up in double itself, two weights near the largest double made the insert that brought
-- them fail ("value out of range"), and every rounding of a correction stayed in it.
CREATE OR REPLACE FUNCTION kdm_totals_float(fixed numeric) RETURNS double precision
LANGUAGE sql IMMUTABLE AS $$
SELECT CASE WHEN fixed >= 1.7976931348623157e312 THEN 'Infinity'::double precision
            WHEN fixed <= -1.7976931348623157e312 THEN '-Infinity'::double precision
            ELSE (fixed / 10000)::double precision END
$$;

-- As in version 1.1, with the weights that are no number counted (the eighth column of what
-- `changes` gives) and the floating sum made from the fixed-point one.
CREATE OR REPLACE FUNCTION kdm_totals_statement(changes text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
SELECT format($sql$
    WITH d (storage_date, station, component, weighings, fixed_sum, plus_infinite,
            minus_infinite, not_a_number) AS (%s),
    daily AS (
        INSERT INTO kdm_daily_totals AS t (storage_date, station, component, weighings,
                                           fixed_sum, float_sum, plus_infinite, minus_infinite,
                                           not_a_number)
        SELECT storage_date, station, component, weighings, fixed_sum,
               kdm_totals_float(fixed_sum), plus_infinite, minus_infinite, not_a_number FROM d
        ON CONFLICT (storage_date, station, component) DO UPDATE SET
            weighings = t.weighings + excluded.weighings,
            fixed_sum = t.fixed_sum + excluded.fixed_sum,
            float_sum = kdm_totals_float(t.fixed_sum + excluded.fixed_sum),
            plus_infinite = t.plus_infinite + excluded.plus_infinite,
            minus_infinite = t.minus_infinite + excluded.minus_infinite,
            not_a_number = t.not_a_number + excluded.not_a_number)
    INSERT INTO kdm_monthly_totals AS t (storage_month, station, component, weighings, fixed_sum,
                                         float_sum, plus_infinite, minus_infinite, not_a_number)
    SELECT date_trunc('month', storage_date)::date, station, component, sum(weighings),
           sum(fixed_sum), kdm_totals_float(sum(fixed_sum)), sum(plus_infinite),
           sum(minus_infinite), sum(not_a_number)
    FROM d GROUP BY 1, 2, 3
    ON CONFLICT (storage_month, station, component) DO UPDATE SET
        weighings = t.weighings + excluded.weighings,
        fixed_sum = t.fixed_sum + excluded.fixed_sum,
        float_sum = kdm_totals_float(t.fixed_sum + excluded.fixed_sum),
        plus_infinite = t.plus_infinite + excluded.plus_infinite,
        minus_infinite = t.minus_infinite + excluded.minus_infinite,
        not_a_number = t.not_a_number + excluded.not_a_number
    $sql$, changes)
$$;

-- The count and sums of some weighings as the totals keep them, from the query `rows` (columns
-- sign, weight and the group's), grouped by `groups`: finite weights summed in fixed point, the
-- others counted by kind. (In PostgreSQL NaN equals NaN, so `weight <> 'NaN'` leaves it out.)
CREATE OR REPLACE FUNCTION kdm_totals_of(rows text, groups text) RETURNS text
LANGUAGE sql IMMUTABLE AS $$
SELECT format($sql$
    SELECT %2$s, sum(c.sign),
           coalesce(sum(c.sign * round(c.weight::numeric * 10000))
                    FILTER (WHERE c.weight <> 'Infinity' AND c.weight <> '-Infinity'
                            AND c.weight <> 'NaN'), 0),
           coalesce(sum(c.sign) FILTER (WHERE c.weight = 'Infinity'), 0),
           coalesce(sum(c.sign) FILTER (WHERE c.weight = '-Infinity'), 0),
           coalesce(sum(c.sign) FILTER (WHERE c.weight = 'NaN'), 0)
    FROM (%1$s) c
    $sql$, rows, groups)
$$;

CREATE OR REPLACE FUNCTION kdm_daily_totals_apply() RETURNS trigger
LANGUAGE plpgsql SECURITY DEFINER AS $$
DECLARE
    changed text := CASE TG_OP
        WHEN 'INSERT' THEN 'SELECT 1 AS sign, * FROM kdm_new'
        WHEN 'DELETE' THEN 'SELECT -1 AS sign, * FROM kdm_old'
        ELSE 'SELECT -1 AS sign, * FROM kdm_old UNION ALL SELECT 1, * FROM kdm_new' END;
BEGIN
    EXECUTE kdm_totals_statement(
        kdm_totals_of(changed, 'c.storage_date, c.station, coalesce(c.component, 0)') ||
        $sql$ WHERE c.deleted_at IS NULL AND c.storage_date <
              coalesce((SELECT min(built_until) FROM kdm_totals_progress), 'infinity')
        GROUP BY 1, 2, 3 $sql$);
    RETURN NULL;
END
$$;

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
    EXECUTE kdm_totals_statement(
        kdm_totals_of('SELECT 1 AS sign, * FROM kdm_weighings',
                      'c.storage_date, c.station, coalesce(c.component, 0)') ||
        format($sql$ WHERE c.storage_date >= %L AND c.storage_date < %L AND c.deleted_at IS NULL
                     GROUP BY 1, 2, 3 $sql$, since, until));
    IF until = 'infinity' THEN
        DELETE FROM kdm_totals_progress;
        RETURN NULL;
    END IF;
    UPDATE kdm_totals_progress SET built_until = until;
    RETURN until;
END
$$;

DO $$
BEGIN
    EXECUTE format('ALTER FUNCTION kdm_daily_totals_apply() SET search_path = %I, pg_temp',
                   current_schema());
    EXECUTE format('ALTER FUNCTION kdm_daily_totals_build(integer) '
                   'SET search_path = %I, pg_temp', current_schema());
END
$$;

-- The groups found NaN at the start counted again from their weighings (a handful of rows).
WITH bad AS (SELECT * FROM kdm_nan_days),
counted (storage_date, station, component, weighings, fixed_sum, plus_infinite, minus_infinite,
         not_a_number) AS (
    SELECT b.storage_date, b.station, b.component, count(w.id),
           coalesce(sum(round(w.weight::numeric * 10000))
                    FILTER (WHERE w.weight <> 'Infinity' AND w.weight <> '-Infinity'
                            AND w.weight <> 'NaN'), 0),
           count(*) FILTER (WHERE w.weight = 'Infinity'),
           count(*) FILTER (WHERE w.weight = '-Infinity'),
           count(*) FILTER (WHERE w.weight = 'NaN')
    FROM bad b LEFT JOIN kdm_weighings w ON w.deleted_at IS NULL
        AND w.storage_date = b.storage_date AND w.station = b.station
        AND coalesce(w.component, 0) = b.component
    GROUP BY 1, 2, 3)
UPDATE kdm_daily_totals t SET weighings = c.weighings, fixed_sum = c.fixed_sum,
    float_sum = kdm_totals_float(c.fixed_sum), plus_infinite = c.plus_infinite,
    minus_infinite = c.minus_infinite, not_a_number = c.not_a_number
FROM counted c WHERE t.storage_date = c.storage_date AND t.station = c.station
    AND t.component = c.component;
WITH bad AS (SELECT * FROM kdm_nan_months),
counted (storage_month, station, component, weighings, fixed_sum, plus_infinite,
         minus_infinite, not_a_number) AS (
    SELECT b.storage_month, b.station, b.component, sum(d.weighings), sum(d.fixed_sum),
           sum(d.plus_infinite), sum(d.minus_infinite), sum(d.not_a_number)
    FROM bad b JOIN kdm_daily_totals d ON d.station = b.station AND d.component = b.component
        AND d.storage_date >= b.storage_month
        AND d.storage_date < b.storage_month + interval '1 month'
    GROUP BY 1, 2, 3)
UPDATE kdm_monthly_totals t SET weighings = c.weighings, fixed_sum = c.fixed_sum,
    float_sum = kdm_totals_float(c.fixed_sum), plus_infinite = c.plus_infinite,
    minus_infinite = c.minus_infinite, not_a_number = c.not_a_number
FROM counted c WHERE t.storage_month = c.storage_month AND t.station = c.station
    AND t.component = c.component;
DROP TABLE kdm_nan_days, kdm_nan_months;

-- Views for other tools (a plant's BI or dashboard program), so that they read with a role that
-- may SELECT these and nothing else (docs/central.md says how to make it). The totals hold the
-- live weighings by the date they were stored; weight_sum is the exact sum of the finite weights
-- (four decimals), weights that are infinite or no number are counted in the last three columns
-- and summed nowhere. While the totals of tables brought up from version 1.0 are still being
-- built, the dates not built yet are counted from the weighings: the views are right throughout.
CREATE OR REPLACE VIEW kdm_report_daily AS
SELECT t.storage_date, t.station, t.component, t.weighings,
       round(t.fixed_sum / 10000, 4) AS weight_sum, t.plus_infinite, t.minus_infinite,
       t.not_a_number
FROM kdm_daily_totals t
WHERE t.weighings > 0
    AND t.storage_date < coalesce((SELECT min(built_until) FROM kdm_totals_progress), 'infinity')
UNION ALL
SELECT w.storage_date, w.station, coalesce(w.component, 0), count(*),
       round(coalesce(sum(round(w.weight::numeric * 10000))
                      FILTER (WHERE w.weight <> 'Infinity' AND w.weight <> '-Infinity'
                              AND w.weight <> 'NaN'), 0) / 10000, 4),
       count(*) FILTER (WHERE w.weight = 'Infinity'),
       count(*) FILTER (WHERE w.weight = '-Infinity'),
       count(*) FILTER (WHERE w.weight = 'NaN')
FROM kdm_weighings w
WHERE w.deleted_at IS NULL AND w.storage_date >= (SELECT min(built_until) FROM kdm_totals_progress)
GROUP BY 1, 2, 3;

-- The same per month (month: its first day).
CREATE OR REPLACE VIEW kdm_report_monthly AS
SELECT t.storage_month AS month, t.station, t.component, t.weighings,
       round(t.fixed_sum / 10000, 4) AS weight_sum, t.plus_infinite, t.minus_infinite,
       t.not_a_number
FROM kdm_monthly_totals t
WHERE t.weighings > 0 AND t.storage_month < coalesce(
    (SELECT date_trunc('month', min(built_until))::date FROM kdm_totals_progress), 'infinity')
UNION ALL
SELECT date_trunc('month', d.storage_date)::date, d.station, d.component,
       sum(d.weighings)::bigint, sum(d.weight_sum), sum(d.plus_infinite)::bigint,
       sum(d.minus_infinite)::bigint, sum(d.not_a_number)::bigint
FROM kdm_report_daily d
WHERE d.storage_date >=
    (SELECT date_trunc('month', min(built_until))::date FROM kdm_totals_progress)
GROUP BY 1, 2, 3;

-- The live weighings (those deleted at their station left out); id is unique and only grows, for
-- a tool that loads the rows added since its last load.
CREATE OR REPLACE VIEW kdm_report_weighings AS
SELECT id, station, number, weighed_at, weight, component, storage_date, stored_at, corrected_at
FROM kdm_weighings WHERE deleted_at IS NULL;

-- The stations: their program's version, when their last change arrived (last_change: its
-- number in the station's outbox), when they last showed themselves and what waited then.
CREATE OR REPLACE VIEW kdm_report_stations AS
SELECT name AS station, program_version, registered_at, last_seq AS last_change,
       last_forwarded_at, seen_at, waiting
FROM kdm_stations;

-- The group role that reads the views, when the administrator has made it.
DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = 'kdm_report') THEN
        GRANT SELECT ON kdm_report_daily, kdm_report_monthly, kdm_report_weighings,
            kdm_report_stations TO kdm_report;
    END IF;
END
$$;

UPDATE kdm_schema SET minor = 2 WHERE minor < 2;

-- Version 1.3: the stations' audit trails.

-- How far each station's audit trail has arrived, written in the same transaction as its records.
-- The trail at the station is never pruned and numbers its records one after another, so it is an
-- outbox of its own: the station sends the records after this seq with each chunk of changes.
ALTER TABLE kdm_stations ADD COLUMN IF NOT EXISTS last_audit_seq bigint NOT NULL DEFAULT 0;

-- Every record of every station's audit trail (who did what, when, from where, before and after),
-- as the station sealed it: at_utc and at_local are its texts, seal its seal (only the station's
-- key checks it). recorded_at is at_utc read as a time, for choosing a period (NULL should the
-- text be no time). Records are only ever added: the stations' user gets SELECT and INSERT, and
-- the triggers below refuse an UPDATE, a DELETE or a TRUNCATE to anyone, the owner included.
CREATE TABLE IF NOT EXISTS kdm_audit_trail (
    station text NOT NULL,
    seq bigint NOT NULL,
    at_utc text NOT NULL,
    at_local text NOT NULL,
    recorded_at timestamptz,
    account text NOT NULL,
    role text NOT NULL,
    origin text NOT NULL,
    action text NOT NULL,
    object text NOT NULL,
    row_id bigint,
    link bigint,
    retired_link bigint,
    value_before text NOT NULL,
    value_after text NOT NULL,
    reason text NOT NULL,
    result text NOT NULL,
    seal bytea,
    received_at timestamptz NOT NULL DEFAULT now(),
    PRIMARY KEY (station, seq)
);

-- A station's records of a period, newest first, a page at a time.
CREATE INDEX IF NOT EXISTS kdm_audit_trail_time ON kdm_audit_trail (station, recorded_at, seq);

CREATE OR REPLACE FUNCTION kdm_audit_trail_refuse() RETURNS trigger
LANGUAGE plpgsql AS $$
BEGIN
    RAISE EXCEPTION 'the audit trail takes new records only: % refused', TG_OP
        USING ERRCODE = 'insufficient_privilege';
END
$$;

DROP TRIGGER IF EXISTS kdm_audit_trail_no_change ON kdm_audit_trail;
CREATE TRIGGER kdm_audit_trail_no_change BEFORE UPDATE OR DELETE ON kdm_audit_trail
    FOR EACH ROW EXECUTE FUNCTION kdm_audit_trail_refuse();
DROP TRIGGER IF EXISTS kdm_audit_trail_no_truncate ON kdm_audit_trail;
CREATE TRIGGER kdm_audit_trail_no_truncate BEFORE TRUNCATE ON kdm_audit_trail
    FOR EACH STATEMENT EXECUTE FUNCTION kdm_audit_trail_refuse();

-- The trails for other tools, without the seals' chain (which only a station's key checks).
CREATE OR REPLACE VIEW kdm_report_trail AS
SELECT station, seq, recorded_at, at_local, account, role, origin, action, object,
       row_id AS weighing_row, value_before, value_after, reason, result, received_at
FROM kdm_audit_trail;

DO $$
BEGIN
    IF EXISTS (SELECT 1 FROM pg_catalog.pg_roles WHERE rolname = 'kdm_report') THEN
        GRANT SELECT ON kdm_report_trail TO kdm_report;
    END IF;
END
$$;

UPDATE kdm_schema SET minor = 3 WHERE minor < 3;
