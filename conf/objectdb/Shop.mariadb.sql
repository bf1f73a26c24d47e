-- A reference object database, MariaDB / MySQL edition (see Shop.sqlite.sql for what it holds). The alias
-- emulates the connection variables, which the server keeps as its session variables (@bvrRowId,
-- @bvrExportData), so that its own functions read them:
--   [SHOP]
--   Driver=ODBC
--   ConnectionString=DRIVER=MariaDB Unicode;SERVER=127.0.0.1;DATABASE=shop;CHARSET=utf8mb4
--   Emulate=first,variables
-- Load into an empty database:   mariadb --default-character-set=utf8mb4 shop < Shop.mariadb.sql

SET NAMES utf8mb4;

CREATE TABLE Orders (
    RowID    INT NOT NULL PRIMARY KEY,
    Customer VARCHAR(40) NOT NULL,
    Item     VARCHAR(40) NOT NULL,
    Qty      INT NOT NULL,
    Price    DOUBLE NOT NULL,
    Stamp    DATETIME NOT NULL
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

CREATE TABLE ExportLocks (
    Day    VARCHAR(10) NOT NULL PRIMARY KEY,
    Reason VARCHAR(100) NOT NULL
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

CREATE TABLE ExportLog (
    id         INT AUTO_INCREMENT PRIMARY KEY,
    Event      VARCHAR(40) NOT NULL,
    RowId      VARCHAR(64),
    ExportData VARCHAR(30)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

INSERT INTO Orders (RowID, Customer, Item, Qty, Price, Stamp) VALUES
    (1, 'Kivo Ltd', 'Paper A4', 5, 4.5, '2026-12-01 09:15:00'),
    (2, 'Nord & Sons', 'Toner', 1, 62.9, '2026-12-02 14:30:00');

DELIMITER //
CREATE FUNCTION CheckExport(kind INT, day VARCHAR(10)) RETURNS VARCHAR(100) READS SQL DATA
BEGIN
    RETURN (SELECT Reason FROM ExportLocks WHERE Day IN (day, '*') ORDER BY Day DESC LIMIT 1);
END//
CREATE FUNCTION AfterDownload() RETURNS INT MODIFIES SQL DATA
BEGIN
    INSERT INTO ExportLog (Event, RowId, ExportData) VALUES ('after download', @bvrRowId, @bvrExportData);
    RETURN NULL;
END//
DELIMITER ;
