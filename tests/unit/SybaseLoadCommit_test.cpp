// The commit point of both loads, in-process on SQLite: the names of the loading folder, the archive, and faults
// anywhere (through the platform's fault seams) that lose nothing and load nothing twice.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <regex>
#include <string>

#include "handles/SybaseLoadCommit.h"
#include "platform/fs/Files.h"
#include "service/VEKPelSQL.h"
#include "tests/support/DatabaseLoad.h"
#include "tests/support/ReadOnlyFolder.h"

namespace fs = std::filesystem;
using vektest::DatabaseLoad;

TEST_F(DatabaseLoad, ArchiveNameTakenByAnOlderFileIsReplaced) {
    Property(31, "1");
    fs::create_directories(Archive(""));
    vek::WriteFileBytes(Archive("a.QM-"), "older");
    vek::WriteFileBytes(Work("a.QM-"), "older in the work folder");
    TFileList files = Drop({{"a.txt", "[Customers]\nId\n1\n"}});
    ASSERT_EQ(Run(files), 0);
    EXPECT_EQ(vek::ReadFileBytes(Archive("a.QM-")), "[Customers]\nId\n1\n");
    EXPECT_FALSE(fs::exists(Work("a.txt")));
    EXPECT_EQ(Shop("SELECT count(*) FROM Customers"), "1");
}

TEST_F(DatabaseLoad, ArchivedNamesTakeTheTimeStampWhenTheDatabaseObjectAsks) {
    PelSQL("INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (44, 2, '0')");
    const std::regex stamped(R"(\d{4}\.\d\d\.\d\d-\d\d\.\d\d\.\d\d-a\.(QM-|txt))");
    for (const char* property : {"31", "30"}) {
        PelSQL("DELETE FROM SvoObjectsStn WHERE Glava = 1");
        Property(std::stoi(property), "1");
        fs::remove_all(Archive(""));
        TFileList files = Drop({{"a.txt", "[Customers]\nId\n1\n"}});
        ASSERT_EQ(Run(files), 0) << property;
        const auto archived = vek::ListFolderFiles(Archive(""));
        ASSERT_EQ(archived.size(), 1u) << property;
        EXPECT_TRUE(std::regex_match(archived[0], stamped)) << archived[0];
    }
}

TEST(LoadingEntry, NamesOfTheLoadingFolder) {
    struct Case {
        std::string name;
        bool ok;
        char kind;
        std::int32_t number;
        std::string file;
    } cases[] = {
        {"S4242.a.txt", true, 'S', 4242, "a.txt"},
        {"C1.a.QM-", true, 'C', 1, "a.QM-"},
        {"S10000000.S1.x", true, 'S', 10000000, "S1.x"},
        {"S.a", false, 0, 0, ""},
        {"Sx.a", false, 0, 0, ""},
        {"S1a", false, 0, 0, ""},
        {"S1.", false, 0, 0, ""},
        {"X1.a", false, 0, 0, ""},
        {"s1.a", false, 0, 0, ""},
        {"S99999999999.a", false, 0, 0, ""},
    };
    for (const Case& c : cases) {
        TLoadingEntry entry;
        ASSERT_EQ(ParseLoadingEntry(c.name, entry), c.ok) << c.name;
        if (!c.ok) continue;
        EXPECT_EQ(entry.Kind, c.kind) << c.name;
        EXPECT_EQ(entry.Number, c.number) << c.name;
        EXPECT_EQ(entry.Name, c.file) << c.name;
    }
}

// Only a name of the loading folder makes the destination run without files.
TEST(LoadingEntry, LoadsWaitWhileTheLoadingFolderHoldsAnEntry) {
    vektest::TempDir work;
    EXPECT_FALSE(LoadsWait(work.dir()));
    std::filesystem::create_directory(work / ".loading");
    EXPECT_FALSE(LoadsWait(work.dir()));
    vek::WriteFileBytes(work / ".loading/notes.txt", "x");
    EXPECT_FALSE(LoadsWait(work.dir()));
    vek::WriteFileBytes(work / ".loading/C1.a.txt", "x");
    EXPECT_TRUE(LoadsWait(work.dir()));
}

// The Nth statement, row post or commit fails, for every N until none fires; a second run without faults then
// finishes the work. Whatever failed, each file's rows are there exactly once and each file is archived once.
TEST_F(DatabaseLoad, AFaultAnywhereLosesNothingAndLoadsNothingTwice) {
    for (const LoadMode& mode : LoadModes()) {
        for (const vek::TDbCall kind : {vek::dcExecute, vek::dcPost, vek::dcCommit}) {
            bool fired = true;
            for (int n = 1; fired; ++n) {
                SCOPED_TRACE(std::string(mode.name) + ", call kind " + std::to_string(kind) + ", call " +
                             std::to_string(n));
                Use(mode);
                TFileList files = Drop(mode.files);
                vek::DbFaults.FailNth(kind, n);
                try {
                    Run(files);
                } catch (const std::exception&) {
                    // A failing property read leaves the run; the files stay for the next one.
                }
                fired = vek::DbFaults.Calls(kind) >= n;
                vek::DbFaults.Reset();
                ExpectTheNextRunLoadsTheRest(mode);
            }
        }
    }
}

// The same for the file calls of the load and of its move into the archive: a file that was committed is never
// loaded again, one that was not is loaded by the next run.
TEST_F(DatabaseLoad, AFailingFileCallLosesNothingAndLoadsNothingTwice) {
    for (const LoadMode& mode : LoadModes()) {
        for (const vek::TFileCall kind : {vek::fcCreate, vek::fcRename, vek::fcDelete}) {
            bool fired = true;
            for (int n = 1; fired; ++n) {
                SCOPED_TRACE(std::string(mode.name) + ", file call " + vek::FileCallNames[kind] + " " +
                             std::to_string(n));
                Use(mode);
                TFileList files = Drop(mode.files);
                vek::FileFaults.FailNth(kind, n);
                Run(files);
                fired = vek::FileFaults.Calls(kind) >= n;
                vek::FileFaults.Reset();
                ExpectTheNextRunLoadsTheRest(mode);
            }
        }
    }
}

// An archive that cannot take the files (a file named Archive in its place, a read-only folder): each file is
// loaded once, leaves the work folder all the same and waits; later runs load nothing again and fail until the
// archive can take the files, then move them there.
TEST_F(DatabaseLoad, AnArchiveThatCannotTakeTheFilesNeverLoadsOneTwice) {
    struct Blocker {
        const char* name;
        std::function<std::unique_ptr<vektest::ReadOnlyFolder>(const std::string&)> make;
        std::function<void()> clear;
    };
    const std::string archive = Archive("");
    const Blocker blockers[] = {
        {"a file named Archive",
         [&](const std::string&) {
             vek::WriteFileBytes(WorkDir() + "Archive", "a file where the folder should be");
             return std::unique_ptr<vektest::ReadOnlyFolder>();
         },
         [&] { fs::remove(WorkDir() + "Archive"); }},
        {"a read-only archive folder",
         [&](const std::string& folder) {
             fs::create_directories(folder);
             return std::make_unique<vektest::ReadOnlyFolder>(folder);
         },
         [] {}},
    };
    for (const LoadMode& mode : LoadModes()) {
        for (const Blocker& blocker : blockers) {
            SCOPED_TRACE(std::string(mode.name) + ", " + blocker.name);
            Use(mode);
            auto readOnly = blocker.make(archive);
            if (readOnly && !readOnly->Active()) continue;
            TFileList files = Drop(mode.files);
            EXPECT_EQ(Run(files), -1);
            EXPECT_TRUE(LoggedPart(mode.archiveFailure));
            EXPECT_EQ(Shop(mode.rows), "1,2,3");
            EXPECT_TRUE(Left().empty());
            EXPECT_EQ(Waiting().size(), 2u);

            for (int run = 0; run < 2; ++run) {
                TFileList left = Left();
                EXPECT_EQ(Run(left), -1);
                EXPECT_EQ(Shop(mode.rows), "1,2,3");
                EXPECT_EQ(Waiting().size(), 2u);
            }
            EXPECT_TRUE(LoggedPart("still cannot be moved to the archive"));

            if (readOnly) readOnly->Release();
            blocker.clear();
            TFileList left = Left();
            EXPECT_EQ(Run(left), 0);
            EXPECT_EQ(Shop(mode.rows), "1,2,3");
            EXPECT_TRUE(Waiting().empty());
            EXPECT_EQ(Archived().size(), 2u);
        }
    }
}
