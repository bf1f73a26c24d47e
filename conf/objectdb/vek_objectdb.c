/* The functions of the reference object database Shop on SQLite (Shop.sqlite.sql says what they do). The
 * connection variables are the service's: vek_get_variable(name) reads one on the calling connection.
 */
#include <sqlite3ext.h>
#include <stddef.h>
#include <string.h>

/* Adds SQL functions to a SQLite connection, each running its statements on the connection that
   called it, so they see that connection's variables and open transaction. Lookups and logging go
   through one helper that turns a statement's first value into the function's result. The decoding
   and checking functions insert rows themselves and report a rejection as an SQL error, with the
   same text left in bvrErrorMessage, or, for a whole file, as the returned text. */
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
    /* SQL parameters count from 1 while argv counts from 0, hence i + 1. */
    for (i = 0; i < argc; ++i) sqlite3_bind_value(stmt, i + 1, argv[i]);
    rc = sqlite3_step(stmt);
    if (rc == SQLITE_ROW) {
        /* sqlite3_result_value copies the value, so finalizing the statement below does not
           invalidate the result. */
        sqlite3_result_value(context, sqlite3_column_value(stmt, 0));
    } else if (rc == SQLITE_DONE) {
        sqlite3_result_null(context);
    } else {
        sqlite3_result_error(context, sqlite3_errmsg(db), -1);
    }
    sqlite3_finalize(stmt);
}

/* Only the second argument, the day, is bound. '*' sorts below digits, so in descending order a
   lock for '2024-05-01' is found before the '*' lock that covers every day. No lock gives NULL. */
static void check_export(sqlite3_context* context, int argc, sqlite3_value** argv) {
    (void)argc;
    answer(context, "SELECT Reason FROM ExportLocks WHERE Day IN (?, '*') ORDER BY Day DESC LIMIT 1", 1, argv + 1);
}

/* An INSERT returns no row, so success reaches the SQLITE_DONE branch of answer and gives NULL. */
static void after_download(sqlite3_context* context, int argc, sqlite3_value** argv) {
    (void)argc;
    answer(context,
           "INSERT INTO ExportLog (Event, RowId, ExportData) VALUES ('after download', "
           "vek_get_variable('bvrRowId'), vek_get_variable('bvrExportData'))",
           0, argv);
}

/* Runs a statement for its effect, stepping it once. A null a or b leaves that parameter unbound,
   which SQLite reads as NULL. On failure the callers fetch the text with sqlite3_errmsg. */
static int exec_bound(sqlite3* db, const char* sql, sqlite3_value* a, sqlite3_value* b) {
    sqlite3_stmt* stmt = NULL;
    int rc = sqlite3_prepare_v2(db, sql, -1, &stmt, NULL);
    if (rc == SQLITE_OK) {
        if (a) sqlite3_bind_value(stmt, 1, a);
        if (b) sqlite3_bind_value(stmt, 2, b);
        rc = sqlite3_step(stmt);
        /* A row counts as success too, so callers need to compare with SQLITE_OK only. */
        rc = rc == SQLITE_DONE || rc == SQLITE_ROW ? SQLITE_OK : rc;
    }
    sqlite3_finalize(stmt);
    return rc;
}

/* The SELECT has to be stepped for the variable to be set. If it cannot be prepared, nothing is
   set and the caller still raises its own error. */
static void set_error_message(sqlite3* db, const char* text) {
    sqlite3_stmt* stmt = NULL;
    if (sqlite3_prepare_v2(db, "SELECT vek_set_variable('bvrErrorMessage', ?)", -1, &stmt, NULL) == SQLITE_OK) {
        sqlite3_bind_text(stmt, 1, text, -1, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
    }
    sqlite3_finalize(stmt);
}

static void decode_line(sqlite3_context* context, int argc, sqlite3_value** argv) {
    sqlite3* db = sqlite3_context_db_handle(context);
    const char* line = (const char*)sqlite3_value_text(argv[0]);
    (void)argc;
    /* The numbered parameters swap the order: argv[0] is the line and goes to Line, argv[1] goes
       to FileName. The insert comes before the FAIL test. */
    if (exec_bound(db, "INSERT INTO DecodedLines (FileName, Line) VALUES (?2, ?1)", argv[0], argv[1]) != SQLITE_OK) {
        sqlite3_result_error(context, sqlite3_errmsg(db), -1);
        return;
    }
    if (line && strstr(line, "FAIL")) {
        char* message = sqlite3_mprintf("Cannot decode: %s", line);
        set_error_message(db, message);
        sqlite3_result_error(context, message, -1);
        /* sqlite3_result_error keeps its own copy, so the message can be freed here. */
        sqlite3_free(message);
        return;
    }
    sqlite3_result_int(context, 1);
}

/* Splits the text at CRLF and stores each line: "a\r\nb" gives "a" and "b", and a final CRLF adds
   no empty line. The first line containing BAD is stored, then ends the loop and is returned as
   text, not as an error. NULL means that no such line was met. */
static void decode_file(sqlite3_context* context, int argc, sqlite3_value** argv) {
    sqlite3* db = sqlite3_context_db_handle(context);
    const char* text = (const char*)sqlite3_value_text(argv[0]);
    (void)argc;
    while (text && *text) {
        const char* end = strstr(text, "\r\n");
        const int length = end ? (int)(end - text) : (int)strlen(text);
        sqlite3_stmt* stmt = NULL;
        if (sqlite3_prepare_v2(db, "INSERT INTO DecodedLines (FileName, Line) VALUES ('', ?)", -1, &stmt, NULL) !=
            SQLITE_OK) {
            sqlite3_result_error(context, sqlite3_errmsg(db), -1);
            return;
        }
        sqlite3_bind_text(stmt, 1, text, length, SQLITE_TRANSIENT);
        sqlite3_step(stmt);
        sqlite3_finalize(stmt);
        /* The search needs a terminated copy of this line alone; on the text itself, strstr would
           also find BAD in later lines. */
        char* line = sqlite3_mprintf("%.*s", length, text);
        if (strstr(line, "BAD")) {
            char* answer = sqlite3_mprintf("Bad line: %s", line);
            /* Passing sqlite3_free hands the string over to SQLite, which releases it. */
            sqlite3_result_text(context, answer, -1, sqlite3_free);
            sqlite3_free(line);
            return;
        }
        sqlite3_free(line);
        text = end ? end + 2 : text + length;
    }
    sqlite3_result_null(context);
}

static void check_deliveries(sqlite3_context* context, int argc, sqlite3_value** argv) {
    sqlite3* db = sqlite3_context_db_handle(context);
    sqlite3_stmt* stmt = NULL;
    (void)argc;
    if (sqlite3_prepare_v2(db, "SELECT Id FROM Deliveries WHERE Session = ? AND Qty < 0", -1, &stmt, NULL) != SQLITE_OK) {
        sqlite3_result_error(context, sqlite3_errmsg(db), -1);
        return;
    }
    sqlite3_bind_value(stmt, 1, argv[0]);
    if (sqlite3_step(stmt) == SQLITE_ROW) {
        /* The message is built before the finalize because the column text belongs to the
           statement. */
        char* message = sqlite3_mprintf("Negative quantity in delivery %s", sqlite3_column_text(stmt, 0));
        sqlite3_finalize(stmt);
        set_error_message(db, message);
        sqlite3_result_error(context, message, -1);
        sqlite3_free(message);
        return;
    }
    sqlite3_finalize(stmt);
    /* Reached only when the session has no negative quantity, so a rejected session gets no
       ImportLog row from this call. */
    if (exec_bound(db, "INSERT INTO ImportLog (Session, Path) VALUES (?, ?)", argv[0], argv[1]) != SQLITE_OK) {
        sqlite3_result_error(context, sqlite3_errmsg(db), -1);
        return;
    }
    sqlite3_result_null(context);
}

int sqlite3_extension_init(sqlite3* db, char** error, const sqlite3_api_routines* api) {
    (void)error;
    /* Stores the API table through which the sqlite3_ calls of a loadable extension go, so it must
       precede the registrations. */
    SQLITE_EXTENSION_INIT2(api);
    /* SQLite refuses calls with another number of arguments than registered here, which is why the
       functions index argv without looking at argc. */
    sqlite3_create_function(db, "CheckExport", 2, SQLITE_UTF8, NULL, check_export, NULL, NULL);
    sqlite3_create_function(db, "AfterDownload", 0, SQLITE_UTF8, NULL, after_download, NULL, NULL);
    sqlite3_create_function(db, "DecodeLine", 2, SQLITE_UTF8, NULL, decode_line, NULL, NULL);
    sqlite3_create_function(db, "DecodeFile", 1, SQLITE_UTF8, NULL, decode_file, NULL, NULL);
    sqlite3_create_function(db, "CheckDeliveries", 2, SQLITE_UTF8, NULL, check_deliveries, NULL, NULL);
    return SQLITE_OK;
}
