#!/usr/bin/env bash
# Builds the VEK Service and runs it in the foreground on a sample installation, with the status watcher beside
# it. Ctrl-C stops everything.
#
#   conf/run-sample.sh [--ftp HOST:PORT] [BUILD_FOLDER]        (default: build)
#
# --ftp adds the FTP object "Sample FTP server" (user anonymous, empty password) at that address and task 2, which
# fetches every file of its login folder into outbox/ on every tick.
#
# The sample lives in BUILD_FOLDER/sample and is made anew on every run:
#   VEKService/   the program folder: the program, Options.ini (a scheduler tick every 5 s), VEKdata.sql,
#                 English.lng, aliases.ini (alias VEKData -> VEKdata.sqlite, alias SHOP -> Shop.sqlite with the
#                 extension vek_objectdb.so)
#   VEKdata.sqlite the main database, made by mkmaindb from conf/VEKdata.sqlite.sql, conf/sample-folder-task.sql,
#                 conf/sample-database-task.sql and conf/sample-load-task.sql
#   Shop.sqlite   the object database of the database task (conf/objectdb/Shop.sqlite.sql)
#   drive-c/      drive C: (VEK_DRIVE_C), with the service log VEKServLog.txt and the work folders in temp/;
#                 the folder task moves each file of inbox/ to outbox/, the database task exports the shop's new
#                 orders into outbox/ (start script shop/Shop.start.sql), the load task imports each file of
#                 import/ into the shop's tables
#   units/        the unit file that "VEKService INSTALL" writes (VEK_UNIT_DIR) and sc.exe reads back
#   windows/      the window sockets of the status notifier (VEK_WINDOWS_DIR)
#   work/         the service's current directory (GetVEKConf.bat, VEKServConf.set)
# Lines marked "log:" are the service log, "watcher:" what the status notifier sends to bin/vekwatch.
set -euo pipefail

ftp=""
if [ "${1:-}" = "--ftp" ]; then
  ftp=${2:?"--ftp needs HOST:PORT"}
  shift 2
fi
src=$(cd "$(dirname "$0")/.." && pwd)
build=$(realpath -m "${1:-$src/build}")

cmake -S "$src" -B "$build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j"$(nproc)" --target VEKService tool_sc_exe tool_vekwatch tool_mkmaindb vek_objectdb

sample="$build/sample"
program="$sample/VEKService"
rm -rf "$sample"
mkdir -p "$program" "$sample/drive-c/temp" "$sample/drive-c/inbox" "$sample/drive-c/outbox" "$sample/units" \
  "$sample/windows" "$sample/work" "$sample/drive-c/shop" "$sample/drive-c/import"
cp "$build/bin/VEKService" "$program/"
cp "$src/conf/English.lng" "$src/conf/VEKdata.sql" "$program/"
sed 's/^NoSvcTmr=.*/NoSvcTmr=5/' "$src/conf/Options.ini" >"$program/Options.ini"
printf '[VEKData]\nDriver=SQLITE\nPath=%s\n\n[SHOP]\nDriver=SQLITE\nPath=%s\nExtensions=%s\n' \
  "$sample/VEKdata.sqlite" "$sample/Shop.sqlite" "$build/bin/vek_objectdb.so" >"$program/aliases.ini"
cp "$src/conf/objectdb/Shop.start.sql" "$sample/drive-c/shop/"
"$build/bin/mkmaindb" "$sample/Shop.sqlite" "$src/conf/objectdb/Shop.sqlite.sql" >/dev/null
cat "$src/conf/VEKdata.sqlite.sql" "$src/conf/sample-folder-task.sql" "$src/conf/sample-database-task.sql" \
  "$src/conf/sample-load-task.sql" >"$sample/VEKdata.sample.sql"
if [ -n "$ftp" ]; then
  q="'"
  cat >>"$sample/VEKdata.sample.sql" <<EOF
INSERT INTO Objects (id, name, description, handle_id, address, username, password) VALUES
    (3, 'Sample FTP server', 'files to fetch', 1, '${ftp//$q/$q$q}', 'anonymous', '');
INSERT INTO Tasks (id, source_id, dest_id, interval_minutes) VALUES (2, 3, 2, 0);
EOF
fi
"$build/bin/mkmaindb" "$sample/VEKdata.sqlite" "$sample/VEKdata.sample.sql" >/dev/null

export VEK_DRIVE_C="$sample/drive-c"
export VEK_UNIT_DIR="$sample/units"
export VEK_WINDOWS_DIR="$sample/windows"
export VEK_ALIASES="$program/aliases.ini"
# The tools (sc.exe) are found beside the program or on PATH.
export PATH="$build/bin:$PATH"

# Registers the service in the sample's own unit folder, so that sc.exe can name the program's folder.
"$program/VEKService" INSTALL SILENT

: >"$sample/drive-c/VEKServLog.txt"
tail -n +1 -F "$sample/drive-c/VEKServLog.txt" 2>/dev/null > >(sed -u 's/^/log:     /') &
tail_pid=$!
"$build/bin/vekwatch" 2>/dev/null > >(sed -u 's/^/watcher: /') &
watch_pid=$!
trap 'kill "$tail_pid" "$watch_pid" 2>/dev/null || true; wait 2>/dev/null || true' EXIT

echo "VEK Service sample in $sample; Ctrl-C stops it."
echo "Drop a file into $sample/drive-c/inbox: within two ticks it is in $sample/drive-c/outbox."
echo "The shop's orders arrive there as AT_SHOP_nnnnn.QMX; add one and only it comes next:"
echo "  sqlite3 $sample/Shop.sqlite \"INSERT INTO Orders VALUES (3, 'Kivo Ltd', 'Stapler', 2, 12.25, datetime('now'))\""
echo "Import files dropped into $sample/drive-c/import load into the shop, for instance:"
echo "  printf '[Deliveries;CheckDeliveries]\\nId\\tCustomer\\tQty\\n1\\tKivo Ltd\\t5\\n' >$sample/drive-c/import/d.txt"
[ -z "$ftp" ] || echo "Files on the FTP server $ftp arrive there too, each once."
cd "$sample/work"
status=0
"$program/VEKService" || status=$?
echo "VEK Service ended (exit status $status)."
exit "$status"
