/*
 * Drives TVEKService in-process through its start-up steps, its options file and its log. The
 * tests call the timer handlers directly instead of waiting for the loop, so each one checks a
 * single step: Heart writes and runs a batch file, and tmReadConf then reads what that batch left
 * in the working directory. A step is judged by its log messages, by which timers are on
 * afterwards, and by the global options and notifier. Those globals and the working directory
 * belong to the whole process, so the fixture sets them before each test.
 */
#include "scheduler/VEKServMain.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/svc/Batch.h"
#include "platform/text/DateTime.h"
#include "scheduler/dmATAM.h"
#include "service/VEKPelSQL.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

// A file that cannot be opened reads as an empty string, so Messages() gives an empty list when
// nothing was logged. Binary mode keeps the \r\n line ends that the checks compare.
std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The temporary stream closes at the end of the statement, so the text is on disk before the next
// one runs.
void WriteAll(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// A service module with its log on a drive of its own, working in a folder of its own.
class ServiceModuleFixture : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(work_ / "drive-c");
        fs::create_directories(work_ / "cwd");
        previousDir_ = fs::current_path();
        // The batch file and its output are looked for under cwd, so the process has to stand
        // there before a step runs.
        fs::current_path(work_ / "cwd");
        saved_ = vek::FormatSettings();
        AppToAppMsg = &notifier_;
        // Starting from zero shows whether LoadOptions set these; the unreadable-file test relies
        // on the zeros staying.
        OptAttempts = OptNoSvcTmr = 0;
        OptNoService = false;
    }
    // work_ and notifier_ die with the fixture, so the process leaves the folder and the global
    // pointer is cleared first.
    void TearDown() override {
        fs::current_path(previousDir_);
        vek::FormatSettings() = saved_;
        AppToAppMsg = nullptr;
    }
    std::string Log() const { return ReadAll(work_ / "drive-c/VEKServLog.txt"); }
    // Cuts the time stamp and the carriage return off each line. For "[x]: one\r" the mark is at
    // 2, the text starts at 5 and its length is 9 - 2 - 4 = 3. Every line has to hold "]: " and
    // end in \r.
    std::vector<std::string> Messages() const {
        std::vector<std::string> messages;
        std::istringstream in(Log());
        std::string line;
        while (std::getline(in, line)) messages.push_back(line.substr(line.find("]: ") + 3, line.size() - line.find("]: ") - 4));
        return messages;
    }

    // Has to stand before drive_, whose initializer uses it: members are made in the order
    // declared.
    vektest::TempDir work_;
    vektest::ScopedEnv drive_{"VEK_DRIVE_C", (work_ / "drive-c").c_str()};
    fs::path previousDir_;
    vek::TFormatSettings saved_;
    TAppToAppMsg notifier_;
    TVEKService service_;
};

// One reading of Options.ini: the text to write, or null for no file, then the globals and
// messages expected after it.
struct OptionsCase {
    const char* ini;
    int attempts;
    int noSvcTmr;
    bool noService;
    std::vector<std::string> warnings;  // "$" stands for the file's path
};

TEST_F(ServiceModuleFixture, LoadOptionsReadingRulesAndWarnings) {
    const std::string noTask = ", which gives the scheduler no period: no task will run.";
    // Names match in any case, "$1E" and "0x10" are read as hexadecimal 30 and 16, and a nonzero
    // NoService counts as true. A missing key takes its default silently, while a value that does
    // not convert takes it with a warning. The range limit comes from milliseconds in 32 bits:
    // 4294967 s is 4294967000 and fits below 4294967296, 4294968 s does not. The option itself
    // still keeps the larger number.
    const OptionsCase cases[] = {
        {nullptr, 5, 60, false, {"WARNING: $ is missing: the default settings are used."}},
        {"[Settings]\nAttempts=3\nNoSvcTmr=10\nNoService=1\n", 3, 10, true, {}},
        {"[Settings]\nNoSvcTmr=$1E\nAttempts=0x10\n", 16, 30, false, {}},
        {"[settings]\nattempts=2\nNOSVCTMR=0\n", 2, 0, false, {"WARNING: NoSvcTmr is 0" + noTask}},
        {"[Settings]\nAttempts=abc\nNoSvcTmr=\nNoService=true\n", 5, 60, false,
         {"WARNING: Attempts is \"abc\" in $, which is no number: the default 5 is used.",
          "WARNING: NoSvcTmr is \"\" in $, which is no number: the default 60 is used.",
          "WARNING: NoService is \"true\" in $, which is no number: the default 0 is used."}},
        {"[Settings]\nNoService=-2\nAttempts=-1\n", -1, 60, true, {"WARNING: Attempts is -1: no task will run."}},
        {"[Settings]\nNoService=0\nAttempts=0\nNoSvcTmr=-60\n", 0, -60, false,
         {"WARNING: NoSvcTmr is -60" + noTask, "WARNING: Attempts is 0: no task will run."}},
        {"[Settings]\nNoSvcTmr=4294968\n", 5, 4294968, false,
         {"WARNING: NoSvcTmr is 4294968, beyond the timer's range: the scheduler waits 4294967 seconds between ticks."}},
        {"[Settings]\nNoSvcTmr=4294967\nAttempts=99999999999\n", 5, 4294967, false,
         {"WARNING: Attempts is \"99999999999\" in $, which is no number: the default 5 is used."}},
        {"[Other]\nAttempts=1\n", 5, 60, false, {}},
    };
    service_.ConfDir = work_.dir();
    const std::string file = work_ / "Options.ini";
    for (const auto& c : cases) {
        fs::remove(file);
        // Without this, Messages() would also return the warnings of the rows before.
        fs::remove(work_ / "drive-c/VEKServLog.txt");
        if (c.ini) WriteAll(file, c.ini);
        service_.LoadOptions();
        SCOPED_TRACE(c.ini ? c.ini : "(no file)");
        EXPECT_EQ(OptAttempts, c.attempts);
        EXPECT_EQ(OptNoSvcTmr, c.noSvcTmr);
        EXPECT_EQ(OptNoService, c.noService);
        std::vector<std::string> warnings;
        // The dollar sign is escaped because a bare one matches the end of the text instead of the
        // character.
        for (std::string w : c.warnings) warnings.push_back(std::regex_replace(w, std::regex("\\$"), file));
        EXPECT_EQ(Messages(), warnings);
    }
}

// A file that is there but cannot be read leaves the settings as they were: on the first reading, none.
TEST_F(ServiceModuleFixture, AnOptionsFileThatCannotBeReadIsNamedWithWhatItStops) {
    service_.ConfDir = work_.dir();
    const std::string file = work_ / "Options.ini";
    // A socket: there, not a folder, and no open reads it (whoever runs the test).
    const int sock = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The copy below writes no terminator; the zeroed address supplies it, provided the path is
    // shorter than the array.
    ASSERT_LT(file.size(), sizeof address.sun_path);
    file.copy(address.sun_path, file.size());
    ASSERT_EQ(bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    service_.LoadOptions();
    close(sock);

    EXPECT_EQ(OptAttempts, 0);
    EXPECT_EQ(OptNoSvcTmr, 0);
    const auto messages = Messages();
    ASSERT_EQ(messages.size(), 3u);
    EXPECT_EQ(messages[0].rfind("WARNING: " + file + " cannot be read (", 0), 0u) << messages[0];
    EXPECT_NE(messages[0].find("): the settings stay as they were."), std::string::npos) << messages[0];
    // The zeros left from SetUp are still checked for range, so these two warnings follow the
    // reading error.
    EXPECT_EQ(messages[1], "WARNING: NoSvcTmr is 0, which gives the scheduler no period: no task will run.");
    EXPECT_EQ(messages[2], "WARNING: Attempts is 0: no task will run.");
}

TEST_F(ServiceModuleFixture, LogLineUsesTheRegionalFormatUntilTheScriptFixesIt) {
    vek::FormatSettings().DateSeparator = '/';
    vek::FormatSettings().ShortDateFormat = "mm/dd/yyyy";
    vek::FormatSettings().LongTimeFormat = "hh:nn:ss";
    service_.WriteLog("before");
    // Changes the global settings between two writes by the same object: the second stamp shows
    // dots and no seconds, so the format is looked up at each write.
    SetFormatSettings();
    service_.WriteLog("after");
    std::string log = Log();
    // The midnight rule leaves out the time part; a test run at 00:00:00 would see that.
    std::regex expected(R"(\[\d\d/\d\d/\d{4}( \d\d:\d\d:\d\d)?\]: before\r\n\[\d\d\.\d\d\.\d{4}( \d\d:\d\d)?\]: after\r\n)");
    EXPECT_TRUE(std::regex_match(log, expected)) << log;
}

TEST_F(ServiceModuleFixture, LogIsAppendedRecreatedAndNeverRaises) {
    service_.WriteLog("one");
    service_.WriteLog("two");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"one", "two"}));
    // The next write makes a new file holding only its own message, so no open handle to the
    // removed one is relied on.
    fs::remove(work_ / "drive-c/VEKServLog.txt");
    service_.WriteLog("three");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"three"}));

    fs::remove(work_ / "drive-c/VEKServLog.txt");
    fs::create_directory(work_ / "drive-c/VEKServLog.txt");  // cannot be opened as a file
    EXPECT_NO_THROW(service_.WriteLog("lost"));
    fs::remove(work_ / "drive-c/VEKServLog.txt");
    service_.WriteLog("four");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"four"}));
}

TEST_F(ServiceModuleFixture, HeartWritesTheBatchFileAndHandsOverToTheConfigurationStep) {
    // No unit file lies in this folder, so sc.exe answers with the 1060 failure expected at the
    // end. Both variables have to be set before the batch starts, as it inherits them.
    vektest::ScopedEnv unitDir("VEK_UNIT_DIR", work_.path().c_str());
    vektest::ScopedEnv path("PATH", (std::string(VEK_BINARY_DIR) + "/bin:" + getenv("PATH")).c_str());
    service_.Heart.SetEnabled(true);
    service_.HeartTimer();
    // The batch's output is only complete once it has ended, so the wait has to come before
    // VEKServConf.set is read.
    vek::WaitForBatches();
    EXPECT_EQ(ReadAll(work_ / "cwd/GetVEKConf.bat"),
              "@echo off\r\necho Getting information...\r\nsc.exe qc VEKService >VEKServConf.set\r\necho Done.\r\n");
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Service starting...", "Batch file created."}));
    EXPECT_TRUE(service_.Recs);
    EXPECT_FALSE(service_.Heart.Enabled());
    EXPECT_TRUE(service_.tmReadConf.Enabled());
    EXPECT_NE(ReadAll(work_ / "cwd/VEKServConf.set").find("[SC] OpenService FAILED 1060:"), std::string::npos);
}

TEST_F(ServiceModuleFixture, HeartStaysOnWhileTheBatchFileCannotBeWritten) {
    // A folder under the batch file's name makes opening it for writing fail, whoever runs the
    // test.
    fs::create_directory(work_ / "cwd/GetVEKConf.bat");
    service_.Heart.SetEnabled(true);
    service_.HeartTimer();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Service starting...", "Error getting service info."}));
    // With Heart still on, its next tick can try again; the reading step must not start without a
    // batch.
    EXPECT_TRUE(service_.Heart.Enabled());
    EXPECT_FALSE(service_.tmReadConf.Enabled());
}

TEST_F(ServiceModuleFixture, MissingConfigurationEndsTheChainWithTheNotifierOn) {
    service_.tmReadConf.SetEnabled(true);
    // The working directory holds no VEKServConf.set here. The step switches itself off and leaves
    // the main timer off, yet starts the notifier.
    service_.tmReadConfTimer();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Service configuration cannot be aquired.",
                                                    "Error reading service configuration. Please restart the service."}));
    EXPECT_FALSE(service_.tmReadConf.Enabled());
    EXPECT_FALSE(service_.MainTimer.Enabled());
    EXPECT_TRUE(notifier_.AutoSend.Enabled());
    EXPECT_STREQ(notifier_.TargetClass, "TMainForm");
    EXPECT_EQ(notifier_.TargetCaption, nullptr);
    EXPECT_EQ(notifier_.AutoText, "OK");
}

TEST_F(ServiceModuleFixture, ConfigurationWithoutTheKeyLine) {
    // The file exists but has no BINARY_PATH_NAME line, so no folder can be derived. Unlike a
    // missing file this is logged as completed, but the main timer stays off all the same.
    WriteAll(work_ / "cwd/VEKServConf.set", "[SC] OpenService FAILED 1060:\r\n\r\nThe specified service does not exist.\r\n");
    service_.tmReadConf.SetEnabled(true);
    service_.tmReadConfTimer();
    EXPECT_EQ(Messages(), (std::vector<std::string>{"Service configuration file is corrupt.",
                                                    "Reading service configuration completed."}));
    EXPECT_EQ(service_.ConfDir, "");
    EXPECT_FALSE(service_.tmReadConf.Enabled());
    EXPECT_FALSE(service_.MainTimer.Enabled());
    EXPECT_TRUE(notifier_.AutoSend.Enabled());
}

TEST_F(ServiceModuleFixture, MissingScriptKeepsTheStepOnAndTakesTheQuotedPathWithoutQuotes) {
    fs::create_directories(work_ / "Program Files");
    WriteAll(work_ / "Program Files/Options.ini", "[Settings]\nAttempts=7\n");
    // ConfDir is the part of this path up to its last slash, without the quotes; the blank in the
    // folder name must not cut it short.
    WriteAll(work_ / "cwd/VEKServConf.set", "SERVICE_NAME: VEKService\r\n        BINARY_PATH_NAME   : \"" +
                                                work_.path() + "/Program Files/VEKService\"\r\n");
    service_.tmReadConf.SetEnabled(true);
    service_.tmReadConfTimer();
    std::string dir = work_.path() + "/Program Files/";
    EXPECT_EQ(service_.ConfDir, dir);
    // The options are loaded from the new folder even though the script is missing from it.
    EXPECT_EQ(OptAttempts, 7);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"VEKdata.sql cannot be found in \"" + dir + "\""}));
    // Left on so that a later tick can look for the script again; the notifier is not started
    // meanwhile.
    EXPECT_TRUE(service_.tmReadConf.Enabled());
    EXPECT_FALSE(notifier_.AutoSend.Enabled());
}

}  // namespace
