/* The functions of the reference object database Shop on SQLite (Shop.sqlite.sql says what they do). The
 * connection variables are the service's: vek_get_variable(name) reads one on the calling connection.
 */
#include <sqlite3ext.h>
#include <stddef.h>

SQLITE_EXTENSION_INIT1

/* The first column of the statement's first row into the result; NULL without a row. */
static void answer(sqlite3_context* context, const char* sql, int argc, sqlite3_value** argv) {
    sqlite3* db = sqlite3_context_db_handle(context);
    sqlite3_stmt* stmt = NULL;
    int rc, i;
    if (sqlite3_prepare_v2(db, sql, -1, &stmt, NULL) != SQLITE_OK) {
        sqlite3_result_error(context, sqlite3_errmsg(db), -1);
        return;
    }
    for (i = 0; i < argc; ++i) sqlite3_bind_value(stmt, i + 1, argv[i]);
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        sqlite3_result_value(context, sqlite3_column_value(stmt, 0));
    } else if (rc == SQLITE_DONE) {
        sqlite3_result_null(context);
    } else {
        sqlite3_result_error(context, sqlite3_errmsg(db), -1);
    }
    sqlite3_finalize(stmt);
}

static void check_export(sqlite3_context* context, int argc, sqlite3_value** argv) {
    (void)argc;
    answer(context, "SELECT Reason FROM ExportLocks WHERE Day IN (?, '*') ORDER BY Day DESC LIMIT 1", 1, argv + 1);
}

static void after_download(sqlite3_context* context, int argc, sqlite3_value** argv) {
    (void)argc;
    answer(context,
           "INSERT INTO ExportLog (Event, RowId, ExportData) VALUES ('after download', "
           "vek_get_variable('bvrRowId'), vek_get_variable('bvrExportData'))",
           0, argv);
}

int sqlite3_extension_init(sqlite3* db, char** error, const sqlite3_api_routines* api) {
    (void)error;
    SQLITE_EXTENSION_INIT2(api);
    sqlite3_create_function(db, "CheckExport", 2, SQLITE_UTF8, NULL, check_export, NULL, NULL);
    sqlite3_create_function(db, "AfterDownload", 0, SQLITE_UTF8, NULL, after_download, NULL, NULL);
    return SQLITE_OK;
}
