-- The sample database task of conf/run-sample.sh, run after the schema: the object "Sample shop" (alias SHOP, the
-- reference object database conf/objectdb/Shop.sqlite.sql with its extension) exports its orders into c:\outbox
-- on every tick, each order once: the part's select reads bvrRowId, the RowID of the last order exported.
INSERT INTO Objects (id, name, description, handle_id, address) VALUES
    (4, 'Sample shop', 'orders to export', 3, 'SHOP');
-- Property 25: the start script; property 32: the after-download function (RegFunctions 1).
INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES
    (25, 4, 'c:\shop\Shop.start.sql'),
    (32, 4, '1');
INSERT INTO RegFunctions (ID, name) VALUES (1, 'AfterDownload');
-- One export part: the select, the title pieces Orders and ImportOrders, the check function CheckExport.
INSERT INTO ExportType (id, name, Command) VALUES
    (1, 'orders', 'select RowID, Customer, Item, Qty, Price, Stamp as ExportDate from Orders where RowID > bvrRowId order by RowID;;;Orders;ImportOrders;;CheckExport');
-- The record of part 1 ties the export command to the object.
INSERT INTO ExportLastDates (ObjectID, ExportType_id, ExportTypeTask) VALUES (4, 1, 1);
INSERT INTO Tasks (id, source_id, dest_id, interval_minutes) VALUES (3, 4, 2, 0);
