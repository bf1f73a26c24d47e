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
