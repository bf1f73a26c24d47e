-- The sample load task of conf/run-sample.sh, run after the schema and the database task: every import file
-- dropped into c:\import is loaded by the table import into the object database of "Sample shop" (object 4),
-- into the table that its header names, and then kept as <name>.QM- in the task's archive c:\temp\Task_4\Archive\.
INSERT INTO Objects (id, name, description, handle_id) VALUES
    (5, 'Sample import', 'files to load into the shop', 2);
-- Property 22: the folder to take files from; property 31: load them by the table import. The loading settings
-- belong to the task's source object.
INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES
    (22, 5, 'c:\import'),
    (31, 5, '1');
INSERT INTO Tasks (id, source_id, dest_id, interval_minutes) VALUES (4, 5, 4, 0);
