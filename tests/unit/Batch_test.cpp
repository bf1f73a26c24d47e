/*
 * Runs small batch texts through RunBatch and batch files through ShellExecuteA, then checks the
 * echoed text, the exit code and the files left behind. The fixture makes a temporary folder the
 * current directory, so relative names in a batch and the paths under dir_ mean the same files.
 */
#include "platform/svc/Batch.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened also gives an empty text, so a test that must tell missing from
// empty asks for the file's existence as well.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs each test in a folder of its own, since batch lines work in the current directory.
class BatchFixture : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        fs::current_path(dir_);
    }
    void TearDown() override { fs::current_path(previous_); }
    vektest::TempDir temp_;
    // Must stay declared after temp_, because members are initialised in the order of their
    // declaration and this one reads temp_.
    fs::path dir_ = temp_.path();
    fs::path previous_;
};

TEST_F(BatchFixture, EchoOffEchoAndRedirectedProgram) {
    std::ostringstream out;
    int rc = vek::RunBatch("@echo off\r\necho Getting information...\r\nprintf \"a b\" >out.txt\r\necho Done.\r\n", out);
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(out.str(), "Getting information...\nDone.\n");
    EXPECT_EQ(ReadAll(dir_ / "out.txt"), "a b");
}

TEST_F(BatchFixture, EchoOnShowsEachLineAndAppendAdds) {
    std::ostringstream out;
    vek::RunBatch("printf x >>o.txt\nprintf y>>o.txt\n", out);
    EXPECT_EQ(ReadAll(dir_ / "o.txt"), "xy");
    // The echoed line follows a prompt that ends in ">", and what stands before that depends on
    // the folder, so the test searches instead of comparing the whole output.
    EXPECT_NE(out.str().find(">printf x >>o.txt\n"), std::string::npos);
}

TEST_F(BatchFixture, UnknownProgramLeavesAnEmptyOutputFile) {
    std::ostringstream out;
    // 9009 is the code the Windows command interpreter gives for an unknown command. The
    // redirection takes effect all the same.
    EXPECT_EQ(vek::RunBatch("@echo off\nno-such-program-vek qc X >conf.set\n", out), 9009);
    EXPECT_TRUE(fs::exists(dir_ / "conf.set"));
    EXPECT_EQ(fs::file_size(dir_ / "conf.set"), 0u);
}

TEST_F(BatchFixture, ExitCodeOfTheLastProgram) {
    std::ostringstream out;
    EXPECT_EQ(vek::RunBatch("@echo off\nsh -c \"exit 3\"\n", out), 3);
}

TEST_F(BatchFixture, ProgramsGetTheDefaultBrokenPipeSignalThoughTheServiceIgnoresIt) {
    auto previous = ::signal(SIGPIPE, SIG_IGN);
    std::ostringstream out;
    EXPECT_EQ(vek::RunBatch("@echo off\ngrep SigIgn /proc/self/status >ignored.txt\n", out), 0);
    ::signal(SIGPIPE, previous);
    const std::string line = ReadAll(dir_ / "ignored.txt");
    ASSERT_EQ(line.rfind("SigIgn:", 0), 0u) << line;
    const unsigned long long ignored = std::stoull(line.substr(7), nullptr, 16);
    // Signal n is bit n-1 of the hexadecimal mask: SIGPIPE is 13 on Linux, so the bit tested is
    // 0x1000. An ignored signal stays ignored across exec unless it is reset first.
    EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u) << line;
}

TEST_F(BatchFixture, ShellOpenRunsWithoutWaiting) {
    // The batch ends only once "go" exists (or after half a minute): a start that waited would find "flag".
    std::ofstream(dir_ / "slow.bat")
        << "@echo off\r\nsh -c \"i=0; while [ ! -e go ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\"\r\n"
           "printf done >flag\r\n";
    // By the convention of ShellExecute a result above 32 means success, and lower values are
    // error codes.
    EXPECT_GT(vek::ShellExecuteA("open", "slow.bat"), 32);
    EXPECT_FALSE(fs::exists(dir_ / "flag"));
    std::ofstream(dir_ / "go") << "";
    // The batch goes on once "go" exists; waiting for its end makes sure that "flag" is written
    // before it is read.
    vek::WaitForBatches();
    EXPECT_EQ(ReadAll(dir_ / "flag"), "done");
}

TEST_F(BatchFixture, ShellOpenOfAMissingOrUnknownFileFails) {
    EXPECT_EQ(vek::ShellExecuteA("open", "missing.bat"), vek::SE_ERR_FNF);
    std::ofstream(dir_ / "notes.txt") << "x";
    EXPECT_EQ(vek::ShellExecuteA("open", "notes.txt"), vek::SE_ERR_NOASSOC);
}

}  // namespace
