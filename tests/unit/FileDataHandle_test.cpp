// The folder driver in-process, on a SQLite main database and real folders: its log lines, and fault injection
// into its file steps.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "handles/FileDataHandle.h"
#include "handles/ObjectProperties.h"
#include "platform/fs/Files.h"
#include "platform/svc/Logon.h"
#include "platform/text/DateTime.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"
#include "tests/support/Databases.h"
#include "tests/support/LevelledLog.h"
#include "tests/support/TestEnv.h"

namespace {

namespace fs = std::filesystem;

// Object 1 (folder source: inbox) and object 2 (folder destination: outbox), task 1 between them; work folders
// under backup/. The levelled logger's line list is on.
class FolderDriver : public ::testing::Test {
protected:
    // BackupDir is a global that the driver's paths start from, so its value is kept first and put
    // back in TearDown. The database file gets its tables and rows before the alias points at it,
    // and the alias exists before main_ names it.
    void SetUp() override {
        savedBackupDir_ = BackupDir;
        // The closing slash matters: WorkDir() appends "Task_1\" to this value without adding a
        // separator.
        BackupDir = tmp_ / "backup/";
        mainFile_ = aliases_.Dir() / "VEKdata.sqlite";
        vektest::MakeMainDatabase(mainFile_);
        // Property 22 of object 1 is the source folder and property 23 of object 2 the destination
        // folder. Tests redirect a folder by changing these rows, which takes effect because the
        // driver looks them up during ProcessData.
        vektest::SqliteExec(mainFile_,
                            "INSERT INTO Objects (id, name, handle_id) VALUES (1, 'Inbox', 2), (2, 'Outbox', 2);"
                            "INSERT INTO Tasks (id, source_id, dest_id) VALUES (1, 1, 2);"
                            "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (22, 1, '" + Inbox() +
                                "'), (23, 2, '" + Outbox() + "');");
        aliases_.AddSqlite("VEKData", mainFile_);
        main_.AliasName = "VEKData";
        main_.SetDatabaseName("VEKdata");
        RunSQLScript(main_, "");
        fs::create_directories(Inbox());
        fs::create_directories(Outbox());
    }
    // The fault seam and the script globals outlive the fixture, so a test that left them set
    // would disturb the next one. main_ is destroyed only after TearDown, so the globals are
    // cleared while the database object still exists.
    void TearDown() override {
        vek::FileFaults.Reset();
        PelWorkQuery.reset();
        ScriptDatabase = nullptr;
        BackupDir = savedBackupDir_;
    }

    std::string Inbox() const { return tmp_ / "in"; }
    std::string Outbox() const { return tmp_ / "out"; }
    // This mixed form, ending in a backslash, is the one the driver uses in its file lists and log
    // lines, so expectations compare against it. Access to the disk goes through WorkPath or
    // MapPath, which turn it into a real path.
    std::string WorkDir() const { return BackupDir + "Task_1\\"; }
    std::string WorkPath(const std::string& name) const { return vek::MapPath(WorkDir() + name); }

    void Sql(const std::string& sql) { PelSQL(sql); }

    // The first three values are the logon, left blank here; then come the direction (0 takes from
    // the source, 1 delivers), the object id and the task id. The direction and the object must
    // fit together: 0 with object 1, 1 with object 2.
    static THandleParams Params(int direction, int objectId) {
        return {vek::Variant(), vek::Variant(), vek::Variant(""), vek::Variant(direction), vek::Variant(objectId),
                vek::Variant(1)};
    }
    // A new handle serves each call, so between source and destination nothing is carried over but
    // the file list and what lies on disk. The source fills the list and the destination is given
    // the same one.
    std::int32_t RunSource(TFileList& files) {
        T_File_DataHandle handle;
        return handle.ProcessData(Params(0, 1), files);
    }
    std::int32_t RunDestination(TFileList& files) {
        T_File_DataHandle handle;
        return handle.ProcessData(Params(1, 2), files);
    }
    // The log lines without level word and stamp.
    std::vector<std::string> Logged() const { return log_.Texts(); }
    // Compares whole lines, so a changed word or path fails the test, but it says nothing about
    // the order or the number of the lines.
    bool LoggedLine(const std::string& text) const {
        auto texts = Logged();
        return std::find(texts.begin(), texts.end(), text) != texts.end();
    }

    // Maps name to content for the files directly in the folder. Subfolders are skipped, so the
    // contents of the work folder never include Archive. A missing folder gives an empty map
    // instead of an exception, because the error code leaves the iterator at its end.
    static std::map<std::string, std::string> Contents(const std::string& dir) {
        std::map<std::string, std::string> files;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir, ec))
            if (entry.is_regular_file()) {
                // Read natively: a name may hold a backslash, which the system's paths take as a separator.
                std::ifstream in(entry.path(), std::ios::binary);
                files[entry.path().filename()] = std::string(std::istreambuf_iterator<char>(in), {});
            }
        return files;
    }

    vektest::TempDir tmp_;
    vektest::AliasesFile aliases_;
    std::string mainFile_;
    vek::TDatabase main_;
    // Must stay below tmp_: members are initialised in the order of their declaration, and this
    // initialiser already uses tmp_.
    vektest::LevelledLogCapture log_{tmp_.dir()};
    std::string savedBackupDir_;
};

const std::string Q = "\"";

// A failing source still fills the list with what an earlier run left in the work folder, so those
// files can be delivered although nothing new arrives. The three settings are a path that doesn't
// exist, a path to a file and an empty value; they share one result and one message.
TEST_F(FolderDriver, ASourceFolderThatCannotBeReachedFailsTheSourceAndStillHandsOverTheWorkFolder) {
    vek::WriteFileBytes(Inbox() + "/plain-file", "not a folder");
    for (const std::string& setting : {Inbox() + "/missing", Inbox() + "/plain-file", std::string()}) {
        SCOPED_TRACE(setting);
        Sql("update SvoObjectsStn set Stoinost = '" + setting + "' where Svoistvo = 22");
        fs::create_directories(vek::MapPath(WorkDir()));
        // Stands for a file taken in by an earlier run; it is the only thing the source can hand
        // over here.
        vek::WriteFileBytes(WorkPath("left.txt"), "left");
        TFileList files;
        EXPECT_EQ(RunSource(files), -1);
        EXPECT_EQ(files, TFileList{WorkDir() + "left.txt"});
        EXPECT_TRUE(LoggedLine("[File Client] Directory " + setting + " doesn't exist!"));
        EXPECT_TRUE(LoggedLine("LocalDir=" + WorkDir()));
    }
}

// PelWorkQuery keeps the text of the last statement, so this pins the wording of the filter query
// and also that no other statement goes through it afterwards.
TEST_F(FolderDriver, SourceReadsItsFilterLastWithItsOwnStatement) {
    vek::WriteFileBytes(Inbox() + "/a.txt", "a");
    TFileList files;
    ASSERT_EQ(RunSource(files), 0);
    ASSERT_TRUE(PelWorkQuery);
    // Unlike the folder's statement, the filter's has no blank between "Glava" and "=".
    EXPECT_EQ(PelWorkQuery->SQLText(), "select Stoinost from SvoObjectsStn where Svoistvo = 43 and Glava=1");
}

// Files are taken in name order and a conflict ends the loop: a.txt moves, b.txt meets other
// content in the work folder, c.txt is not tried. Both b.txt and c.txt therefore stay in the
// source.
TEST_F(FolderDriver, SourceStopsAtTheFirstNameTakenInTheWorkFolder) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) vek::WriteFileBytes(Inbox() + "/" + name, name);
    fs::create_directories(vek::MapPath(WorkDir()));
    vek::WriteFileBytes(WorkPath("b.txt"), "old b");
    TFileList files;
    EXPECT_EQ(RunSource(files), -1);
    EXPECT_EQ(Contents(Inbox()), (std::map<std::string, std::string>{{"b.txt", "b.txt"}, {"c.txt", "c.txt"}}));
    // The list shows what the work folder holds, not what this run moved: its b.txt is the older
    // file with "old b", while the new one still waits in the inbox.
    EXPECT_EQ(files, (TFileList{WorkDir() + "a.txt", WorkDir() + "b.txt"}));
    EXPECT_TRUE(LoggedLine("[File Client] File: " + Q + WorkDir() + "b.txt" + Q + " already exists!"));
    EXPECT_TRUE(LoggedLine("[File Client] File: " + Q + Inbox() + "\\a.txt" + Q + " copied to: " + Q + WorkDir() +
                           "a.txt" + Q + "!"));
    EXPECT_TRUE(LoggedLine("[File Client] File: " + Q + Inbox() + "\\a.txt" + Q + " deleted!"));
}

// Unlike a taken name, this failure concerns one file only. The result is still -1, but the loop
// goes on, and z.txt, which sorts after it, is moved.
TEST_F(FolderDriver, ASourceNameWithABackslashFailsAloneAndTheOthersMove) {
    // Legal on Linux, but a backslash separates folders in the paths of the system.
    std::ofstream(fs::path(Inbox()) / "a\\b.txt") << "ab";
    vek::WriteFileBytes(Inbox() + "/z.txt", "z");
    TFileList files;
    EXPECT_EQ(RunSource(files), -1);
    EXPECT_EQ(Contents(Inbox()), (std::map<std::string, std::string>{{"a\\b.txt", "ab"}}));
    EXPECT_EQ(files, TFileList{WorkDir() + "z.txt"});
    // The message joins folder and name with a backslash, so the name reads like a subfolder "a"
    // here; the reason after it tells the two apart.
    EXPECT_TRUE(LoggedLine("[File Client] File: " + Q + Inbox() + "\\a\\b.txt" + Q +
                           " cannot be moved: its name holds a backslash!"));
}

// The destination follows the same rule as the source: "there" differs from the waiting content,
// so b.txt stops the delivery and c.txt behind it waits too. A file goes to the archive right
// after its own delivery, which is why a.txt is already there.
TEST_F(FolderDriver, DestinationStopsAtTheFirstNameTakenInTheDestination) {
    for (const char* name : {"a.txt", "b.txt", "c.txt"}) vek::WriteFileBytes(Inbox() + "/" + name, name);
    vek::WriteFileBytes(Outbox() + "/b.txt", "there");
    TFileList files;
    ASSERT_EQ(RunSource(files), 0);
    EXPECT_EQ(RunDestination(files), -1);
    EXPECT_EQ(Contents(Outbox()), (std::map<std::string, std::string>{{"a.txt", "a.txt"}, {"b.txt", "there"}}));
    EXPECT_EQ(Contents(vek::MapPath(WorkDir())),
              (std::map<std::string, std::string>{{"b.txt", "b.txt"}, {"c.txt", "c.txt"}}));
    EXPECT_EQ(Contents(vek::MapPath(WorkDir() + "Archive")), (std::map<std::string, std::string>{{"a.txt", "a.txt"}}));
    EXPECT_TRUE(LoggedLine("[File Client] File: " + Q + Outbox() + "\\b.txt" + Q + " already exists!"));
    EXPECT_TRUE(LoggedLine("[File Client] File: " + Q + WorkDir() + "a.txt" + Q + " moved to archive!"));
}

// The driver doesn't create a missing destination folder. The undelivered file stays in the work
// folder and out of the archive, so a later run can still deliver it once the folder exists.
TEST_F(FolderDriver, AMissingDestinationFolderIsNamedAndTheFilesWait) {
    Sql("update SvoObjectsStn set Stoinost = '" + Outbox() + "/missing' where Svoistvo = 23");
    vek::WriteFileBytes(Inbox() + "/a.txt", "a");
    TFileList files;
    ASSERT_EQ(RunSource(files), 0);
    EXPECT_EQ(RunDestination(files), -1);
    EXPECT_EQ(Contents(vek::MapPath(WorkDir())), (std::map<std::string, std::string>{{"a.txt", "a"}}));
    // The system's error text alone would not say which of the two paths is missing, so the
    // expected line also names the folder, with the backslash the driver adds to the setting.
    EXPECT_TRUE(LoggedLine("[File Client] Error copying file: " + Q + WorkDir() + "a.txt" + Q +
                           "! No such file or directory (destination folder " + Q + Outbox() + "/missing\\" + Q +
                           " doesn't exist)"));
}

// A run killed between a copy and the step after it (deleting the source, archiving the delivered work copy) left
// the file in two places; the next run finishes that step. Content that differs keeps the "already exists" stop.
TEST_F(FolderDriver, ACopyWhoseTargetHoldsTheSameBytesIsFinished) {
    fs::create_directories(vek::MapPath(WorkDir()));
    for (const char* name : {"a.txt", "c.txt"}) vek::WriteFileBytes(Inbox() + "/" + name, name);
    // Each file stands at another stage: a.txt is in the source and the work folder, so only the
    // deletion is left; b.txt is in the work folder and the destination, so only archiving is
    // left; c.txt has not been touched and takes the whole way.
    vek::WriteFileBytes(WorkPath("a.txt"), "a.txt");
    vek::WriteFileBytes(WorkPath("b.txt"), "b.txt");
    vek::WriteFileBytes(Outbox() + "/b.txt", "b.txt");
    TFileList files;
    ASSERT_EQ(RunSource(files), 0);
    EXPECT_EQ(Contents(Inbox()), (std::map<std::string, std::string>{}));
    EXPECT_TRUE(LoggedLine("[File Client] File: " + Q + WorkDir() + "a.txt" + Q + " already holds the content of " +
                           Q + Inbox() + "\\a.txt" + Q + "!"));
    EXPECT_TRUE(LoggedLine("[File Client] File: " + Q + Inbox() + "\\a.txt" + Q + " deleted!"));
    // The list holds b.txt although the source folder never did, since it is read from the work
    // folder; that is how the delivery left half done gets its archiving.
    ASSERT_EQ(RunDestination(files), 0);
    const std::map<std::string, std::string> all{{"a.txt", "a.txt"}, {"b.txt", "b.txt"}, {"c.txt", "c.txt"}};
    EXPECT_EQ(Contents(Outbox()), all);
    EXPECT_EQ(Contents(vek::MapPath(WorkDir() + "Archive")), all);
    EXPECT_EQ(Contents(vek::MapPath(WorkDir())), (std::map<std::string, std::string>{}));
    EXPECT_TRUE(LoggedLine("[File Client] File: " + Q + WorkDir() + "b.txt" + Q + " moved to archive!"));
}

// The clean-up covers the work folder, its archive and the destination, but not the source, where
// such a name may be a file of the user's own.
TEST_F(FolderDriver, TemporaryCopiesOfAKilledRunAreRemovedAndOtherNamesKept) {
    fs::create_directories(vek::MapPath(WorkDir() + "Archive"));
    const std::vector<std::string> temporary{WorkPath(".a.txt.part-12"), Outbox() + "/.a.txt.part-345",
                                             WorkPath("Archive/.b.txt.part-6")};
    for (const std::string& path : temporary) vek::WriteFileBytes(path, "cut short");
    // Passes through the work folder and keeps its name to the end. A clean-up of the work folder
    // after it arrived there would take it for a leftover and lose it.
    vek::WriteFileBytes(Inbox() + "/.a.txt.part-7", "in the source");
    // Letters after ".part-" don't make a temporary name, so this counts as an ordinary waiting
    // file and is delivered with the rest.
    vek::WriteFileBytes(WorkPath(".notes.part-x"), "notes");
    TFileList files;
    ASSERT_EQ(RunSource(files), 0);
    ASSERT_EQ(RunDestination(files), 0);
    for (const std::string& path : temporary) EXPECT_FALSE(fs::exists(path)) << path;
    EXPECT_EQ(Contents(Outbox()), (std::map<std::string, std::string>{{".a.txt.part-7", "in the source"},
                                                                     {".notes.part-x", "notes"}}));
    EXPECT_TRUE(LoggedLine("[File Client] Removed the temporary copy " + Q + Outbox() + "\\.a.txt.part-345" + Q +
                           " of an interrupted copy!"));
}

// A rename can't cross file systems, so the bytes have to be copied and the source deleted
// afterwards. The test needs a second file system and is skipped where the helper finds none.
TEST_F(FolderDriver, ASourceOnAnotherFileSystemIsCopiedThenDeleted) {
    vektest::OtherFileSystemDir elsewhere;
    if (elsewhere.path().empty()) GTEST_SKIP() << "no other file system";
    const std::string& inbox = elsewhere.path();
    Sql("update SvoObjectsStn set Stoinost = '" + inbox + "' where Svoistvo = 22");
    for (const char* name : {"a.txt", "b.txt"}) vek::WriteFileBytes(inbox + "/" + name, name);
    TFileList files;
    EXPECT_EQ(RunSource(files), 0);
    EXPECT_EQ(Contents(vek::MapPath(WorkDir())),
              (std::map<std::string, std::string>{{"a.txt", "a.txt"}, {"b.txt", "b.txt"}}));
    EXPECT_EQ(Contents(inbox), (std::map<std::string, std::string>{}));
    EXPECT_TRUE(LoggedLine("[File Client] File: " + Q + inbox + "\\b.txt" + Q + " deleted!"));
}

TEST_F(FolderDriver, ALinkInTheSourceFolderIsTakenAsItsContent) {
    fs::create_directories(tmp_ / "data");
    vek::WriteFileBytes(tmp_ / "data/a.txt", "linked");
    // The relative target only resolves from the inbox. Moved as a link to backup/Task_1, it would
    // point to backup/data/a.txt, which doesn't exist, so the content has to travel instead.
    fs::create_symlink("../data/a.txt", Inbox() + "/a.txt");
    TFileList files;
    ASSERT_EQ(RunSource(files), 0);
    ASSERT_EQ(RunDestination(files), 0);
    EXPECT_EQ(Contents(Outbox()), (std::map<std::string, std::string>{{"a.txt", "linked"}}));
    EXPECT_FALSE(fs::is_symlink(vek::MapPath(WorkDir() + "Archive/a.txt")));
    // symlink_status looks at the link itself. A plain exists() follows it and would also answer
    // false for a link left behind with a broken target.
    EXPECT_FALSE(fs::exists(fs::symlink_status(Inbox() + "/a.txt")));
    // Deleting the source removes the link only; the file it pointed to keeps its content.
    EXPECT_EQ(vek::ReadFileBytes(tmp_ / "data/a.txt"), "linked");
}

// Here the row is gone altogether, whereas the missing-folder test has a setting that leads
// nowhere. The delivery is refused before a file is touched, and the work folder keeps the file.
TEST_F(FolderDriver, DestinationWithoutAFolderSettingRefusesTheDelivery) {
    Sql("delete from SvoObjectsStn where Svoistvo = 23");
    vek::WriteFileBytes(Inbox() + "/a.txt", "a");
    TFileList files;
    ASSERT_EQ(RunSource(files), 0);
    EXPECT_EQ(RunDestination(files), -1);
    EXPECT_EQ(Contents(vek::MapPath(WorkDir())), (std::map<std::string, std::string>{{"a.txt", "a"}}));
    EXPECT_TRUE(LoggedLine("[File Client] No destination folder (property 23) is set for task 1; the files stay in " +
                           Q + WorkDir() + Q + "!"));
}

TEST_F(FolderDriver, Property44StampsTheArchivedName) {
    Sql("insert into SvoObjectsStn (Svoistvo, Glava, Stoinost) values (44, 2, '')");
    vek::WriteFileBytes(Inbox() + "/a.txt", "new");
    // The stamp has a resolution of one second, so the archived name is bracketed by one taken
    // before the run and one after it. The fields have fixed widths and run from year to second,
    // so comparing the strings compares the times: "10.00.59-" sorts before "10.01.00-".
    const std::string earliest = vek::FormatDateTime("yyyy.mm.dd-hh.nn.ss-", vek::Now());
    TFileList files;
    ASSERT_EQ(RunSource(files), 0);
    ASSERT_EQ(RunDestination(files), 0);
    const std::string latest = vek::FormatDateTime("yyyy.mm.dd-hh.nn.ss-", vek::Now());
    auto archived = Contents(vek::MapPath(WorkDir() + "Archive"));
    // Asserted, since the next line dereferences begin(), which an empty map doesn't allow.
    ASSERT_EQ(archived.size(), 1u);
    const std::string name = archived.begin()->first;
    EXPECT_TRUE(std::regex_match(name, std::regex(R"(\d{4}\.\d\d\.\d\d-\d\d\.\d\d\.\d\d-a\.txt)"))) << name;
    EXPECT_GE(name, earliest + "a.txt");
    EXPECT_LE(name, latest + "a.txt");
}

// The archive follows the opposite rule to the work folder and the destination: a file of the same
// name is overwritten there, so only the latest content remains.
TEST_F(FolderDriver, AnArchivedFileOfTheSameNameIsReplaced) {
    fs::create_directories(vek::MapPath(WorkDir() + "Archive"));
    vek::WriteFileBytes(vek::MapPath(WorkDir() + "Archive/a.txt"), "older");
    vek::WriteFileBytes(Inbox() + "/a.txt", "newer");
    TFileList files;
    ASSERT_EQ(RunSource(files), 0);
    ASSERT_EQ(RunDestination(files), 0);
    EXPECT_EQ(Contents(vek::MapPath(WorkDir() + "Archive")), (std::map<std::string, std::string>{{"a.txt", "newer"}}));
}

TEST_F(FolderDriver, AnAccountIsUsedForTheRunAndGivenBackAfterIt) {
    vek::WriteFileBytes(Inbox() + "/a.txt", "a");
    THandleParams params{vek::Variant("OFFICE"), vek::Variant("backup"), vek::Variant("pw"), vek::Variant(0),
                         vek::Variant(1), vek::Variant(1)};
    TFileList files;
    T_File_DataHandle handle;
    EXPECT_EQ(handle.ProcessData(params, files), 0);
    EXPECT_EQ(files, TFileList{WorkDir() + "a.txt"});
    // The handle is still in scope at this point, so the account has to be given back by
    // ProcessData itself and not by the handle's destructor.
    EXPECT_FALSE(vek::ImpersonatedCredentials());
}

// Whatever file call fails (create, write, rename, delete), once or from then on, every file stays somewhere
// with its content. After a single failure, later runs without faults deliver every file. (After a failure from then on, a file can be both
// delivered and left in the work folder; it then fails with "already exists" and holds up the files after it,
// which wait in the work folder.)
TEST_F(FolderDriver, AFailingFileStepLosesNothing) {
    // Three different contents, so a file that ended up under another's name would be noticed too.
    const std::map<std::string, std::string> originals{{"a.txt", "alpha"}, {"b.txt", "beta"}, {"c.txt", "gamma"}};
    // Results are ignored, because a run with a fault in it is expected to fail. The destination
    // is called only when the source handed something over.
    auto run = [&] {
        TFileList files;
        RunSource(files);
        if (!files.empty()) RunDestination(files);
    };
    // A file counts as kept when one of the three folders holds its full content. The archive
    // isn't searched: a file gets there only after delivery, so the destination must have it.
    // Looking up an absent name yields an empty string, which equals none of the contents.
    auto nothingLost = [&] {
        auto inbox = Contents(Inbox());
        auto work = Contents(vek::MapPath(WorkDir()));
        auto outbox = Contents(Outbox());
        for (const auto& [name, content] : originals) {
            EXPECT_TRUE(inbox[name] == content || work[name] == content || outbox[name] == content) << name;
            // A delivered file must also be complete: a shortened copy under the final name is an
            // error even if the work folder still has the whole file.
            if (outbox.count(name)) {
                EXPECT_EQ(outbox[name], content) << name;
            }
        }
    };
    for (vek::TFileCall kind : {vek::fcCreate, vek::fcWrite, vek::fcRename, vek::fcDelete}) {
        for (bool persistent : {false, true}) {
            // No upper limit is needed. If a run makes four calls of a kind, failAt 1 to 4 each
            // hit one, and at 5 the fault no longer fires, which ends the loop after one
            // undisturbed pass.
            for (int failAt = 1;; ++failAt) {
                SCOPED_TRACE("file call " + std::to_string(kind) + (persistent ? ", from call " : ", at call ") +
                             std::to_string(failAt));
                fs::remove_all(Inbox());
                fs::remove_all(Outbox());
                fs::remove_all(vek::MapPath(BackupDir));
                fs::create_directories(Inbox());
                fs::create_directories(Outbox());
                // The files are written before the fault is armed; otherwise these calls would be
                // counted, or fail themselves.
                for (const auto& [name, content] : originals) vek::WriteFileBytes(Inbox() + "/" + name, content);

                vek::FileFaults.FailNth(kind, failAt, persistent);
                run();
                // Read before Reset(), which sets the counters back to zero.
                const bool fired = vek::FileFaults.Calls(kind) >= failAt;
                vek::FileFaults.Reset();
                nothingLost();

                for (int again = 0; again < 3; ++again) run();
                nothingLost();
                if (!persistent) {
                    EXPECT_EQ(Contents(Outbox()), originals);
                }
                if (!fired) break;
            }
        }
    }
}

}  // namespace
