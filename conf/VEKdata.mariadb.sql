-- The main database of the VEK Service, MariaDB / MySQL edition.
--
-- Load into an empty database:   mariadb --default-character-set=utf8mb4 vekdata < VEKdata.mariadb.sql
-- Any lower_case_table_names will do: on a server that compares table names exactly, the service writes each name
-- as this schema does, whatever the letter case of its statements.
-- The service logs in as DBA (CREATE USER 'DBA'@'...' IDENTIFIED BY '...'; GRANT ALL ON vekdata.* TO ...).
-- The alias needs "select first" emulated, for example:
--   [VEKData]
--   Driver=ODBC
--   ConnectionString=DRIVER=MariaDB Unicode;SERVER=127.0.0.1;DATABASE=vekdata;CHARSET=utf8mb4
--   Emulate=first
--
-- The service writes Tasks.next_run as the text 'DD.MM.YYYY hh:nn:ss', so that column is a text here and the view
-- turns it into a date-time. ExportLastDates.LastDate gets its dates as bound date-time values.

SET NAMES utf8mb4;

-- The drivers, by the name the service's driver factory knows.
CREATE TABLE Handles (
    id     INT NOT NULL PRIMARY KEY,
    name   VARCHAR(64) NOT NULL,
    driver VARCHAR(20) NOT NULL
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

-- The ends of tasks: FTP servers, folders, databases. password is scrambled by the maintaining program.
CREATE TABLE Objects (
    id          INT NOT NULL PRIMARY KEY,
    name        VARCHAR(64) NOT NULL,
    description VARCHAR(64) NOT NULL DEFAULT '',
    options     TEXT,
    handle_id   INT NOT NULL,
    address     VARCHAR(255),
    username    VARCHAR(64),
    password    VARCHAR(64),
    FOREIGN KEY (handle_id) REFERENCES Handles (id)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

CREATE TABLE Statuses (
    id   INT NOT NULL PRIMARY KEY,
    name VARCHAR(20) NOT NULL
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

-- status: 1 while the service works on the task. The *_status columns hold Statuses ids.
-- interval_minutes: how often the task runs; the tick writes next_run from it.
CREATE TABLE Tasks (
    id                 INT NOT NULL PRIMARY KEY,
    source_id          INT NOT NULL,
    dest_id            INT NOT NULL,
    active             INT NOT NULL DEFAULT 1,
    status             INT NOT NULL DEFAULT 0,
    interval_minutes   DOUBLE NOT NULL DEFAULT 1,
    next_run           VARCHAR(23),
    source_status      INT,
    dest_status        INT,
    source_conn_status INT,
    dest_conn_status   INT,
    FOREIGN KEY (source_id) REFERENCES Objects (id),
    FOREIGN KEY (dest_id) REFERENCES Objects (id)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

-- Every remote file a task has downloaded; a file with a row is never fetched again by that task.
CREATE TABLE TaskFiles (
    TaskId   INT NOT NULL,
    FileName VARCHAR(255) NOT NULL,
    PRIMARY KEY (TaskId, FileName)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4 COLLATE = utf8mb4_bin;

-- Object properties: names of the numbered properties, and their values per object (Glava).
CREATE TABLE SvoObjects (
    N   INT NOT NULL PRIMARY KEY,
    Ime VARCHAR(64) NOT NULL
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

CREATE TABLE SvoObjectsStn (
    Svoistvo INT NOT NULL,
    Glava    INT NOT NULL,
    Stoinost VARCHAR(255),
    PRIMARY KEY (Glava, Svoistvo)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

-- Functions of object databases (decoders, after-download functions), named by the properties 30 and 32.
CREATE TABLE RegFunctions (
    ID   INT NOT NULL PRIMARY KEY,
    name VARCHAR(64) NOT NULL
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

-- Export commands: parts separated by "::GO::". A command belongs to an object by the ExportLastDates row of its
-- part 1 (ExportTypeTask = 1); that table has no id column, so that the join's "id" means ExportType.id.
CREATE TABLE ExportType (
    id        INT NOT NULL PRIMARY KEY,
    name      VARCHAR(64) NOT NULL DEFAULT '',
    Command   TEXT NOT NULL,
    ExpActive INT NOT NULL DEFAULT 1,
    Priority  INT NOT NULL DEFAULT 0
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

-- The last export per object, command and part. No unique key: a row whose LastDate is NULL counts as missing,
-- and the service then inserts another one.
CREATE TABLE ExportLastDates (
    ObjectID       INT NOT NULL,
    ExportType_id  INT NOT NULL,
    ExportTypeTask INT NOT NULL,
    LastDate       DATETIME(3),
    RowID          VARCHAR(64),
    KEY ExportLastDatesKey (ObjectID, ExportType_id, ExportTypeTask)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

-- Counter n holds the last value drawn; GetCounter(n) draws the next one.
CREATE TABLE Counters (
    id      INT NOT NULL PRIMARY KEY,
    Counter INT NOT NULL DEFAULT 0
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

DELIMITER //
CREATE FUNCTION GetCounter(n INT) RETURNS INT
    MODIFIES SQL DATA
BEGIN
    INSERT INTO Counters (id, Counter) VALUES (n, 1) ON DUPLICATE KEY UPDATE Counter = Counter + 1;
    RETURN (SELECT Counter FROM Counters WHERE id = n);
END //
DELIMITER ;

-- One row per task. Active is 1 for an active task whose next run is due: next_run empty, or not later than now.
CREATE VIEW v_Tasks AS
SELECT
    t.id                AS TaskID,
    CASE WHEN t.active = 1 AND (t.next_run IS NULL OR t.next_run = '' OR
              STR_TO_DATE(t.next_run, '%d.%m.%Y %H:%i:%s') <= NOW())
         THEN 1 ELSE 0 END AS Active,
    so.name             AS SourceName,
    so.description      AS SourceDesc,
    sh.name             AS SorceHandle,
    de.name             AS DestName,
    de.description      AS DestDesc,
    t.interval_minutes * 60000 AS `Interval`,
    CASE WHEN t.next_run = '' THEN NULL ELSE STR_TO_DATE(t.next_run, '%d.%m.%Y %H:%i:%s') END AS NextRun,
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
