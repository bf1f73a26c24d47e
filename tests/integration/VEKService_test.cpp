// The built service as a process: start-up chain, status notifier, options, log file, install and stop.
#include <gtest/gtest.h>

#include <regex>

#include "tests/support/ServiceFixture.h"

using namespace vektest;

namespace {

// The vector comes in by value, so the caller's list stays whole, and every copy of the message
// goes. Tests use it where a retry repeats a line as often as timing allows: {A, M, B, M} without
// M gives {A, B}, which can be compared exactly.
std::vector<std::string> Without(std::vector<std::string> messages, const std::string& message) {
    messages.erase(std::remove(messages.begin(), messages.end(), message), messages.end());
    return messages;
}

// The watcher is opened before the service starts, so that the first text sent is already counted;
// the log lines, the script's database row and the spacing of the texts are then checked against
// the same run.
TEST(ServiceEndToEnd, ChainRunsTheScriptAndTheNotifierSendsOkEverySecond) {
    ServiceInstallation installation;
    installation.Install();
    Watcher watcher(installation);
    auto started = Clock::now();
    installation.Start();

    ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout))
        << installation.Stderr();
    // Both time stamps can only lengthen the measured span: one is taken before the launch, the
    // other after the last line was seen. The nominal six seconds therefore stay above the lower
    // bound of 5.5.
    auto completed = Clock::now();
    EXPECT_EQ(installation.LogMessages(),
              (std::vector<std::string>{"Service starting...", "Batch file created.",
                                        ServiceInstallation::ChainCompleted}));
    // One second to the first beat of Heart, five more to the configuration step.
    EXPECT_GE(completed - started, 5500ms);
    // The result is compared as text; a second run of the script that added its own row would give
    // "2".
    EXPECT_EQ(installation.QueryMainDatabase("select count(*) from ScriptRuns"), "1");

    // Written after the script fixed the format settings: day.month.year hours:minutes.
    std::regex fixedFormat(R"(\[\d\d\.\d\d\.\d{4}( \d\d:\d\d)?\]: Reading service configuration completed\.)");
    // The whole line has to match, so text after the full stop fails too. The optional group also
    // admits a stamp that holds the date alone.
    EXPECT_TRUE(std::regex_match(installation.LogLines().back(), fixedFormat)) << installation.LogLines().back();

    // This has to be an ASSERT: front() below needs at least one entry. Four texts also give three
    // gaps to measure.
    ASSERT_TRUE(watcher.WaitForTexts(4, 8s));
    auto received = watcher.Received();
    for (const auto& [time, text] : received) EXPECT_EQ(text, "OK");
    // Only lateness is checked here: a text that arrived before the log line was noticed gives a
    // negative difference and passes.
    EXPECT_LT(received.front().first - completed, 1800ms);
    // The limits sit around a one-second beat. A skipped beat leaves about 2000 ms and fails the
    // upper limit, and a text sent twice at once leaves almost nothing and fails the lower.
    for (std::size_t i = 1; i < received.size(); ++i) {
        auto gap = received[i].first - received[i - 1].first;
        EXPECT_GT(gap, 400ms) << i;
        EXPECT_LT(gap, 1800ms) << i;
    }
    EXPECT_EQ(installation.Stop(), 0) << installation.Stderr();
}

TEST(ServiceEndToEnd, AMainDatabaseWithoutItsTasksFailsEveryRebuildAndLeavesNothingBehind) {
    ServiceInstallation installation;
    // The view stays, the tables under it are gone: every rebuild fails while the view's columns are read.
    installation.CreateMainDatabase("DROP TABLE Tasks; DROP TABLE TaskFiles;");
    installation.Install();
    installation.Start();
    const std::string failed = "Cannot connect to the ODBC Alias. Error message: no such table: main.Tasks";
    // Waiting for three occurrences shows that the service goes on rebuilding after a failure and
    // that the failure stays the same each time.
    ASSERT_TRUE(installation.WaitForLog(failed, 60s, 3)) << installation.Stderr();
    // Under the sanitizers a statement left behind by a failed rebuild would show at the end as a leak.
    EXPECT_EQ(installation.Stop(), 0) << installation.Stderr();
    EXPECT_EQ(installation.Stderr().find("LeakSanitizer"), std::string::npos) << installation.Stderr();
}

// The same running service goes from retrying to completion, without a restart, once the script is
// there.
TEST(ServiceEndToEnd, MissingScriptIsLookedForEveryFiveSecondsUntilItAppears) {
    ServiceInstallation installation;
    installation.Install();
    // The script has to be gone before the start, or the first configuration step would find it
    // and complete the chain.
    installation.RemoveScript();
    Watcher watcher(installation);
    installation.Start();

    // The message puts a slash between the folder and the closing quote, so for a program folder
    // /tmp/x the line ends in "/tmp/x/".
    std::string missing = "VEKdata.sql cannot be found in \"" + installation.ProgramDir.string() + "/\"";
    ASSERT_TRUE(installation.WaitForLog(missing, ServiceInstallation::ChainTimeout)) << installation.Stderr();
    // The clock starts when the test notices the first line, slightly after it was written, so the
    // gap can come out a little under five seconds. The limits of 4 and 6.5 seconds allow for that
    // and for a slow machine.
    auto first = Clock::now();
    ASSERT_TRUE(installation.WaitForLog(missing, 8s, 2));
    auto gap = Clock::now() - first;
    EXPECT_GT(gap, 4s);
    EXPECT_LT(gap, 6500ms);
    EXPECT_EQ(Without(installation.LogMessages(), missing),
              (std::vector<std::string>{"Service starting...", "Batch file created."}));
    // No text may go out while the configuration step is still retrying; the notifier is expected
    // only after the chain has completed.
    EXPECT_TRUE(watcher.Texts().empty());

    // The next retry is at most about five seconds away, which is why the wait below allows eight.
    installation.WriteScript(SampleScript());
    ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, 8s));
    EXPECT_EQ(installation.QueryMainDatabase("select count(*) from ScriptRuns"), "1");
    EXPECT_TRUE(watcher.WaitForTexts(1, 3s));
    EXPECT_EQ(installation.Stop(), 0);
}

TEST(ServiceEndToEnd, NotInstalledTheConfigurationHasNoKeyLineAndTheChainEnds) {
    ServiceInstallation installation;  // no INSTALL: sc.exe answers with its failure text
    Watcher watcher(installation);
    installation.Start();

    ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout));
    // The corrupt line comes before the completion line: a configuration without the key line is
    // reported, yet it does not hold the chain up as a missing script does.
    EXPECT_EQ(installation.LogMessages(),
              (std::vector<std::string>{"Service starting...", "Batch file created.",
                                        "Service configuration file is corrupt.",
                                        ServiceInstallation::ChainCompleted}));
    EXPECT_NE(ReadFile(installation.WorkDir / "VEKServConf.set").find("FAILED 1060"), std::string::npos);
    // An empty text is expected, not "0", which is what a count over an existing table without
    // rows would give.
    EXPECT_EQ(installation.QueryMainDatabase("select count(*) from ScriptRuns"), "");
    EXPECT_TRUE(watcher.WaitForTexts(2, 4s));
    EXPECT_EQ(installation.Stop(), 0);
}

struct OptionsCase {
    const char* name;
    const char* settings;
    std::vector<std::string> warnings;  // "$" stands for the path of Options.ini
    friend void PrintTo(const OptionsCase& c, std::ostream* os) { *os << c.name; }
};

class ServiceOptions : public ::testing::TestWithParam<OptionsCase> {};

// Settings that keep every task from running are named in the log, and the chain still completes.
TEST_P(ServiceOptions, SchedulerOptionsStillCompleteTheChainAndTheNotifierRuns) {
    ServiceInstallation installation;
    installation.WriteOptions(GetParam().settings);
    installation.Install();
    Watcher watcher(installation);
    installation.Start();
    ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout));
    EXPECT_TRUE(watcher.WaitForTexts(3, 5s));
    std::vector<std::string> expected{"Service starting...", "Batch file created."};
    const std::string options = (installation.ProgramDir / "Options.ini").string();
    for (std::string line : GetParam().warnings) {
        if (const std::size_t at = line.find('$'); at != std::string::npos) line.replace(at, 1, options);
        expected.push_back(line);
    }
    expected.push_back(ServiceInstallation::ChainCompleted);
    EXPECT_EQ(installation.LogMessages(), expected);
    EXPECT_EQ(installation.Stop(), 0);
}

const char* const NoPeriod = "WARNING: NoSvcTmr is 0, which gives the scheduler no period: no task will run.";

INSTANTIATE_TEST_SUITE_P(
    NoServiceAndNoTimer, ServiceOptions,
    ::testing::Values(OptionsCase{"NoService1", "NoService=1\r\nNoSvcTmr=1\r\n", {}},
                      OptionsCase{"NoServiceWordTrueNoSvcTmr0", "NoService=true\r\nNoSvcTmr=0\r\n",
                                  {"WARNING: NoService is \"true\" in $, which is no number: the default 0 is used.",
                                   NoPeriod}},
                      OptionsCase{"NoSvcTmr0", "NoSvcTmr=0\r\n", {NoPeriod}},
                      OptionsCase{"Attempts0", "NoSvcTmr=1\r\nAttempts=0\r\n",
                                  {"WARNING: Attempts is 0: no task will run."}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ServiceEndToEnd, LogFileThatIsDeletedOrCannotBeOpenedIsCreatedAgain) {
    ServiceInstallation installation;
    installation.Install();
    installation.RemoveScript();  // the configuration step then logs every five seconds
    installation.Start();
    std::string missing = "VEKdata.sql cannot be found in \"" + installation.ProgramDir.string() + "/\"";
    ASSERT_TRUE(installation.WaitForLog(missing, ServiceInstallation::ChainTimeout));

    // The file goes while the service is running, so the next retry has to create it anew. The
    // exact comparison below proves that the earlier lines are not written again.
    fs::remove(installation.LogFile());
    ASSERT_TRUE(installation.WaitForLog(missing, 8s));
    EXPECT_EQ(installation.LogMessages(), (std::vector<std::string>{missing}));

    // A file the service may not write: as root every mode bit is ignored, so a folder takes the file's place.
    fs::remove(installation.LogFile());
    if (geteuid() == 0) {
        fs::create_directory(installation.LogFile());
    } else {
        WriteFile(installation.LogFile(), "");
        fs::permissions(installation.LogFile(), fs::perms::owner_read);
    }
    // Six seconds span at least one five-second retry, so a write to the log is attempted while it
    // cannot succeed, and the process has to survive it.
    std::this_thread::sleep_for(6s);
    EXPECT_TRUE(installation.Running());
    // fs::remove takes either a file or an empty folder, so one call undoes both branches above.
    fs::remove(installation.LogFile());
    ASSERT_TRUE(installation.WaitForLog(missing, 8s));
    installation.WriteScript(SampleScript());
    EXPECT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, 8s));
    EXPECT_EQ(installation.Stop(), 0);
}

TEST(ServiceEndToEnd, InstallThenQueryThenUninstall) {
    ServiceInstallation installation;
    auto installed = installation.Service({"INSTALL"});
    EXPECT_EQ(installed.status, 0) << installed.err;
    EXPECT_NE(installed.out.find("Service installed successfully"), std::string::npos);
    std::string unit = ReadFile(installation.UnitDir / "VEKService.service");
    EXPECT_NE(unit.find("Description=Kivo VEK Service\n"), std::string::npos);
    EXPECT_NE(unit.find("WantedBy=multi-user.target"), std::string::npos);
    // In systemd this link in the wants folder is what makes a unit start at boot; the WantedBy
    // line alone does not.
    EXPECT_TRUE(fs::is_symlink(installation.UnitDir / "multi-user.target.wants" / "VEKService.service"));

    auto query = installation.Sc({"qc", "VEKService"});
    EXPECT_EQ(query.status, 0);
    EXPECT_NE(query.out.find("        BINARY_PATH_NAME   : \"" + installation.Program().string() + "\"\n"),
              std::string::npos)
        << query.out;
    EXPECT_NE(query.out.find("DISPLAY_NAME       : Kivo VEK Service"), std::string::npos);
    EXPECT_NE(query.out.find("START_TYPE         : 2   AUTO_START"), std::string::npos);

    // The error names the existing service and not an unknown argument, which shows that the slash
    // and dash spellings in lower case are understood as well.
    auto again = installation.Service({"/install", "-silent"});
    EXPECT_NE(again.status, 0);
    EXPECT_NE(again.err.find("The specified service already exists."), std::string::npos);

    auto removed = installation.Service({"UNINSTALL", "SILENT"});
    EXPECT_EQ(removed.status, 0);
    EXPECT_EQ(removed.out, "");
    EXPECT_FALSE(fs::exists(installation.UnitDir / "VEKService.service"));

    auto unknown = installation.Sc({"qc", "VEKService"});
    EXPECT_NE(unknown.status, 0);
    EXPECT_EQ(unknown.out,
              "[SC] OpenService FAILED 1060:\n\nThe specified service does not exist as an installed service.\n\n");
}

TEST(ServiceEndToEnd, HelpAndUnknownArgumentsPrintTheUsageAndStartNothing) {
    ServiceInstallation installation;
    const fs::path levelled = installation.Root / "levelled.log";
    installation.SetEnvironment("VEK_LOG_FILE", levelled.string());
    struct Case {
        std::vector<std::string> args;
        bool help;
    };
    // In each failing case the argument to be reported stands last, because the expected message
    // is built from args.back(). A new case has to keep that order.
    const Case cases[] = {{{"--help"}, true}, {{"-h"}, true}, {{"INSTALL", "-h"}, true}, {{"--bogus"}, false},
                          {{"start"}, false}, {{"INSTALL", "now"}, false}, {{"SILENT", "/x"}, false}};
    for (const Case& c : cases) {
        const std::string name = c.args.front() + (c.args.size() > 1 ? " " + c.args.back() : "");
        auto result = installation.Service(c.args);
        EXPECT_EQ(result.status, 2) << name;
        const std::string usage = "Usage: VEKService [INSTALL | UNINSTALL] [SILENT]\n";
        const std::string expected = c.help ? usage : "VEKService: unknown argument \"" + c.args.back() + "\"\n" + usage;
        // rfind with position 0 tests for a prefix, so more help text may follow the usage line.
        // Help belongs on stdout and a complaint on stderr, and the other stream has to stay
        // empty.
        EXPECT_EQ((c.help ? result.out : result.err).rfind(expected, 0), 0u) << name;
        EXPECT_EQ(c.help ? result.err : result.out, "") << name;
    }
    EXPECT_FALSE(fs::exists(installation.UnitDir / "VEKService.service"));
    EXPECT_FALSE(fs::exists(installation.LogFile()));
    EXPECT_FALSE(fs::exists(installation.WorkDir / "GetVEKConf.bat"));
    EXPECT_FALSE(fs::exists(levelled));
}

class StopSignal : public ::testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsTheProcessCleanly) {
    ServiceInstallation installation;
    installation.Install();
    Watcher watcher(installation);
    installation.Start();
    ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout));
    ASSERT_TRUE(watcher.WaitForTexts(1, 3s));
    // A peer that closed its socket while the service wrote to it costs the writer EPIPE, not the process.
    ASSERT_EQ(kill(installation.Pid(), SIGPIPE), 0);
    // Two more texts than were there already: one could have been on its way when the signal
    // arrived, but the second must come from a process that survived it.
    ASSERT_TRUE(watcher.WaitForTexts(watcher.Texts().size() + 2, 5s));

    auto asked = Clock::now();
    EXPECT_EQ(installation.Stop(GetParam(), 5s), 0) << installation.Stderr();
    EXPECT_LT(Clock::now() - asked, 2s);
    std::string err = installation.Stderr();
    // Undefined behaviour is reported in lines that say "runtime error", so that text is looked
    // for besides the sanitizer names.
    EXPECT_EQ(err.find("Sanitizer"), std::string::npos) << err;
    EXPECT_EQ(err.find("runtime error"), std::string::npos) << err;
    // Nothing goes out once the process has ended.
    auto count = watcher.Texts().size();
    // The pause is longer than the one-second beat, so a sender that was still alive would add at
    // least one text.
    std::this_thread::sleep_for(1500ms);
    EXPECT_EQ(watcher.Texts().size(), count);
}

INSTANTIATE_TEST_SUITE_P(TermAndInt, StopSignal, ::testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return std::string(info.param == SIGTERM ? "SIGTERM" : "SIGINT"); });

TEST(ServiceEndToEnd, StopDuringTheChainEndsBeforeTheConfigurationStep) {
    ServiceInstallation installation;
    installation.Install();
    installation.Start();
    // This line is logged about five seconds before the configuration step, so the stop falls
    // inside that wait.
    ASSERT_TRUE(installation.WaitForLog("Batch file created.", ServiceInstallation::ChainTimeout));
    EXPECT_EQ(installation.Stop(SIGTERM, 5s), 0);
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(installation.CountLog(ServiceInstallation::ChainCompleted), 0);
}

TEST(ServiceEndToEnd, HungWatcherNeitherStopsTheChainNorTheStop) {
    ServiceInstallation installation;
    installation.Install();
    Watcher hung(installation, true);
    installation.Start();
    ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout));
    std::this_thread::sleep_for(2500ms);  // beats that each wait for the hung window's answer
    auto asked = Clock::now();
    EXPECT_EQ(installation.Stop(SIGTERM, 5s), 0);
    // The stop may not wait its turn behind a beat that is still held up by the unanswering
    // window.
    EXPECT_LT(Clock::now() - asked, 2s);
}

TEST(ServiceEndToEnd, WatcherOpenedLaterGetsOkWithinASecond) {
    ServiceInstallation installation;
    installation.Install();
    installation.Start();
    ASSERT_TRUE(installation.WaitForLog(ServiceInstallation::ChainCompleted, ServiceInstallation::ChainTimeout));
    // At least one beat passes with no watcher open, so the notifier has to carry on and look for
    // one again.
    std::this_thread::sleep_for(1500ms);
    Watcher watcher(installation);
    ASSERT_TRUE(watcher.WaitForTexts(1, 3s));
    // The limit is one beat plus 200 ms, counted from the opening of the watcher; the three
    // seconds above only keep a slow run from hanging.
    EXPECT_LT(watcher.Received().front().first - watcher.Opened(), 1200ms);
    EXPECT_EQ(watcher.Texts().front(), "OK");
    EXPECT_EQ(installation.Stop(), 0);
}

}  // namespace
