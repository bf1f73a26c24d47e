-- A reference object database, SQLite edition: the shop whose orders a database source exports.
-- Its functions come from the loadable extension vek_objectdb (conf/objectdb/vek_objectdb.c), which the
-- object's alias names:
--   [SHOP]
--   Driver=SQLITE
--   Path=Shop.sqlite
--   Extensions=vek_objectdb.so
-- and its start script (property 25) is Shop.start.sql, which declares bvrExportData.
--
-- What the export statements and functions read:
--   bvrRowId       the RowID of the last exported order (set by the service before every export part)
--   bvrExportData  the date of the last export, 'dd.mm.yyyy hh:nn:ss.zzz'
--   CheckExport(kind, day)  the Reason of the ExportLocks row for that day (or '*'), NULL when there is none:
--                           a text refuses the export
--   AfterDownload()         records bvrRowId and bvrExportData in ExportLog; its answer is not read
--
-- What the loading side (a task whose destination is the shop) finds here:
--   ImportData, ImportMySQL   the generic import tables, filled by position; their last two columns (Session, Id)
--                             never take a file's value
--   Deliveries                a named import table with a Session column; Customers one without
--   DecodeLine(line, file)    a per-line decoder: appends (file, line) to DecodedLines; a line holding "FAIL"
--                             sets bvrErrorMessage to 'Cannot decode: ' + the line and raises
--   DecodeFile(text)          a whole-file decoder: appends each CR LF line of the text to DecodedLines; NULL,
--                             or 'Bad line: ' + the first line holding "BAD" (the text refuses the file)
--   CheckDeliveries(session, path)  an import procedure: a session whose Deliveries hold a negative Qty sets
--                             bvrErrorMessage to 'Negative quantity in delivery ' + its Id and raises; otherwise
--                             the call is recorded in ImportLog

CREATE TABLE Orders (
    RowID    INTEGER PRIMARY KEY,
    Customer VARCHAR(40) NOT NULL,
    Item     VARCHAR(40) NOT NULL,
    Qty      INTEGER NOT NULL,
    Price    REAL NOT NULL,
    Stamp    DATETIME NOT NULL
);

CREATE TABLE ExportLocks (
    Day    VARCHAR(10) PRIMARY KEY,
    Reason VARCHAR(100) NOT NULL
);

CREATE TABLE ExportLog (
    id         INTEGER PRIMARY KEY,
    Event      VARCHAR(40) NOT NULL,
    RowId      VARCHAR(64),
    ExportData VARCHAR(30)
);

INSERT INTO Orders (RowID, Customer, Item, Qty, Price, Stamp) VALUES
    (1, 'Kivo Ltd', 'Paper A4', 5, 4.5, '2026-12-01 09:15:00'),
    (2, 'Nord & Sons', 'Toner', 1, 62.9, '2026-12-02 14:30:00');

CREATE TABLE ImportData (
    F1 VARCHAR(255), F2 VARCHAR(255), F3 VARCHAR(255), F4 VARCHAR(255), F5 VARCHAR(255), F6 VARCHAR(255),
    Session INTEGER,
    Id      INTEGER PRIMARY KEY AUTOINCREMENT
);
CREATE TABLE ImportMySQL (
    F1 VARCHAR(255), F2 VARCHAR(255), F3 VARCHAR(255), F4 VARCHAR(255), F5 VARCHAR(255), F6 VARCHAR(255),
    Session INTEGER,
    Id      INTEGER PRIMARY KEY AUTOINCREMENT
);

CREATE TABLE Deliveries (
    Id        INTEGER NOT NULL,
    Customer  VARCHAR(40),
    Qty       INTEGER,
    Price     DECIMAL(10, 2),
    Delivered DATE,
    Session   INTEGER
);
CREATE TABLE Customers (
    Id    INTEGER NOT NULL,
    Name  VARCHAR(40),
    Since DATE
);

CREATE TABLE DecodedLines (
    Id       INTEGER PRIMARY KEY AUTOINCREMENT,
    FileName VARCHAR(255),
    Line     TEXT
);
CREATE TABLE ImportLog (
    Id      INTEGER PRIMARY KEY AUTOINCREMENT,
    Session INTEGER,
    Path    VARCHAR(255)
);
