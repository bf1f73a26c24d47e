// mkmaindb: makes a fresh SQLite main database from the schema.
//
//   mkmaindb DATABASE [SCHEMA]
//
// SCHEMA defaults to VEKdata.sqlite.sql beside this program. An existing DATABASE is never touched. The schema
// runs in one transaction; when it fails, no file is left behind.
#include <sqlite3.h>

#include <cstdio>
#include <string>

#include "platform/fs/Files.h"
#include "platform/svc/Service.h"
#include "platform/text/Exception.h"

namespace {

int Fail(const std::string& message) {
    std::fprintf(stderr, "mkmaindb: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || argc > 3) {
        std::fprintf(stderr, "usage: mkmaindb DATABASE [SCHEMA]\n");
        return 2;
    }
    const std::string database = vek::MapPath(argv[1]);
    const std::string schemaFile =
        argc == 3 ? std::string(argv[2]) : vek::ExtractFilePath(vek::ProgramFileName()) + "VEKdata.sqlite.sql";
    if (vek::FileExists(database) || vek::DirectoryExists(database))
        return Fail("\"" + database + "\" exists already; it is left as it is");
    std::string schema;
    try {
        schema = vek::ReadFileBytes(schemaFile);
    } catch (const vek::Exception& e) {
        return Fail("cannot read the schema \"" + schemaFile + "\": " + e.Message());
    }
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
        const std::string reason = db ? sqlite3_errmsg(db) : "out of memory";
        sqlite3_close(db);
        return Fail("cannot create \"" + database + "\": " + reason);
    }
    char* error = nullptr;
    const std::string script = "BEGIN;\n" + schema + "\nCOMMIT;\n";
    if (sqlite3_exec(db, script.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        const std::string reason = error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        sqlite3_close(db);
        std::remove(database.c_str());
        return Fail("the schema \"" + schemaFile + "\" failed: " + reason);
    }
    sqlite3_close(db);
    std::printf("%s\n", database.c_str());
    return 0;
}
