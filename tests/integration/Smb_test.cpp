// The file routines on a real Samba share: both directions, the credentials a thread presents, and refusals.
#include <gtest/gtest.h>
#include <pwd.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/fs/Files.h"
#include "platform/fs/Smb.h"
#include "platform/svc/Logon.h"
#include "platform/text/Exception.h"
#include "tests/support/Children.h"
#include "tests/support/SambaServer.h"
#include "tests/support/WaitUntil.h"

using namespace vektest;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Reads in binary so that comparisons are byte for byte. A file that cannot be opened gives the
// same empty string as an empty file, so the tests check absence with fs::exists or Names instead.
std::string Read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
// Creates the file or cuts an existing one to nothing first. It goes straight to the disk, also
// for the share's folder, so neither vek's file routines nor the faults set on them take part in
// preparing a test.
void Write(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Sorted because directory_iterator gives no fixed order. Hidden names, subfolders and temporary
// copies are all included, so comparing the result with an exact list also shows that nothing else
// was left in the folder.
std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// A temporary copy in the folder has its first bytes.
bool HasPartialCopy(const fs::path& dir) {
    // A temporary can be renamed or removed between the listing and the size query. file_size then
    // sets the error and returns the largest value, which is greater than 0, so the size alone
    // would report a copy that is gone.
    std::error_code error;
    for (const std::string& name : Names(dir))
        if (vek::IsTemporaryCopyName(name) && fs::file_size(dir / name, error) > 0 && !error) return true;
    return false;
}

// Each test gets its own server and an empty local folder under the server's root, and its thread
// is already logged on with the account the share accepts. Tests that need other credentials
// replace that logon themselves.
class ShareFiles : public ::testing::Test {
protected:
    void SetUp() override {
        if (!SambaServer::EnterPrivateNetwork()) GTEST_SKIP() << "needs root (network namespace, smbd)";
        server = std::make_unique<SambaServer>();
        server->Start();
        local = server->Root() / "local";
        fs::create_directories(local);
        LogOn(SambaServer::User, SambaServer::Password);
    }
    // Runs after a skipped SetUp too, when server is still null, so it must not use the server.
    // The logon and the environment variable belong to the thread and the process, not to the
    // fixture, and would carry over into the next test.
    void TearDown() override {
        vek::RevertToSelf();
        vek::smb::ForgetConnections();
        unsetenv("VEK_SMB_CREDENTIALS");
    }
    // The thread presents this account on shares from now on, as a folder object's run does.
    void LogOn(const std::string& user, const std::string& password) {
        vek::THandle token;
        // A logon of the NEW_CREDENTIALS type does not check the password; a wrong one passes here
        // and is refused only when a share is reached. The refused account test depends on that. A
        // failing ASSERT leaves only LogOn, not the test that called it.
        ASSERT_TRUE(vek::LogonUserA(user, "VEKTEST", password, vek::LOGON32_LOGON_NEW_CREDENTIALS,
                                    vek::LOGON32_PROVIDER_DEFAULT, token));
        ASSERT_TRUE(vek::ImpersonateLoggedOnUser(token));
    }
    fs::path Shared(const std::string& name) const { return server->ShareDir() / name; }

    std::unique_ptr<SambaServer> server;
    fs::path local;
};

TEST_F(ShareFiles, CopiesBothWaysWithoutReplacingAndListsRegularFilesOnly) {
    // Names that a URL would misread, and letters beyond ASCII.
    for (const std::string name : {"a b.txt", "Ünïcødé я.csv", "100% sure;#.txt", ".hidden"}) {
        SCOPED_TRACE(name);
        Write(local / name, "data of " + name);
        ASSERT_TRUE(vek::CopyFileNoReplace((local / name).string(), SambaServer::Unc(name))) << vek::LastFileErrorText();
        EXPECT_EQ(Read(Shared(name)), "data of " + name);
        EXPECT_TRUE(vek::FileExists(SambaServer::Unc(name)));
        // Back into a local folder, through the slash form of the path.
        const std::string slashed = "//127.0.0.1/share/" + name;
        ASSERT_TRUE(vek::CopyFileNoReplace(slashed, (local / ("back-" + name)).string())) << vek::LastFileErrorText();
        EXPECT_EQ(Read(local / ("back-" + name)), "data of " + name);
    }
    fs::create_directories(Shared("sub"));
    // The list is compared as returned, without sorting it here, so its order counts: by bytes,
    // '.' (0x2E), '1' (0x31), 'a' (0x61), then the first byte of 'Ü' (0xC3). The folder sub must
    // be missing from it.
    EXPECT_EQ(vek::ListFolderFiles(SambaServer::Unc()),
              (std::vector<std::string>{".hidden", "100% sure;#.txt", "a b.txt", "Ünïcødé я.csv"}));
    EXPECT_TRUE(vek::DirectoryExists(SambaServer::Unc("sub")));
    EXPECT_FALSE(vek::FileExists(SambaServer::Unc("sub")));
    // A missing folder lists as empty without an exception, whereas a share that refuses the
    // account makes the same call throw.
    EXPECT_TRUE(vek::ListFolderFiles(SambaServer::Unc("missing")).empty());

    // A taken name is never replaced, in either direction, and no temporary stays behind.
    Write(local / "a b.txt", "other");
    EXPECT_FALSE(vek::CopyFileNoReplace((local / "a b.txt").string(), SambaServer::Unc("a b.txt")));
    EXPECT_TRUE(vek::LastFileErrorIs(EEXIST));
    EXPECT_EQ(Read(Shared("a b.txt")), "data of a b.txt");
    EXPECT_FALSE(vek::CopyFileNoReplace(SambaServer::Unc("a b.txt"), (local / "a b.txt").string()));
    EXPECT_EQ(Read(local / "a b.txt"), "other");
    // The four copied files and the folder sub; a sixth name would be a temporary left by the
    // refused copy.
    EXPECT_EQ(Names(server->ShareDir()).size(), 5u);
}

// A name of up to 255 bytes goes both ways, although a temporary name beside it would be longer.
TEST_F(ShareFiles, LongNamesGoBothWays) {
    // 250 + 4 = 254 bytes, and the batch below adds an "x" to reach 255, the longest name a usual
    // Linux file system takes. Any suffix of two or more bytes for a temporary would already be
    // too long.
    const std::string name = std::string(250, 'n') + ".txt";
    Write(local / name, "long");
    ASSERT_TRUE(vek::CopyFileNoReplace((local / name).string(), SambaServer::Unc(name))) << vek::LastFileErrorText();
    EXPECT_EQ(Read(Shared(name)), "long");
    fs::create_directories(local / "back");
    ASSERT_TRUE(vek::CopyFileNoReplace(SambaServer::Unc(name), (local / "back" / name).string()))
        << vek::LastFileErrorText();
    EXPECT_EQ(Read(local / "back" / name), "long");
    vek::TCopyBatch batch;
    ASSERT_TRUE(batch.Add(SambaServer::Unc(name), (local / "back" / (name + "x")).string())) << vek::LastFileErrorText();
    // Commit returns how many of the added files were copied, here the one from Add. The share
    // must still hold its source afterwards, since a batch copies and does not move.
    EXPECT_EQ(batch.Commit(), 1u) << vek::LastFileErrorText();
    EXPECT_EQ(Names(local / "back"), (std::vector<std::string>{name, name + "x"}));
    EXPECT_EQ(Names(server->ShareDir()), std::vector<std::string>{name});
}

TEST_F(ShareFiles, MovesReplacingDeletesAndMakesFolderPaths) {
    // One call makes all three levels, with a space in a name and a backslash at the end. The call
    // after it shows that a folder which already exists counts as success.
    ASSERT_TRUE(vek::ForceDirectories(SambaServer::Unc("x\\y z\\Archive\\"))) << vek::LastFileErrorText();
    EXPECT_TRUE(fs::is_directory(Shared("x/y z/Archive")));
    EXPECT_TRUE(vek::ForceDirectories(SambaServer::Unc("x")));

    Write(Shared("x/a.txt"), "new");
    Write(Shared("x/y z/Archive/a.txt"), "old");
    // On one share: a rename that replaces.
    ASSERT_TRUE(vek::MoveFileReplace(SambaServer::Unc("x\\a.txt"), SambaServer::Unc("x\\y z\\Archive\\a.txt")))
        << vek::LastFileErrorText();
    EXPECT_FALSE(fs::exists(Shared("x/a.txt")));
    EXPECT_EQ(Read(Shared("x/y z/Archive/a.txt")), "new");
    // Between the share and a local folder: a copy and a delete, replacing there too.
    Write(local / "b.txt", "old local");
    ASSERT_TRUE(vek::MoveFileReplace(SambaServer::Unc("x\\y z\\Archive\\a.txt"), (local / "b.txt").string()));
    EXPECT_EQ(Read(local / "b.txt"), "new");
    EXPECT_FALSE(fs::exists(Shared("x/y z/Archive/a.txt")));
    ASSERT_TRUE(vek::MoveFileReplace((local / "b.txt").string(), SambaServer::Unc("x\\b.txt")));
    EXPECT_EQ(Read(Shared("x/b.txt")), "new");
    EXPECT_FALSE(fs::exists(local / "b.txt"));

    // A folder is no file to delete, empty or not.
    fs::create_directories(Shared("x/empty"));
    for (const std::string folder : {"x\\y z", "x\\empty"}) {
        EXPECT_FALSE(vek::DeleteFile(SambaServer::Unc(folder)));
        // Turns the share's form into a local path by replacing the character at index 1: "x\y z"
        // becomes "x" + "/" + "y z". This works only while the parent folder's name is a single
        // letter.
        EXPECT_TRUE(fs::is_directory(Shared(folder.substr(0, 1) + "/" + folder.substr(2))));
    }
    EXPECT_TRUE(vek::DeleteFile(SambaServer::Unc("x\\b.txt")));
    EXPECT_FALSE(fs::exists(Shared("x/b.txt")));
    // Deleting the same name twice fails the second time with ENOENT, so a caller can tell a file
    // that is already gone from one that could not be deleted.
    EXPECT_FALSE(vek::DeleteFile(SambaServer::Unc("x\\b.txt")));
    EXPECT_TRUE(vek::LastFileErrorIs(ENOENT));
}

TEST_F(ShareFiles, ALargeFileArrivesWhole) {
    std::string data(9 << 20, '\0');
    // Neighbouring bytes differ: the first three are 0, 247 (7919 >> 5) and 238 (494 - 256). A
    // byte lost or added on the way shifts all that follow, and the comparison fails.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7919 >> 5);
    Write(local / "big.bin", data);
    ASSERT_TRUE(vek::CopyFileNoReplace((local / "big.bin").string(), SambaServer::Unc("big.bin")));
    ASSERT_TRUE(vek::CopyFileNoReplace(SambaServer::Unc("big.bin"), (local / "big2.bin").string()));
    // EXPECT_TRUE on the comparison instead of EXPECT_EQ, which would print both 9 MiB strings on
    // a failure.
    EXPECT_TRUE(Read(local / "big2.bin") == data);
}

// What a run cut short leaves is told by its bytes, on a share as in a local folder.
TEST_F(ShareFiles, SameFileContentComparesEveryByteOnEitherSide) {
    std::string big(5 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7919 >> 5);
    std::string changed = big;
    // Flips one bit of the last byte and keeps the size, so only a comparison that reads to the
    // very end sees the difference.
    changed.back() ^= 1;
    Write(Shared("big"), big);
    Write(Shared("big2"), big);
    Write(local / "big", big);
    Write(local / "changed", changed);
    Write(Shared("short"), big.substr(1));
    Write(Shared("empty"), "");
    Write(local / "empty", "");
    fs::create_directories(Shared("folder"));
    struct Case {
        std::string a, b;
        bool same;
    };
    // The pairs mix share and local paths in both orders. Two empty files are the same, a missing
    // file is the same as nothing, and a folder is not the same even as itself, because only files
    // have content to compare.
    const std::vector<Case> cases = {
        {SambaServer::Unc("big"), SambaServer::Unc("big2"), true},
        {SambaServer::Unc("big"), (local / "big").string(), true},
        {(local / "big").string(), SambaServer::Unc("big"), true},
        {SambaServer::Unc("empty"), (local / "empty").string(), true},
        {SambaServer::Unc("big"), (local / "changed").string(), false},
        {SambaServer::Unc("short"), (local / "big").string(), false},
        {SambaServer::Unc("big"), SambaServer::Unc("missing"), false},
        {SambaServer::Unc("folder"), SambaServer::Unc("folder"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.a + " and " + c.b);
        EXPECT_EQ(vek::SameFileContent(c.a, c.b), c.same);
    }
}

// A copy that fails at any step, in either direction, leaves the source and nothing else: no target, no
// temporary file.
TEST_F(ShareFiles, ACopyThatFailsOnTheWayLeavesOnlyTheSource) {
    Write(local / "a.txt", "alpha");
    Write(Shared("b.txt"), "beta");
    for (const vek::TFileCall call : {vek::fcCreate, vek::fcWrite, vek::fcRename}) {
        for (const bool toShare : {true, false}) {
            SCOPED_TRACE(std::to_string(call) + (toShare ? " to the share" : " from the share"));
            vek::FileFaults.FailNth(call, 1);
            if (toShare) {
                EXPECT_FALSE(vek::CopyFileNoReplace((local / "a.txt").string(), SambaServer::Unc("c.txt")));
            } else {
                EXPECT_FALSE(vek::CopyFileNoReplace(SambaServer::Unc("b.txt"), (local / "c.txt").string()));
            }
            // The failed call was reached and was not tried again. The count has to be read before
            // Reset, which also disarms the fault for the next round.
            EXPECT_EQ(vek::FileFaults.Calls(call), 1);
            vek::FileFaults.Reset();
            EXPECT_EQ(Names(local), std::vector<std::string>{"a.txt"});
            EXPECT_EQ(Names(server->ShareDir()), std::vector<std::string>{"b.txt"});
        }
    }
    // A move between the share and a local folder whose delete fails keeps the source; the copy stands.
    vek::FileFaults.FailNth(vek::fcDelete, 1);
    // The move reports failure although the target is complete: the copy comes before the delete,
    // so a failure between them leaves the file on both sides and never on neither.
    EXPECT_FALSE(vek::MoveFileReplace(SambaServer::Unc("b.txt"), (local / "b.txt").string()));
    vek::FileFaults.Reset();
    EXPECT_EQ(Read(Shared("b.txt")), "beta");
    EXPECT_EQ(Read(local / "b.txt"), "beta");
}

// A process that copies for us and dies in the middle fails that copy, in either direction: nothing of it stays
// and the source is whole; the next copy has fresh ones.
TEST_F(ShareFiles, AWorkerThatDiesMidCopyFailsItAndLeavesOnlyTheSource) {
    std::string big(256 << 20, '\0');
    // Marks the start of each 4096-byte block with the low byte of its number: offset 8192 holds
    // 2, and offset 1 MiB, block 256, holds 0 again. The size keeps the copy running long enough
    // to be caught midway.
    for (std::size_t i = 0; i < big.size(); i += 4096) big[i] = static_cast<char>(i >> 12);
    Write(local / "big.bin", big);
    Write(Shared("big.bin"), big);
    fs::create_directories(local / "in");
    fs::create_directories(Shared("out"));
    const passwd* user = getpwnam(SambaServer::User);
    // The test's own process made the folder, so the account that the copies log on with must be
    // given it before it can create files there.
    ASSERT_TRUE(user && chown(Shared("out").c_str(), user->pw_uid, user->pw_gid) == 0);
    for (const bool toShare : {true, false}) {
        SCOPED_TRACE(toShare ? "to the share" : "from the share");
        const fs::path watched = toShare ? Shared("out") : local / "in";
        bool copied = true;
        std::thread copy([&] {
            // The logon made in SetUp belongs to the main thread; this one has to present the
            // account itself.
            LogOn(SambaServer::User, SambaServer::Password);
            copied = toShare ? vek::CopyFileNoReplace((local / "big.bin").string(), SambaServer::Unc("out\\big.bin"))
                             : vek::CopyFileNoReplace(SambaServer::Unc("big.bin"), (local / "in" / "big.bin").string());
        });
        // Kept in a variable and asserted only after the join: an ASSERT that returned here would
        // destroy a thread still running, which ends the whole process.
        const bool underWay = WaitUntil([&] { return HasPartialCopy(watched); }, 30s, 1ms);
        // With the server frozen the copy cannot finish while its workers are being found and
        // killed.
        server->Freeze(true);
        const std::vector<pid_t> workers = ChildrenWith(getpid(), "--vek-share-worker");
        for (const pid_t pid : workers) {
            // The account reached them through their socket, not where others may read it.
            for (const char* seen : {"cmdline", "environ"})
                EXPECT_EQ(Read(fs::path("/proc") / std::to_string(pid) / seen).find(SambaServer::Password),
                          std::string::npos);
            // SIGKILL cannot be caught, so the worker has no chance to tidy up; removing the
            // temporary is left to the process that asked for the copy.
            kill(pid, SIGKILL);
        }
        // Thawed before the join, because the folder must be empty once the copy has returned, and
        // on the share that takes a server that answers. The thread writes copied, which is read
        // only after the join.
        server->Freeze(false);
        copy.join();
        ASSERT_TRUE(underWay);
        EXPECT_FALSE(workers.empty());
        EXPECT_FALSE(copied);
        EXPECT_EQ(Names(watched), std::vector<std::string>{});
    }
    EXPECT_TRUE(Read(local / "big.bin") == big);
    EXPECT_TRUE(Read(Shared("big.bin")) == big);
    ASSERT_TRUE(vek::CopyFileNoReplace((local / "big.bin").string(), SambaServer::Unc("out\\big.bin")))
        << vek::LastFileErrorText();
    EXPECT_TRUE(Read(Shared("out/big.bin")) == big);
}

// Which credentials reach the share: the account of the impersonated token, else the service's own file.
TEST_F(ShareFiles, ARefusedAccountFailsWithTheShareAndTheServersReasonAndNoPassword) {
    Write(Shared("a.txt"), "a");
    struct Case {
        std::string name;
        std::function<void()> credentials;
        bool reaches;
    };
    const fs::path file = server->Root() / "credentials";
    // The order matters, as each case starts from the credentials the last one left. The wrong
    // password in the file relies on the logon dropped and the variable set just before it, and it
    // follows a successful access, so neither the old file content nor the open connection may be
    // used again.
    const std::vector<Case> cases = {
        {"wrong password", [&] { LogOn(SambaServer::User, "wrong-pass"); }, false},
        {"right password", [&] { LogOn(SambaServer::User, SambaServer::Password); }, true},
        {"anonymous", [&] { vek::RevertToSelf(); }, false},
        {"own credentials file",
         [&] {
             vek::RevertToSelf();
             Write(file, std::string("username = ") + SambaServer::User + "\npassword = " + SambaServer::Password +
                             "\ndomain = VEKTEST\n");
             setenv("VEK_SMB_CREDENTIALS", file.c_str(), 1);
         },
         true},
        {"own credentials file, wrong password",
         [&] {
             Write(file, std::string("username = ") + SambaServer::User + "\npassword = wrong-pass\n");
         },
         false},
        {"missing credentials file", [&] { setenv("VEK_SMB_CREDENTIALS", "/nonexistent/creds", 1); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.credentials();
        EXPECT_EQ(vek::FileExists(SambaServer::Unc("a.txt")), c.reaches);
        if (c.reaches) continue;
        // Taken right after the failed access, since the file calls further down set a reason of
        // their own.
        const std::string reason = vek::LastFileErrorText();
        EXPECT_EQ(reason.find("wrong-pass"), std::string::npos) << reason;
        EXPECT_EQ(reason.find(SambaServer::Password), std::string::npos) << reason;
        if (c.name != "missing credentials file") {
            // rfind with position 0 matches only at the start, so the text must begin with the
            // share's name and the error.
            EXPECT_EQ(reason.rfind("\\\\127.0.0.1\\share: Permission denied", 0), 0u) << reason;
            if (c.name != "anonymous") {
                EXPECT_NE(reason.find("The attempted logon is invalid"), std::string::npos) << reason;
            }
        } else {
            EXPECT_NE(reason.find("/nonexistent/creds"), std::string::npos) << reason;
        }
        // Listing throws where the other calls return false: an empty list would look like a
        // folder with no files in it.
        EXPECT_THROW(vek::ListFolderFiles(SambaServer::Unc()), vek::EFOpenError);
        EXPECT_FALSE(vek::CopyFileNoReplace(SambaServer::Unc("a.txt"), (local / "a.txt").string()));
        EXPECT_FALSE(fs::exists(local / "a.txt"));
        EXPECT_EQ(Names(local), std::vector<std::string>{});
    }
}

// The failure has to name the share even when no server is there to give a reason. Only the start
// of the text is checked, since what follows depends on how the connection failed.
TEST_F(ShareFiles, AnUnreachableServerFailsNamingTheShare) {
    server->Stop();
    EXPECT_FALSE(vek::DirectoryExists(SambaServer::Unc()));
    EXPECT_EQ(vek::LastFileErrorText().rfind("\\\\127.0.0.1\\share: ", 0), 0u) << vek::LastFileErrorText();
    Write(local / "a.txt", "a");
    EXPECT_FALSE(vek::CopyFileNoReplace((local / "a.txt").string(), SambaServer::Unc("a.txt")));
    EXPECT_EQ(Read(local / "a.txt"), "a");
    // Back again: the next access connects anew.
    server->Start();
    // The test does not call vek::smb::ForgetConnections in between, so the file routines
    // themselves must get over the connection lost with the old server.
    EXPECT_TRUE(vek::CopyFileNoReplace((local / "a.txt").string(), SambaServer::Unc("a.txt")))
        << vek::LastFileErrorText();
}

}  // namespace
