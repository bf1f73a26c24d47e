// The database driver as a task's destination, run in-process on SQLite: a folder object as the task's source,
// which carries the loading settings, the reference object database Shop as the destination, the work folder of
// the task, and each way of loading with the rows its files give.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "handles/DataHandles.h"
#include "platform/fs/Files.h"
#include "service/AppDirs.h"
#include "service/VEKDMUnit.h"
#include "service/VEKPelSQL.h"
#include "tests/support/Databases.h"
#include "tests/support/DriverGlobals.h"
#include "tests/support/LevelledLog.h"
#include "tests/support/ShopDatabase.h"
#include "tests/support/TestEnv.h"

namespace vektest {

// Object 1 (a folder, the task's source, which carries the loading settings) and object 2 (the database "SHOP",
// the destination), task 1 between them; the work folder lies under backup/.
class DatabaseLoad : public ::testing::Test {
protected:
    void SetUp() override {
        VEKDM = &dm_;
        std::filesystem::create_directories(WorkDir());
    }
    void TearDown() override { VEKDM = nullptr; }

    void Property(int number, const std::string& value) {
        PelSQL("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (?, 1, ?)",
               {vek::Variant(number), vek::Variant(value)});
    }
    std::string WorkDir() const { return BackupDir + "Task_1/"; }
    std::string Work(const std::string& name) const { return WorkDir() + name; }
    std::string Archive(const std::string& name) const { return WorkDir() + "Archive/" + name; }
    // Files in the work folder, as the source hands them over.
    TFileList Drop(const std::vector<std::pair<std::string, std::string>>& files) {
        TFileList list;
        for (const auto& [name, text] : files) {
            vek::WriteFileBytes(Work(name), text);
            list.push_back(Work(name));
        }
        return list;
    }
    std::int32_t Run(TFileList& files) {
        auto handle = TDataHandle::CreateHandle("Sybase");
        const THandleParams params{vek::Variant("SHOP"), vek::Variant(""), vek::Variant(""), vek::Variant(1),
                                   vek::Variant(2), vek::Variant(1)};
        return handle->ProcessData(params, files);
    }
    std::string Shop(const std::string& sql) const { return vektest::SqliteValue(shopFile_, sql); }
    // The work folder's files, as the next source run lists them (but for a file that blocks the archive).
    TFileList Left() const {
        TFileList left;
        for (const std::string& name : vek::ListFolderFiles(WorkDir()))
            if (name != "Archive") left.push_back(Work(name));
        return left;
    }
    std::vector<std::string> Waiting() const { return vek::ListFolderFiles(WorkDir() + ".loading"); }
    std::vector<std::string> Archived() const { return vek::ListFolderFiles(Archive("")); }

    // Each way of loading with two files whose rows are 1, 3 and 2, the query that lists the rows loaded, and the
    // line that a file which cannot move into the archive logs.
    struct LoadMode {
        const char* name;
        std::vector<std::pair<int, std::string>> properties;
        std::vector<std::pair<std::string, std::string>> files;
        std::string rows;
        std::string archiveFailure;
    };
    static const std::vector<LoadMode>& LoadModes() {
        static const std::string decoded =
            "SELECT group_concat(Line, ',') FROM (SELECT Line FROM DecodedLines ORDER BY Line)";
        static const std::vector<LoadMode> modes = {
            {"table import with sessions",
             {{31, "1"}},
             {{"a.txt", "[Deliveries;CheckDeliveries]\nId\tQty\n1\t1\n3\t1\n"}, {"b.txt", "[Deliveries]\nId\n2\n"}},
             "SELECT group_concat(Id, ',') FROM (SELECT Id FROM Deliveries ORDER BY Id)",
             "was imported, but could not be moved to the archive"},
            {"table import without sessions",
             {{31, "1"}},
             {{"a.txt", "[Customers]\nId\n1\n3\n"}, {"b.txt", "[Customers]\nId\n2\n"}},
             "SELECT group_concat(Id, ',') FROM (SELECT Id FROM Customers ORDER BY Id)",
             "was imported, but could not be moved to the archive"},
            {"per-line decoder", {{30, "1"}}, {{"a.txt", "1\n3\n"}, {"b.txt", "2\n"}}, decoded,
             "uploaded, but failed to delete."},
            {"whole-file decoder", {{30, "2"}, {35, "1"}}, {{"a.txt", "1\n3\n"}, {"b.txt", "2\n"}}, decoded,
             "uploaded, but failed to delete."},
        };
        return modes;
    }
    // After a run that failed on the way, the next one loads what is left: every row once, both files archived.
    void ExpectTheNextRunLoadsTheRest(const LoadMode& mode) {
        TFileList left = Left();
        EXPECT_EQ(Run(left), 0);
        EXPECT_EQ(Shop(mode.rows), "1,2,3");
        EXPECT_TRUE(Left().empty());
        EXPECT_TRUE(Waiting().empty());
        EXPECT_EQ(Archived().size(), 2u);
    }
    // The mode's settings, an empty object database and an empty work folder.
    void Use(const LoadMode& mode) {
        PelSQL("DELETE FROM SvoObjectsStn");
        for (const auto& [number, value] : mode.properties) Property(number, value);
        vektest::SqliteExec(shopFile_,
                            "DELETE FROM Customers; DELETE FROM Deliveries; DELETE FROM DecodedLines; "
                            "DELETE FROM ImportLog;");
        std::filesystem::remove_all(WorkDir());
        std::filesystem::create_directories(WorkDir());
    }
    bool Logged(const std::string& text) const {
        const auto texts = log_.Texts();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }
    bool LoggedPart(const std::string& part) const { return log_.HasTextWith(part); }

    vektest::TempDir tmp_;
    vektest::DriverGlobals globals_{tmp_.dir() + "backup/",
                                    {{24, "No names line."},
                                     {25, "No table."},
                                     {131, "Delivering data to %s."},
                                     {133, "Finished delivering data to %s."},
                                     {142, "Loading the file %s"}}};
    vektest::LevelledLogCapture log_{tmp_.dir()};
    TVEKDM dm_;
    vektest::DriverDatabases databases_{
        dm_.MainDatabase, "INSERT INTO Objects (id, name, handle_id) VALUES (1, 'Inbox', 2), (2, 'Shop', 3);"
                          "INSERT INTO Tasks (id, source_id, dest_id) VALUES (1, 1, 2);"
                          "INSERT INTO RegFunctions (ID, name) VALUES (1, 'DecodeLine'), (2, 'DecodeFile');"};
    const std::string& shopFile_ = databases_.ShopFile();
};

}  // namespace vektest
