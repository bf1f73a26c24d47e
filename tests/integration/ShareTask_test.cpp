// The built service moves files between folders on a real Samba share and local folders, with the folder
// object's account or the service's own credentials; refusals, and a server that goes away in the middle.
#include <gtest/gtest.h>
#include <pwd.h>

#include <algorithm>
#include <atomic>
#include <regex>

#include "tests/support/Kills.h"
#include "tests/support/SambaServer.h"
#include "tests/support/ServiceFixture.h"
#include "tests/support/TestEnv.h"

using namespace vektest;

namespace {

using Names = std::vector<std::string>;

// A folder object of task 1: its folder setting and the account it logs on with (none when user is empty).
struct Side {
    std::string folder;
    std::string user;
    std::string password;
};

// Gives the side an account the server knows. Passing another password, such as "wrong-pass" in
// the refusal cases, keeps the user right and makes just the logon fail.
Side WithAccount(const std::string& folder, const std::string& password = SambaServer::Password) {
    return {folder, SambaServer::User, password};
}

class ShareTask : public ::testing::Test {
protected:
    void SetUp() override {
        // GTEST_SKIP leaves SetUp here with both pointers still null. The test body is then not
        // run but TearDown is, which is why TearDown checks installation first.
        if (!SambaServer::EnterPrivateNetwork()) GTEST_SKIP() << "needs root (network namespace, smbd)";
        server = std::make_unique<SambaServer>();
        server->Start();
        NewInstallation();
    }
    // A fresh installation in place of the last one, which is stopped and removed.
    void NewInstallation() {
        // Without this reset, the assignment below would construct the new installation while the
        // old one still existed, since the old object is destroyed only after the new one is
        // built.
        installation.reset();
        installation = std::make_unique<ServiceInstallation>();
        // AllLogText and the refusal test read the levelled lines back from this same path, so the
        // name has to match in all three places.
        installation->SetEnvironment("VEK_LOG_FILE", (installation->Root / "levelled.log").string());
    }
    void TearDown() override {
        // A test that has already stopped the service passes this by. Otherwise the stop is itself
        // a check: the service has to end with exit code 0.
        if (installation && installation->Running()) {
            EXPECT_EQ(installation->Stop(), 0) << installation->Stderr();
        }
    }

    // Task 1 from object 1 (source) to object 2 (destination), both folder objects; intervalMinutes 0 runs it on
    // every tick.
    void SetUpTask(const Side& source, const Side& dest, const std::string& extraSql = "", double intervalMinutes = 60) {
        fs::create_directories(installation->DriveC / "inbox");
        fs::create_directories(installation->DriveC / "outbox");
        // Builds one VALUES tuple, for example (1, 'Object 1', 2, 'VEKTEST', user, password). The
        // password is scrambled first and quoted second, so the quoting covers whatever characters
        // the scrambling yields. An empty user is still written, as an empty string.
        auto object = [](int id, const Side& side) {
            return "(" + std::to_string(id) + ", 'Object " + std::to_string(id) + "', 2, 'VEKTEST', " +
                   Quoted(side.user) + ", " + Quoted(Scrambled(side.password)) + ")";
        };
        // The source folder is stored as a row for object 1 and the destination folder as a row
        // for object 2. extraSql goes last, so it can add rows for objects that exist by then. The
        // interval is written as a decimal: 60 becomes 60.000000.
        installation->CreateMainDatabase(
            "INSERT INTO Objects (id, name, handle_id, address, username, password) VALUES " + object(1, source) +
            ", " + object(2, dest) + ";\n" +
            "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (22, 1, " + Quoted(source.folder) +
            "), (23, 2, " + Quoted(dest.folder) + ");\n" +
            "INSERT INTO Tasks (id, source_id, dest_id, interval_minutes) VALUES (1, 1, 2, " +
            std::to_string(intervalMinutes) + ");\n" + extraSql);
    }
    // The ASSERT here returns from Start alone, not from the calling test. Callers therefore
    // follow up with their own asserted wait.
    void Start() {
        installation->Install();
        installation->Start();
        ASSERT_TRUE(installation->WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout))
            << installation->Stderr();
    }
    // Counts finished runs whatever their outcome, so a wait on this number also ends after a
    // failed run. Tests tell success from failure by the status columns.
    int Runs() const {
        return installation->CountLog("Task completed.") + installation->CountLog("Error while processing the task.");
    }
    // Compares with >= because a task that runs on every tick can finish several runs between two
    // polls, and an exact match could be missed.
    bool WaitForRuns(int n, std::chrono::milliseconds timeout = 30s) {
        return WaitUntil([&] { return Runs() >= n; }, timeout);
    }
    // The column name is pasted into the SQL as it stands, so pass plain column names.
    std::string Task(const std::string& column) const {
        return installation->QueryMainDatabase("select " + column + " from Tasks where id = 1");
    }

    // A folder of the share, which the share's user owns.
    fs::path ShareFolder(const std::string& name) const {
        const fs::path dir = server->ShareDir() / name;
        fs::create_directories(dir);
        const passwd* user = getpwnam(SambaServer::User);
        // The test runs as root, so a new folder would belong to root. The share's user needs to
        // own it, because creating, renaming and deleting files takes write permission on the
        // folder. ADD_FAILURE is used since ASSERT macros cannot return from a function that
        // yields a value.
        if (chown(dir.c_str(), user->pw_uid, user->pw_gid) != 0) ADD_FAILURE() << "chown " << dir;
        return dir;
    }
    fs::path Inbox() const { return installation->DriveC / "inbox"; }
    fs::path Outbox() const { return installation->DriveC / "outbox"; }
    fs::path WorkDir() const { return installation->DriveC / "temp" / "Task_1"; }

    static Names FileNames(const fs::path& dir) { return vektest::SortedFileNames(dir); }
    // A temporary copy shows in the folder: a copy into it is under way.
    static bool HasTemporary(const fs::path& dir) {
        for (const auto& name : FileNames(dir))
            if (name.find(".part-") != std::string::npos) return true;
        return false;
    }
    // A fresh installation whose task copies one sparse file of 1 GiB from the share's "in" folder to the outbox,
    // or from the inbox to the share's "out" folder, started; `watched` is where the copy's temporary shows.
    struct LargeCopy {
        fs::path in, out, watched;
    };
    LargeCopy StartLargeCopy(bool fromShare) {
        NewInstallation();
        LargeCopy copy{ShareFolder("in"), ShareFolder("out"), {}};
        const fs::path source = fromShare ? copy.in / "big.bin" : Inbox() / "big.bin";
        if (fromShare) {
            SetUpTask(WithAccount("\\\\127.0.0.1\\share\\in"), {"c:\\outbox", "", ""}, "", 0);
        } else {
            SetUpTask({"c:\\inbox", "", ""}, WithAccount("\\\\127.0.0.1\\share\\out"), "", 0);
        }
        WriteFile(source, "");
        fs::resize_file(source, std::uintmax_t{1} << 30);
        copy.watched = fromShare ? WorkDir() : copy.out;
        Start();
        return copy;
    }
    // Every line the service wrote: its log and the drivers' levelled lines.
    std::string AllLogText() const {
        return ReadFile(installation->LogFile()) + ReadFile(installation->Root / "levelled.log");
    }
    void ExpectNoPasswordLogged() const {
        const std::string text = AllLogText();
        EXPECT_EQ(text.find(SambaServer::Password), std::string::npos);
        EXPECT_EQ(text.find("wrong-pass"), std::string::npos);
    }

    // Members are destroyed in reverse order, so the installation goes before the server whose
    // share it uses. Keep this order.
    std::unique_ptr<SambaServer> server;
    std::unique_ptr<ServiceInstallation> installation;
};

TEST_F(ShareTask, TakesMatchingFilesFromAShareWithTheObjectsAccount) {
    const fs::path in = ShareFolder("in box");
    SetUpTask(WithAccount("\\\\127.0.0.1\\share\\in box"), {"c:\\outbox", "", ""},
              "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (43, 1, '.TXT;.csv');\n");
    // a b.txt has to match although the list says .TXT, so letter case must not count. The other
    // names try a leading dot, spaces and letters beyond ASCII.
    const Names names{"a b.txt", "Ünïcødé я.csv", ".hidden.txt"};
    for (const auto& name : names) WriteFile(in / name, "data of " + name);
    WriteFile(in / "skip.log", "stays");
    Start();
    ASSERT_TRUE(WaitForRuns(1)) << installation->Stderr();

    // FileNames returns sorted names, so the expected list is sorted by the same byte order:
    // .hidden.txt, a b.txt, then the name starting with Ü.
    Names sorted = names;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(FileNames(Outbox()), sorted);
    for (const auto& name : names) EXPECT_EQ(ReadFile(Outbox() / name), "data of " + name);
    EXPECT_EQ(FileNames(in), Names{"skip.log"});
    EXPECT_EQ(Task("source_status"), "1");
    EXPECT_EQ(Task("dest_status"), "1");
    ExpectNoPasswordLogged();
}

TEST_F(ShareTask, DeliversToAShareWithTheObjectsAccountAndArchivesLocally) {
    const fs::path out = ShareFolder("out");
    // The share is written with forward slashes here, while other tests use backslashes; both
    // forms have to reach the same folder.
    SetUpTask({"c:\\inbox", "", ""}, WithAccount("//127.0.0.1/share/out"),
              "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (44, 2, '1');\n");
    WriteFile(Inbox() / "a b.txt", "alpha");
    WriteFile(Inbox() / "Ünï я.txt", "beta");
    Start();
    ASSERT_TRUE(WaitForRuns(1)) << installation->Stderr();

    // The extra parentheses are needed: the preprocessor does not treat braces as grouping, so the
    // comma between the names would otherwise split the macro argument.
    EXPECT_EQ(FileNames(out), (Names{"a b.txt", "Ünï я.txt"}));
    EXPECT_EQ(ReadFile(out / "a b.txt"), "alpha");
    const Names archived = FileNames(WorkDir() / "Archive");
    ASSERT_EQ(archived.size(), 2u);
    // The extra row of this test puts a time stamp before the archived name, as in
    // 2024.01.31-09.05.07-a b.txt; tests without that row expect the plain name. With equal
    // stamps, a b.txt sorts before the name starting with Ü.
    EXPECT_TRUE(std::regex_match(archived[0], std::regex(R"(\d{4}\.\d\d\.\d\d-\d\d\.\d\d\.\d\d-a b\.txt)")))
        << archived[0];
    // The Archive folder lies inside the work folder, so this empty list relies on FileNames
    // leaving subfolders out.
    EXPECT_EQ(FileNames(WorkDir()), Names{});
    EXPECT_EQ(Task("source_status"), "1");
    EXPECT_EQ(Task("dest_status"), "1");
    ExpectNoPasswordLogged();
}

// Without an account or a credentials file a guest share is reached as smbclient -N reaches it: its files are
// taken and deleted, and files are delivered to it.
TEST_F(ShareTask, AGuestShareIsReadEmptiedAndWrittenAnonymously) {
    server.reset();
    server = std::make_unique<SambaServer>(true);
    server->Start();
    const auto guestFolder = [&](const std::string& name) {
        const fs::path dir = server->GuestDir() / name;
        fs::create_directories(dir);
        const passwd* user = getpwnam(SambaServer::User);
        if (chown(dir.c_str(), user->pw_uid, user->pw_gid) != 0) ADD_FAILURE() << "chown " << dir;
        return dir;
    };
    const fs::path in = guestFolder("in"), out = guestFolder("out");
    SetUpTask({"\\\\127.0.0.1\\guest\\in", "", ""}, {"//127.0.0.1/guest/out", "", ""});
    WriteFile(in / "a.txt", "alpha");
    WriteFile(in / "b.txt", "beta");
    Start();
    ASSERT_TRUE(WaitForRuns(1)) << installation->Stderr();

    EXPECT_EQ(FileNames(in), Names{});
    EXPECT_EQ(FileNames(out), (Names{"a.txt", "b.txt"}));
    EXPECT_EQ(ReadFile(out / "b.txt"), "beta");
    EXPECT_EQ(FileNames(WorkDir() / "Archive"), (Names{"a.txt", "b.txt"}));
    EXPECT_EQ(Task("source_status"), "1");
    EXPECT_EQ(Task("dest_status"), "1");
    const std::string log = AllLogText();
    EXPECT_EQ(log.find("[File Client] Error"), std::string::npos) << log;
}

// A delivery to a share whose name is taken by other bytes is refused and waits in the work folder; the share
// keeps the file and no temporary.
TEST_F(ShareTask, ADeliveryToANameTakenOnAShareIsRefused) {
    const fs::path out = ShareFolder("out");
    SetUpTask({"c:\\inbox", "", ""}, WithAccount("\\\\127.0.0.1\\share\\out"));
    WriteFile(Inbox() / "a.txt", "alpha");
    WriteFile(out / "a.txt", "other");
    Start();
    ASSERT_TRUE(WaitForRuns(1)) << installation->Stderr();
    EXPECT_EQ(installation->Stop(), 0);

    EXPECT_EQ(FileNames(out), Names{"a.txt"});
    EXPECT_EQ(ReadFile(out / "a.txt"), "other");
    EXPECT_EQ(FileNames(WorkDir()), Names{"a.txt"});
    EXPECT_EQ(FileNames(WorkDir() / "Archive"), Names{});
    EXPECT_EQ(Task("dest_status"), "2");
    EXPECT_NE(AllLogText().find(R"([File Client] File: "\\127.0.0.1\share\out\a.txt" already exists!)"),
              std::string::npos)
        << AllLogText();
}

// A share that refuses the account (or is not there) fails the side that reached it; nothing moves.
TEST_F(ShareTask, ARefusingShareFailsItsSideAndMovesNothing) {
    // sourceSide picks which object gets the share, and with it which status column must show the
    // failure; the other side is a local folder.
    struct Case {
        std::string name;
        bool sourceSide;
        Side share;
        std::string logged;  // the share and the reason, in the driver's error line
    };
    // The log is searched for this text as a substring, so the cases can stop where the server's
    // own wording begins to vary. A wrong password must add the logon reason; with no account, the
    // refusal alone is enough.
    const std::string refused = "\\\\127.0.0.1\\share: Permission denied";
    const std::vector<Case> cases = {
        {"source, wrong password", true, WithAccount("\\\\127.0.0.1\\share\\in", "wrong-pass"),
         refused + " (The attempted logon is invalid."},
        {"source, no account and no credentials file", true, {"\\\\127.0.0.1\\share\\in", "", ""}, refused},
        {"destination, wrong password", false, WithAccount("\\\\127.0.0.1\\share\\out", "wrong-pass"),
         refused + " (The attempted logon is invalid."},
        {"destination, no such share", false, WithAccount("\\\\127.0.0.1\\nosuch\\out"),
         "\\\\127.0.0.1\\nosuch: No such file or directory"},
    };
    const fs::path in = ShareFolder("in"), out = ShareFolder("out");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The log and the database must start empty for each case, or WaitForRuns(1) would be met
        // by the run of the case before.
        NewInstallation();
        WriteFile(in / "a.txt", "on the share");
        if (c.sourceSide) {
            SetUpTask(c.share, {"c:\\outbox", "", ""});
        } else {
            SetUpTask({"c:\\inbox", "", ""}, c.share);
            WriteFile(Inbox() / "b.txt", "local");
        }
        Start();
        ASSERT_TRUE(WaitForRuns(1)) << installation->Stderr();
        // Stopping first means that nothing changes while the folders and the log are examined. It
        // also shows that a refused share does not spoil the exit code.
        EXPECT_EQ(installation->Stop(), 0);

        EXPECT_EQ(Task(c.sourceSide ? "source_status" : "dest_status"), "2");
        EXPECT_EQ(FileNames(in), Names{"a.txt"});
        EXPECT_EQ(FileNames(out), Names{});
        EXPECT_EQ(FileNames(Outbox()), Names{});
        if (!c.sourceSide) {
            // The source side worked in these cases, so b.txt has already left the inbox. It waits
            // in the work folder because the delivery failed.
            EXPECT_EQ(FileNames(WorkDir()), Names{"b.txt"});
        }
        const std::string log = ReadFile(installation->Root / "levelled.log");
        EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        ExpectNoPasswordLogged();
    }
}

TEST_F(ShareTask, ObjectsWithoutAnAccountUseTheServicesCredentialsFile) {
    const fs::path in = ShareFolder("in"), out = ShareFolder("out");
    const fs::path credentials = installation->Root / "smb-credentials";
    WriteFile(credentials, std::string("username = ") + SambaServer::User + "\npassword = " + SambaServer::Password +
                               "\ndomain = VEKTEST\n");
    // With no user on either object, this file is the one place an account can come from, for
    // reading and for delivering.
    installation->SetEnvironment("VEK_SMB_CREDENTIALS", credentials.string());
    // From one share folder to another, through the local work folder.
    SetUpTask({"\\\\127.0.0.1\\share\\in", "", ""}, {"\\\\127.0.0.1\\share\\out", "", ""});
    WriteFile(in / "a.txt", "alpha");
    Start();
    ASSERT_TRUE(WaitForRuns(1)) << installation->Stderr();

    EXPECT_EQ(FileNames(out), Names{"a.txt"});
    EXPECT_EQ(ReadFile(out / "a.txt"), "alpha");
    EXPECT_EQ(FileNames(in), Names{});
    EXPECT_EQ(FileNames(WorkDir() / "Archive"), Names{"a.txt"});
    EXPECT_EQ(Task("source_status"), "1");
    EXPECT_EQ(Task("dest_status"), "1");
    ExpectNoPasswordLogged();
}

// smbd goes away while a file is on its way, in either direction, and comes back: the next runs deliver every
// file once, and no partial file is left under any name.
TEST_F(ShareTask, AServerThatGoesAwayMidCopyLosesNothing) {
    for (const bool fromShare : {true, false}) {
        SCOPED_TRACE(fromShare ? "share to local" : "local to share");
        NewInstallation();
        // For the local source, in is a folder that stays empty, so the later check that in is
        // empty holds in both passes.
        const fs::path in = ShareFolder(fromShare ? "in" : "unused"), out = ShareFolder("out");
        // 256 << 20 is 268,435,456 bytes, large enough for the poll below to catch the copy while
        // it is still under way.
        std::string big(256 << 20, 'x');
        // Marks the start of each 4096-byte block with the low byte of its number: offset 4096
        // gets 1, offset 8192 gets 2, and block 256 is back at 0. Neighbouring blocks that were
        // lost or swapped then show in the final comparison.
        for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
        if (fromShare) {
            SetUpTask(WithAccount("\\\\127.0.0.1\\share\\in"), {"c:\\outbox", "", ""}, "", 0);
            WriteFile(in / "big.bin", big);
            WriteFile(in / "small.txt", "small");
        } else {
            SetUpTask({"c:\\inbox", "", ""}, WithAccount("\\\\127.0.0.1\\share\\out"), "", 0);
            WriteFile(Inbox() / "big.bin", big);
            WriteFile(Inbox() / "small.txt", "small");
        }
        // The copy is under way once its temporary file shows in the target folder.
        const fs::path watched = fromShare ? WorkDir() : out;
        auto partial = [&] {
            for (const auto& name : FileNames(watched))
                if (name.find(".part-") != std::string::npos) return true;
            return false;
        };
        Start();
        ASSERT_TRUE(WaitUntil(partial, 60s));
        server->Stop();
        // The server is still down, so a further tick can only fail again and the status below
        // stays 2 however many runs have passed.
        ASSERT_TRUE(WaitForRuns(1, 60s)) << installation->Stderr();
        EXPECT_EQ(Task(fromShare ? "source_status" : "dest_status"), "2");
        const fs::path final = fromShare ? Outbox() : out;
        EXPECT_FALSE(fs::exists(final / "big.bin"));

        server->Start();
        // The exact list also rules out a leftover .part- name in the target. The empty source and
        // work folders show that the moves have finished, not just that the names have appeared.
        ASSERT_TRUE(WaitUntil([&] { return FileNames(final) == Names{"big.bin", "small.txt"} &&
                                           FileNames(in).empty() && FileNames(WorkDir()).empty(); },
                              60s))
            << installation->Stderr();
        // One more full run after everything has settled: a file delivered or archived twice would
        // show in the lists below.
        const int runs = Runs();
        ASSERT_TRUE(WaitForRuns(runs + 1));
        EXPECT_EQ(installation->Stop(), 0);
        EXPECT_EQ(FileNames(final), (Names{"big.bin", "small.txt"}));
        // Compared inside EXPECT_TRUE because EXPECT_EQ would print both strings, 256 MiB each, on
        // a mismatch.
        EXPECT_TRUE(ReadFile(final / "big.bin") == big);
        EXPECT_EQ(FileNames(WorkDir()), Names{});
        EXPECT_EQ(FileNames(Inbox()), Names{});
        EXPECT_EQ(FileNames(WorkDir() / "Archive"), (Names{"big.bin", "small.txt"}));
        fs::remove_all(out);
        fs::remove_all(in);
    }
}

// A stop in the middle of a large copy, to or from the share: the copy is broken off between two blocks, its
// temporary removed, and the service ends within 5 s; the file waits whole at its source for the next run.
TEST_F(ShareTask, AStopBreaksOffALargeCopyAndLeavesNoTemporary) {
    for (const bool fromShare : {true, false}) {
        SCOPED_TRACE(fromShare ? "share to local" : "local to share");
        const LargeCopy copy = StartLargeCopy(fromShare);
        const fs::path &in = copy.in, &out = copy.out, &watched = copy.watched;
        ASSERT_TRUE(WaitUntil([&] { return HasTemporary(watched); }, 60s));
        EXPECT_EQ(installation->Stop(SIGTERM, 5s), 0) << installation->Stderr();
        EXPECT_FALSE(HasTemporary(watched));
        if (fromShare) {
            EXPECT_EQ(FileNames(in), Names{"big.bin"});
            EXPECT_EQ(FileNames(WorkDir()), Names{});
            EXPECT_EQ(FileNames(Outbox()), Names{});
        } else {
            EXPECT_EQ(FileNames(out), Names{});
            EXPECT_EQ(FileNames(WorkDir()), Names{"big.bin"});
        }
        fs::remove_all(in);
        fs::remove_all(out);
    }
}

// A server that stops answering in the middle of a copy: the request times out, the copy is dropped, no further
// request goes out, and the service still ends within 5 s of SIGTERM. A temporary the frozen server keeps is
// removed by the next delivery.
TEST_F(ShareTask, AServerThatStopsAnsweringDoesNotHoldTheStop) {
    for (const bool fromShare : {true, false}) {
        SCOPED_TRACE(fromShare ? "share to local" : "local to share");
        // Large enough that the copy is still under way when a busy machine lets the test look again.
        const LargeCopy copy = StartLargeCopy(fromShare);
        const fs::path &in = copy.in, &out = copy.out, &watched = copy.watched;
        ASSERT_TRUE(WaitUntil([&] { return HasTemporary(watched); }, 60s, 1ms));
        server->Freeze(true);
        if (!HasTemporary(watched)) {
            server->Freeze(false);
            FAIL() << "the copy ended before the server stopped answering";
        }
        EXPECT_EQ(installation->Stop(SIGTERM, 5s), 0) << installation->Stderr();
        server->Freeze(false);
        if (fromShare) {
            EXPECT_EQ(FileNames(WorkDir()), Names{});
            EXPECT_EQ(FileNames(Outbox()), Names{});
            EXPECT_EQ(FileNames(in), Names{"big.bin"});
        } else {
            EXPECT_FALSE(fs::exists(out / "big.bin"));
            EXPECT_EQ(FileNames(WorkDir()), Names{"big.bin"});
            // The next run delivers the file and takes the temporary away.
            installation->Start();
            // Delivered and archived: a stop between the two would leave the archive to the run after.
            ASSERT_TRUE(WaitUntil([&] { return FileNames(out) == Names{"big.bin"} && FileNames(WorkDir()).empty(); },
                                  60s))
                << installation->Stderr();
            EXPECT_EQ(installation->Stop(), 0);
            EXPECT_EQ(FileNames(WorkDir()), Names{});
        }
        fs::remove_all(in);
        fs::remove_all(out);
    }
}

}  // namespace

namespace {

// The service is killed at a chosen call of a run over a few hundred files between a share and a local folder
// (or two shares), or at a random moment of it, then started again: every file arrives once and whole, and no
// temporary copy stays behind on either side.
struct ShareKill {
    const char* name;
    bool fromShare, toShare;
    // The kill: at this kind's call of the file layer, after `passes` calls of it for each file and half of the
    // next; a random moment when kind is null.
    const char* kind;
    int passes;
};

void PrintTo(const ShareKill& kill, std::ostream* out) { *out << kill.name; }

class ShareTaskKilled : public ShareTask, public ::testing::WithParamInterface<ShareKill> {
protected:
    static constexpr int kFiles = 300;
    static std::string Name(int i) {
        std::string digits = std::to_string(i);
        return "f" + std::string(5 - digits.size(), '0') + digits + ".txt";
    }
    static std::string Content(int i) {
        std::string text;
        while (text.size() < 100 + static_cast<std::size_t>(i * 37 % 2000)) text += "file " + std::to_string(i) + "\n";
        return text;
    }
    static int Count(const fs::path& dir, bool temporary) { return CountFiles(dir, temporary); }
};

TEST_P(ShareTaskKilled, EveryFileArrivesOnceWholeAndNoTemporaryStays) {
    const ShareKill& kill = GetParam();
    const fs::path source = kill.fromShare ? ShareFolder("in") : Inbox();
    const fs::path dest = kill.toShare ? ShareFolder("out") : Outbox();
    const fs::path archive = WorkDir() / "Archive";
    SetUpTask(kill.fromShare ? WithAccount(SambaServer::Unc("in")) : Side{"c:\\inbox", "", ""},
              kill.toShare ? WithAccount(SambaServer::Unc("out")) : Side{"c:\\outbox", "", ""}, "", 0);
    for (int i = 0; i < kFiles; ++i) WriteFile(source / Name(i), Content(i));
    auto done = [&] {
        return Count(source, false) == 0 && FileNames(WorkDir()).empty() && Count(dest, false) == kFiles &&
               Count(archive, false) == kFiles;
    };
    if (kill.kind) {
        installation->SetEnvironment("VEK_FAULT_KILL", std::string(kill.kind) + ":" +
                                                           std::to_string(kill.passes * kFiles + kFiles / 2));
        Start();
        ASSERT_TRUE(WaitForKill(*installation, 60s)) << installation->Stderr();
        ASSERT_FALSE(done());
        NoKills(*installation);
    } else {
        Start();
        KillAtRandom(*installation, 200ms, 5s, 18);
    }

    installation->Start();
    ASSERT_TRUE(
        installation->WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout, 2));
    ASSERT_TRUE(WaitUntil(done, 120s)) << "source " << Count(source, false) << ", work folder "
                                       << FileNames(WorkDir()).size() << ", destination " << Count(dest, false)
                                       << ", archive " << Count(archive, false) << "\n"
                                       << installation->Stderr();
    ASSERT_TRUE(WaitUntil([&] { return Task("dest_status") == "1" && Task("source_status") == "1"; }, 30s));
    EXPECT_EQ(installation->Stop(), 0);
    // No run stopped at what the killed one left.
    EXPECT_EQ(installation->CountLog("Error while processing the task."), 0);
    for (int i = 0; i < kFiles; ++i) {
        ASSERT_EQ(ReadFile(dest / Name(i)), Content(i)) << Name(i);
        ASSERT_EQ(ReadFile(archive / Name(i)), Content(i)) << Name(i);
    }
    for (const fs::path& dir : {source, WorkDir(), dest, archive}) EXPECT_EQ(Count(dir, true), 0) << dir;
}

// Calls of each kind, per file: a move from a local folder into the work folder is one rename; a copy from a
// share into it is one rename and then one delete on the share; a delivery is one rename of the copy and then
// one of the archive move.
INSTANTIATE_TEST_SUITE_P(
    AtSeveralPoints, ShareTaskKilled,
    ::testing::Values(ShareKill{"ToAShareBeforeTheCopiesTakeTheirNames", false, true, "rename", 1},
                      ShareKill{"ToAShareBeforeTheArchive", false, true, "rename", 2},
                      ShareKill{"ToAShareAtRandom", false, true, nullptr, 0},
                      ShareKill{"FromAShareBeforeTheCopiesTakeTheirNames", true, false, "rename", 0},
                      ShareKill{"FromAShareBeforeTheSourcesAreDeleted", true, false, "delete", 0},
                      ShareKill{"FromAShareAtRandom", true, false, nullptr, 0},
                      ShareKill{"ShareToShareBeforeTheSourcesAreDeleted", true, true, "delete", 0},
                      ShareKill{"ShareToShareBeforeTheArchive", true, true, "rename", 2},
                      ShareKill{"ShareToShareAtRandom", true, true, nullptr, 0}),
    [](const ::testing::TestParamInfo<ShareKill>& info) { return std::string(info.param.name); });

}  // namespace
