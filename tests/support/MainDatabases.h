// The reference main database on either backend, for tests that must hold on both: a fresh SQLite file made from
// conf/VEKdata.sqlite.sql, or a MariaDB server of the test's own with conf/VEKdata.mariadb.sql (table names
// compared exactly as written, user DBA). Either way the alias VEKData names it, the main database VEKdata is
// open through it and the start-up script has run, so PelSQL works on it.
//
//     class MyTest : public vektest::MainDatabaseTest {};
//     TEST_P(MyTest, ...) { PelSQL("..."); }
//     INSTANTIATE_TEST_SUITE_P(Backends, MyTest, vektest::BothBackends, vektest::BackendName);
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>

#include "platform/db/Database.h"
#include "service/VEKPelSQL.h"
#include "tests/support/Databases.h"
#include "tests/support/MariaDbServer.h"
#include "tests/support/SqlRoutinesEnvironment.h"
#include "tests/support/Statements.h"

namespace vektest {

enum class Backend { SQLite, MariaDB };
inline void PrintTo(Backend backend, std::ostream* out) { *out << (backend == Backend::SQLite ? "SQLite" : "MariaDB"); }
inline const auto BothBackends = ::testing::Values(Backend::SQLite, Backend::MariaDB);
inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
    return info.param == Backend::SQLite ? "SQLite" : "MariaDB";
}

class MainDatabaseTest : public ::testing::TestWithParam<Backend> {
protected:
    static constexpr const char* Password = "dba-pa$$word;{x}";

    void SetUp() override {
        if (GetParam() == Backend::SQLite) {
            const std::string file = aliases_.Dir() / "VEKdata.sqlite";
            MakeMainDatabase(file);
            aliases_.AddSqlite("VEKData", file);
        } else {
            server_ = std::make_unique<MariaDbServer>(false);
            server_->CreateDatabase("vekdata", "DBA", Password);
            server_->SqlFile(std::string(VEK_SOURCE_DIR) + "/conf/VEKdata.mariadb.sql", "vekdata");
            aliases_.AddOdbc("VEKData", server_->ConnectionString("vekdata"), "first");
            main_.Params = {"User name=DBA", std::string("Password=") + Password};
        }
        main_.AliasName = "VEKData";
        main_.SetDatabaseName("VEKdata");
        RunSQLScript(main_, "");
    }

    // The sample rows of objects, handles and tasks.
    void LoadSample() {
        for (const std::string& sql : MainDatabaseSample()) PelSQL(sql);
    }

    SqlRoutinesEnvironment env_;
    AliasesFile aliases_;
    std::unique_ptr<MariaDbServer> server_;
    vek::TDatabase main_;
};

}  // namespace vektest
