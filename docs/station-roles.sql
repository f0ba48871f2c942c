-- The roles of a line's shared record store, run once by the database's
-- owner after `corvel-dl db upgrade` has made the tables (psql -f this file).
-- A station may claim its name, draw numbers and add attempts, nothing more;
-- a report may only read the attempts. Each station logs in as a role of its
-- own, so the server's log and pg_stat_activity say which one did what.

CREATE ROLE corvel_station NOLOGIN;
GRANT USAGE ON SCHEMA public TO corvel_station;
GRANT SELECT ON schema_version TO corvel_station;
-- the station's row: who holds the name, since when (an upsert)
GRANT SELECT, INSERT, UPDATE ON stations TO corvel_station;
-- its series: the chip's number if it has one, else the next after the largest
GRANT SELECT, INSERT ON numbers TO corvel_station;
-- records are only ever added; a record sent twice is dropped by its id,
-- which is the one column a station may read back
GRANT SELECT (id), INSERT ON attempts TO corvel_station;

CREATE ROLE corvel_report NOLOGIN;
GRANT USAGE ON SCHEMA public TO corvel_report;
GRANT SELECT ON schema_version, attempts TO corvel_report;

-- One login per station, and one for the line leader's reports. Passwords are
-- set here or with \password, and given to libpq through ~/.pgpass,
-- PGPASSFILE or the service file on each PC, never on the command line.
CREATE ROLE line1_a LOGIN IN ROLE corvel_station;
CREATE ROLE line1_b LOGIN IN ROLE corvel_station;
CREATE ROLE line1_report LOGIN IN ROLE corvel_report;
