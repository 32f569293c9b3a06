-- KDM: the tables of the central database, version 1.
--
-- The program makes these tables itself the first time a station forwards to an empty database,
-- when its user may create tables there. A database administrator who would rather make them by
-- hand runs this script once, as the user who is to own the tables, in one transaction:
--
--     psql -h <server> -d <database> -U <owner> -1 -v ON_ERROR_STOP=1 -f central-schema.sql
--
-- and gives the stations' user (the "Пользователь" of "Центральная база данных" in the program)
-- the rights it needs, for example:
--
--     GRANT SELECT, INSERT, UPDATE ON kdm_schema, kdm_stations, kdm_weighings,
--         kdm_weighing_changes TO kdm;
--     GRANT USAGE ON SEQUENCE kdm_weighings_id_seq TO kdm;
--
-- The program reads this very file for the tables it makes, so the two never differ. Statements
-- end with a semicolon at the end of a line; lines starting with two dashes are comments.

-- One row: the version of the tables below. A program of another version refuses them.
CREATE TABLE kdm_schema (version integer NOT NULL);

-- One row per station, by its name, with the key of the local table it forwards (so a second
-- table under the same name is told apart) and the last outbox seq applied from it, written in
-- the same transaction as the changes it covers.
CREATE TABLE kdm_stations (
    name text PRIMARY KEY,
    station_key text NOT NULL UNIQUE,
    last_seq bigint NOT NULL DEFAULT 0,
    registered_at timestamptz NOT NULL DEFAULT now(),
    last_forwarded_at timestamptz
);

-- Every weighing of every station. A deleted one is marked (when, by which station), never
-- removed. No foreign key to kdm_stations: its check per row would cost a backlog a quarter of
-- its time, and the only writer of these rows registers the station first.
CREATE TABLE kdm_weighings (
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
CREATE UNIQUE INDEX kdm_weighings_live ON kdm_weighings (station, local_rowid)
    WHERE deleted_at IS NULL;

-- The period summary and the CSV export, of all stations or one.
CREATE INDEX kdm_weighings_storage_date ON kdm_weighings (storage_date, component);
CREATE INDEX kdm_weighings_station_date ON kdm_weighings (station, storage_date);

-- The history of corrections and deletions, with the weight before and after.
CREATE TABLE kdm_weighing_changes (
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

INSERT INTO kdm_schema (version) VALUES (1);
