// A SQLite database of the fuzz process in its scratch folder, reached as the engine reaches any alias, for the
// targets that need fields, rows and datasets.
#pragma once

#include <stdlib.h>

#include <string>

#include "platform/db/Database.h"
#include "tests/fuzz/FuzzSupport.h"

namespace fuzz {

// The database named "FuzzDB" (alias FUZZ), made on first use with the statements of schema.
inline vek::TDatabase& ScratchDatabase(const std::string& schema) {
    static vek::TDatabase* database = [&] {
        // An empty file is an empty SQLite database.
        const std::string file = WriteScratchFile("fuzz.sqlite", "");
        setenv("VEK_ALIASES", WriteScratchFile("aliases.ini", "[FUZZ]\nDriver=SQLITE\nPath=" + file + "\n").c_str(), 1);
        // Kept until the process ends: the engine's registry of database names may go before any static.
        auto* db = new vek::TDatabase;
        db->AliasName = "FUZZ";
        db->SetDatabaseName("FuzzDB");
        db->Execute("PRAGMA synchronous = OFF");
        db->Execute("PRAGMA journal_mode = MEMORY");
        db->Execute(schema);
        return db;
    }();
    return *database;
}

}  // namespace fuzz
