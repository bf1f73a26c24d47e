-- The sample task of conf/run-sample.sh, run after the schema: every file dropped into c:\inbox is moved to
-- c:\outbox, and its copy kept in the task's archive c:\temp\Task_1\Archive\. An interval of 0 minutes makes the
-- task due on every scheduler tick.
INSERT INTO Objects (id, name, description, handle_id) VALUES
    (1, 'Sample inbox', 'files to send', 2),
    (2, 'Sample outbox', 'files delivered', 2);
-- Property 22: the source object's folder; property 23: the destination object's folder.
INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES
    (22, 1, 'c:\inbox'),
    (23, 2, 'c:\outbox');
INSERT INTO Tasks (id, source_id, dest_id, interval_minutes) VALUES (1, 1, 2, 0);
