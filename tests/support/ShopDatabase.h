// The reference object database Shop (conf/objectdb) for the tests of the database driver: in a SQLite file with
// the extension that gives it the object database's functions, or on a MariaDB server with its stored functions,
// each with the section of the alias SHOP that reaches it; and, for the driver run in-process, the Shop on SQLite
// beside a fresh main database.
#pragma once

#include <string>

#include "platform/db/Database.h"
#include "platform/fs/Files.h"
#include "service/VEKPelSQL.h"
#include "tests/support/Databases.h"
#include "tests/support/MariaDbServer.h"

namespace vektest {

// The extension that gives a SQLite object database the Shop's functions.
inline std::string ShopExtension() { return VEK_OBJECTDB_EXTENSION; }

// Makes the Shop in a SQLite file, then runs the SQL given on it; the aliases-file section of SHOP on that file.
inline std::string MakeSqliteShop(const std::string& file, const std::string& sql = "") {
    SqliteExec(file, vek::ReadFileBytes(std::string(VEK_SOURCE_DIR) + "/conf/objectdb/Shop.sqlite.sql") + sql);
    return "[SHOP]\nDriver=SQLITE\nPath=" + file + "\nExtensions=" + ShopExtension() + "\n";
}

// Makes the Shop as the server's database of that name, owned by the user; the aliases-file section of SHOP on it,
// with the emulation that the driver needs on that server.
inline std::string MakeMariaDbShop(const MariaDbServer& server, const std::string& name, const std::string& user,
                                   const std::string& password) {
    server.CreateDatabase(name, user, password);
    server.SqlFile(std::string(VEK_SOURCE_DIR) + "/conf/objectdb/Shop.mariadb.sql", name);
    return "[SHOP]\nDriver=ODBC\nConnectionString=" +
           server.ConnectionString(name, "UID=" + user + ";PWD=" + password + ";") + "\nEmulate=first,variables\n";
}

// For the driver run in-process: a fresh main database that holds the rows given and the Shop on SQLite, named by
// the aliases VEKData and SHOP of an aliases file of their own. The main database is open through main and its
// start-up script has run, so PelSQL works on it; the SQL routines let go of it when the object goes, which must
// therefore go before main.
class DriverDatabases {
public:
    DriverDatabases(vek::TDatabase& main, const std::string& mainRows)
        : mainFile_(aliases_.Dir() / "VEKdata.sqlite"), shopFile_(aliases_.Dir() / "shop.sqlite") {
        MakeMainDatabase(mainFile_);
        SqliteExec(mainFile_, mainRows);
        const std::string shop = MakeSqliteShop(shopFile_);
        aliases_.AddSqlite("VEKData", mainFile_);
        aliases_.Add(shop);
        main.AliasName = "VEKData";
        main.SetDatabaseName("VEKdata");
        RunSQLScript(main, "");
    }
    ~DriverDatabases() {
        PelWorkQuery.reset();
        ScriptDatabase = nullptr;
    }
    DriverDatabases(const DriverDatabases&) = delete;
    DriverDatabases& operator=(const DriverDatabases&) = delete;

    const std::string& MainFile() const { return mainFile_; }
    const std::string& ShopFile() const { return shopFile_; }
    AliasesFile& Aliases() { return aliases_; }

private:
    AliasesFile aliases_;
    std::string mainFile_, shopFile_;
};

}  // namespace vektest
