// The database driver as a task's source, run in-process on SQLite: the reference object database Shop as the
// object, a fresh main database with its export row, and the work folder of the task.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "handles/DataHandles.h"
#include "platform/db/Database.h"
#include "platform/fs/FileErrors.h"
#include "service/AppDirs.h"
#include "service/VEKPelSQL.h"
#include "tests/support/Databases.h"
#include "tests/support/DriverGlobals.h"
#include "tests/support/LevelledLog.h"
#include "tests/support/ShopDatabase.h"
#include "tests/support/TestEnv.h"

namespace vektest {

// Object 1 (the database "SHOP", driver Sybase) exports into the work folder of task 1 under backup/. Export row
// 1 of the object holds the command given to SetCommand.
class DatabaseExport : public ::testing::Test {
protected:
    void SetUp() override { std::filesystem::create_directories(WorkDir()); }
    void TearDown() override {
        vek::FileFaults.Reset();
        vek::DbFaults.Reset();
    }

    void SetCommand(const std::string& command) {
        PelSQL("INSERT INTO ExportType (id, name, Command) VALUES (1, 'orders', ?)", {vek::Variant(command)});
    }
    std::int32_t Run(const std::string& driver = "Sybase", const std::string& alias = "SHOP") {
        auto handle = TDataHandle::CreateHandle(driver);
        const THandleParams params{vek::Variant(alias), vek::Variant(""), vek::Variant(""), vek::Variant(0),
                                   vek::Variant(1), vek::Variant(1)};
        TFileList files;
        return handle->ProcessData(params, files);
    }
    std::string WorkDir() const { return BackupDir + "Task_1/"; }
    std::vector<std::string> WorkFiles() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(WorkDir(), ec)) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }
    // The work folder emptied, as a delivery leaves it.
    void Deliver() {
        for (const std::string& name : WorkFiles()) std::filesystem::remove(WorkDir() + name);
    }
    std::string Main(const std::string& sql) const { return vektest::SqliteValue(mainFile_, sql); }
    std::string StoredRowId() const {
        return Main("select RowID from ExportLastDates where ObjectID = 1 and ExportType_id = 1 and ExportTypeTask = 1");
    }
    bool LoggedPart(const std::string& part) const { return log_.HasTextWith(part); }

    vektest::TempDir tmp_;
    vektest::DriverGlobals globals_{tmp_.dir() + "backup/",
                                    {{11, "The export failed."},
                                     {14, "Cannot create the export file"},
                                     {15, "The system reports: "},
                                     {126, "Phase %s"},
                                     {130, "Phase %s"},
                                     {132, "Phase %s"}}};
    vektest::LevelledLogCapture log_{tmp_.dir()};
    vek::TDatabase main_;
    vektest::DriverDatabases databases_{
        main_, "INSERT INTO Objects (id, name, handle_id, address) VALUES (1, 'Shop', 3, 'SHOP'), (2, 'Outbox', 2, '');"
               "INSERT INTO Tasks (id, source_id, dest_id) VALUES (1, 1, 2);"
               "INSERT INTO ExportLastDates (ObjectID, ExportType_id, ExportTypeTask) VALUES (1, 1, 1);"};
    const std::string& mainFile_ = databases_.MainFile();
    const std::string& shopFile_ = databases_.ShopFile();
};

// A text part and an XML part over the Shop's orders, each taking the rows after the one last exported.
inline constexpr const char* kTextPart =
    "select RowID, Customer, Qty, Stamp as ExportDate from Orders where RowID > bvrRowId order by RowID;;;;;";
inline constexpr const char* kXmlPart =
    "select '<o>' || RowID || '</o>' as Xml, 'order' || RowID as FileName, RowID from Orders "
    "where RowID > bvrRowId order by RowID;;;;;;;;;;;XML";

}  // namespace vektest
