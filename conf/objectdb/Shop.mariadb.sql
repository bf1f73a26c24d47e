-- A reference object database, MariaDB / MySQL edition (see Shop.sqlite.sql for what it holds). The alias
-- emulates the connection variables, which the server keeps as its session variables (@bvrRowId,
-- @bvrExportData), so that its own functions read them:
--   [SHOP]
--   Driver=ODBC
--   ConnectionString=DRIVER=MariaDB Unicode;SERVER=127.0.0.1;DATABASE=shop;CHARSET=utf8mb4
--   Emulate=first,variables
-- The loading side's tables, decoders and import procedure are those of Shop.sqlite.sql; bvrErrorMessage is the
-- session variable @bvrErrorMessage.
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

CREATE TABLE ImportData (
    F1 VARCHAR(255), F2 VARCHAR(255), F3 VARCHAR(255), F4 VARCHAR(255), F5 VARCHAR(255), F6 VARCHAR(255),
    Session INT,
    Id      INT AUTO_INCREMENT PRIMARY KEY
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;
CREATE TABLE ImportMySQL (
    F1 VARCHAR(255), F2 VARCHAR(255), F3 VARCHAR(255), F4 VARCHAR(255), F5 VARCHAR(255), F6 VARCHAR(255),
    Session INT,
    Id      INT AUTO_INCREMENT PRIMARY KEY
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

CREATE TABLE Deliveries (
    Id        INT NOT NULL,
    Customer  VARCHAR(40),
    Qty       INT,
    Price     DECIMAL(10, 2),
    Delivered DATE,
    Session   INT
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;
CREATE TABLE Customers (
    Id    INT NOT NULL,
    Name  VARCHAR(40),
    Since DATE
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

CREATE TABLE DecodedLines (
    Id       INT AUTO_INCREMENT PRIMARY KEY,
    FileName VARCHAR(255),
    Line     TEXT
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;
CREATE TABLE ImportLog (
    Id      INT AUTO_INCREMENT PRIMARY KEY,
    Session INT,
    Path    VARCHAR(255)
) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;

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
CREATE FUNCTION DecodeLine(line TEXT, file VARCHAR(255)) RETURNS INT MODIFIES SQL DATA
BEGIN
    INSERT INTO DecodedLines (FileName, Line) VALUES (file, line);
    IF INSTR(line, 'FAIL') > 0 THEN
        SET @bvrErrorMessage = CONCAT('Cannot decode: ', line);
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'DecodeLine refused a line';
    END IF;
    RETURN 1;
END//
CREATE FUNCTION DecodeFile(body LONGTEXT) RETURNS VARCHAR(300) MODIFIES SQL DATA
BEGIN
    DECLARE rest LONGTEXT DEFAULT body;
    DECLARE line LONGTEXT;
    DECLARE p INT;
    WHILE LENGTH(rest) > 0 DO
        SET p = LOCATE('\r\n', rest);
        IF p = 0 THEN
            SET line = rest;
            SET rest = '';
        ELSE
            SET line = LEFT(rest, p - 1);
            SET rest = SUBSTRING(rest, p + 2);
        END IF;
        INSERT INTO DecodedLines (FileName, Line) VALUES ('', line);
        IF INSTR(line, 'BAD') > 0 THEN
            RETURN CONCAT('Bad line: ', line);
        END IF;
    END WHILE;
    RETURN NULL;
END//
CREATE PROCEDURE CheckDeliveries(IN p_session INT, IN p_path VARCHAR(1024))
BEGIN
    DECLARE bad INT DEFAULT NULL;
    SELECT MIN(Id) INTO bad FROM Deliveries WHERE Session = p_session AND Qty < 0;
    IF bad IS NOT NULL THEN
        SET @bvrErrorMessage = CONCAT('Negative quantity in delivery ', bad);
        SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'CheckDeliveries refused the session';
    END IF;
    INSERT INTO ImportLog (Session, Path) VALUES (p_session, p_path);
END//
DELIMITER ;
