;; Start-up script of the main database: the service runs it at start and again on every scheduler tick.
;; One statement per line. Lines that begin with GO or ";;", and lines shorter than two characters, are skipped;
;; the first failing line ends the script. Keep every statement cheap and repeatable.
;;
;; The export file names draw from counter 1, the XML document names from counter 2: make sure both exist.
insert into Counters (id, Counter) select 1, 0 where not exists (select id from Counters where id = 1)
insert into Counters (id, Counter) select 2, 0 where not exists (select id from Counters where id = 2)
