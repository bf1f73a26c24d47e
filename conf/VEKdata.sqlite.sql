-- The main database of the VEK Service, SQLite edition (the default of a fresh installation).
-- Make a fresh database file with:  mkmaindb /var/lib/VEKService/VEKdata.sqlite
--
-- The service writes Tasks.next_run as the text 'DD.MM.YYYY hh:nn:ss' and ExportLastDates.LastDate as bound
-- date-time values (texts 'DD.MM.YYYY hh:nn' and 'DD.MM.YYYY hh:nn:ss.zzz' read the same). Both columns are
-- declared DATETIME, so that the service reads them back as date-times.

-- The drivers, by the name the service's driver factory knows.
CREATE TABLE Handles (
    id     INTEGER PRIMARY KEY,
    name   VARCHAR(64) NOT NULL,
    driver VARCHAR(20) NOT NULL
);

-- The ends of tasks: FTP servers, folders, databases. password is scrambled by the maintaining program.
CREATE TABLE Objects (
    id          INTEGER PRIMARY KEY,
    name        VARCHAR(64) NOT NULL,
    description VARCHAR(64) NOT NULL DEFAULT '',
    options     TEXT,
    handle_id   INTEGER NOT NULL REFERENCES Handles (id),
    address     VARCHAR(255),
    username    VARCHAR(64),
    password    VARCHAR(64)
);

CREATE TABLE Statuses (
    id   INTEGER PRIMARY KEY,
    name VARCHAR(20) NOT NULL
);

-- status: 1 while the service works on the task. The *_status columns hold Statuses ids.
-- interval_minutes: how often the task runs; the tick writes next_run from it.
CREATE TABLE Tasks (
    id                 INTEGER PRIMARY KEY,
    source_id          INTEGER NOT NULL REFERENCES Objects (id),
    dest_id            INTEGER NOT NULL REFERENCES Objects (id),
    active             INTEGER NOT NULL DEFAULT 1,
    status             INTEGER NOT NULL DEFAULT 0,
    interval_minutes   REAL NOT NULL DEFAULT 1,
    next_run           DATETIME,
    source_status      INTEGER REFERENCES Statuses (id),
    dest_status        INTEGER REFERENCES Statuses (id),
    source_conn_status INTEGER REFERENCES Statuses (id),
    dest_conn_status   INTEGER REFERENCES Statuses (id)
);

-- Every remote file a task has downloaded; a file with a row is never fetched again by that task.
CREATE TABLE TaskFiles (
    TaskId   INTEGER NOT NULL,
    FileName VARCHAR(255) NOT NULL,
    PRIMARY KEY (TaskId, FileName)
);

-- Object properties: names of the numbered properties, and their values per object (Glava).
CREATE TABLE SvoObjects (
    N   INTEGER PRIMARY KEY,
    Ime VARCHAR(64) NOT NULL
);

CREATE TABLE SvoObjectsStn (
    Svoistvo INTEGER NOT NULL,
    Glava    INTEGER NOT NULL,
    Stoinost VARCHAR(255),
    PRIMARY KEY (Glava, Svoistvo)
);

-- Functions of object databases (decoders, after-download functions), named by the properties 30 and 32.
CREATE TABLE RegFunctions (
    ID   INTEGER PRIMARY KEY,
    name VARCHAR(64) NOT NULL
);

-- Export commands: parts separated by "::GO::". A command belongs to an object by the ExportLastDates row of its
-- part 1 (ExportTypeTask = 1); that table has no id column, so that the join's "id" means ExportType.id.
CREATE TABLE ExportType (
    id        INTEGER PRIMARY KEY,
    name      VARCHAR(64) NOT NULL DEFAULT '',
    Command   TEXT NOT NULL DEFAULT '',
    ExpActive INTEGER NOT NULL DEFAULT 1,
    Priority  INTEGER NOT NULL DEFAULT 0
);

-- The last export per object, command and part. No unique key: a row whose LastDate is NULL counts as missing,
-- and the service then inserts another one.
CREATE TABLE ExportLastDates (
    ObjectID       INTEGER NOT NULL,
    ExportType_id  INTEGER NOT NULL,
    ExportTypeTask INTEGER NOT NULL,
    LastDate       DATETIME,
    RowID          VARCHAR(64)
);
CREATE INDEX ExportLastDatesKey ON ExportLastDates (ObjectID, ExportType_id, ExportTypeTask);

-- Counter n holds the last value drawn; GetCounter(n) draws the next one (the service's database engine provides
-- the function on SQLite).
CREATE TABLE Counters (
    id      INTEGER PRIMARY KEY,
    Counter INTEGER NOT NULL DEFAULT 0
);

-- One row per task. Active is 1 for an active task whose next run is due: next_run empty, or not later than now
-- (local time, as the service writes it).
CREATE VIEW v_Tasks AS
SELECT
    t.id                AS TaskID,
    CASE WHEN t.active = 1 AND (t.next_run IS NULL OR t.next_run = '' OR
              CASE WHEN substr(t.next_run, 3, 1) = '.'
                   THEN substr(t.next_run, 7, 4) || '-' || substr(t.next_run, 4, 2) || '-' ||
                        substr(t.next_run, 1, 2) || substr(t.next_run, 11)
                   ELSE t.next_run END <= datetime('now', 'localtime'))
         THEN 1 ELSE 0 END AS Active,
    so.name             AS SourceName,
    so.description      AS SourceDesc,
    sh.name             AS SorceHandle,
    de.name             AS DestName,
    de.description      AS DestDesc,
    t.interval_minutes * 60000.0 AS "Interval",
    t.next_run          AS NextRun,
    t.source_id         AS SourceID,
    ss.name             AS SourceStatus,
    scs.name            AS SourceConnStatus,
    so.handle_id        AS SourceHandleID,
    sh.driver           AS SourceDriver,
    t.dest_id           AS DestID,
    ds.name             AS DestStatus,
    dcs.name            AS DestConnStatus,
    de.handle_id        AS DestHandleID,
    dh.name             AS DestHandle,
    dh.driver           AS DestDriver
FROM Tasks t
JOIN Objects so ON so.id = t.source_id
JOIN Handles sh ON sh.id = so.handle_id
JOIN Objects de ON de.id = t.dest_id
JOIN Handles dh ON dh.id = de.handle_id
LEFT JOIN Statuses ss ON ss.id = t.source_status
LEFT JOIN Statuses scs ON scs.id = t.source_conn_status
LEFT JOIN Statuses ds ON ds.id = t.dest_status
LEFT JOIN Statuses dcs ON dcs.id = t.dest_conn_status
ORDER BY t.id;

INSERT INTO Handles (id, name, driver) VALUES
    (1, 'FTP server', 'FTP'),
    (2, 'Folder', 'FileDrv'),
    (3, 'SQL Anywhere database', 'Sybase'),
    (4, 'NaVision database', 'NaVision'),
    (5, 'MySQL database', 'MySQL');

INSERT INTO Statuses (id, name) VALUES
    (1, 'OK'),
    (2, 'Error'),
    (4, 'Connection OK'),
    (5, 'In progress');

INSERT INTO Counters (id, Counter) VALUES (1, 0), (2, 0);

INSERT INTO SvoObjects (N, Ime) VALUES
    (20, 'Delete downloaded files'),
    (21, 'Remote folder'),
    (22, 'Source folder'),
    (23, 'Destination folder'),
    (25, 'Start script'),
    (30, 'Decoder function'),
    (31, 'Table import'),
    (32, 'After-download function'),
    (35, 'Whole-file decoding'),
    (43, 'Extension filter'),
    (44, 'Time-stamped archive names'),
    (50, 'Column delimiter'),
    (51, 'File name from query'),
    (52, 'No caption row'),
    (60, 'Quenstad валидиране');
