/*
 * Checks how a service configuration becomes a systemd unit file and is read back. Words are
 * quoted and split again, whole configurations go through UnitFileText and ParseUnitFile, and
 * InstallUnit, ReadUnit and UninstallUnit work on real files. The fixture points VEK_UNIT_DIR at a
 * temporary folder, so nothing touches the units of the machine.
 */
#include "platform/svc/UnitFile.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <filesystem>

#include "platform/text/Exception.h"
#include "tests/support/TestEnv.h"

namespace fs = std::filesystem;

namespace {

class UnitDirFixture : public ::testing::Test {
protected:
    vek::TServiceConfig Config() const {
        vek::TServiceConfig config;
        config.Name = "VEKService";
        config.DisplayName = "Kivo VEK Service";
        // The blank in the path forces quoting in the ExecStart line.
        config.Command = {"/opt/vek service/bin/VEKService"};
        config.Interactive = true;
        config.Environment = {"VEK_DRIVE_C=/srv/drive c", "VEK_ALIASES=/etc/vek/aliases.ini"};
        return config;
    }
    vektest::TempDir temp_;
    std::string dir_ = temp_.path();
    // Members are initialized in the order of their declaration: the folder must exist and dir_
    // must hold its path before the variable is set from it.
    vektest::ScopedEnv unitDir_{"VEK_UNIT_DIR", dir_.c_str()};
};

// The empty word is the edge case: without quotes it would vanish, and the split would give no
// word at all.
TEST(UnitWords, QuotingRoundTrips) {
    const std::string words[] = {"/plain/path", "with blank", "100%", "quote\"and\\slash", "semi;colon", ""};
    for (const auto& word : words) {
        auto split = vek::SplitUnitCommand(vek::QuoteUnitWord(word));
        ASSERT_EQ(split.size(), 1u) << word;
        EXPECT_EQ(split.front(), word);
    }
}

// systemd expands "$" and "%" in ExecStart, so each is doubled: "$$x" is written as "$$$$x".
// Quotes are added for the word with a blank, not for the others.
TEST(UnitWords, ExecStartDoublesDollarsAndPercentsAndReadsThemBack) {
    const std::string words[] = {"/opt/$vek/${HOME}/VEKService", "/opt/100% vek/$$x", "$"};
    const std::string quoted[] = {"/opt/$$vek/$${HOME}/VEKService", "\"/opt/100%% vek/$$$$x\"", "$$"};
    for (std::size_t i = 0; i < std::size(words); ++i) {
        EXPECT_EQ(vek::QuoteExecWord(words[i]), quoted[i]);
        EXPECT_EQ(vek::SplitExecCommand(vek::QuoteExecWord(words[i])), std::vector<std::string>{words[i]});
    }
    // Elsewhere systemd leaves "$" alone.
    EXPECT_EQ(vek::QuoteUnitWord("VEK_DB_PASSWORD_FILE=/etc/vek/pa$$"), "VEK_DB_PASSWORD_FILE=/etc/vek/pa$$");
}

TEST(UnitWords, SplitsLikeSystemd) {
    // Two blanks in a row separate words just once, single and double quotes both group, and "%%"
    // reads as "%".
    EXPECT_EQ(vek::SplitUnitCommand("/bin/x  'a b' \"c\\\"d\" e%%f"),
              (std::vector<std::string>{"/bin/x", "a b", "c\"d", "e%f"}));
}

TEST_F(UnitDirFixture, ParsedTextGivesTheConfigurationBack) {
    auto config = Config();
    config.Command = {"/opt/vek $service 100%/VEKService"};
    auto parsed = vek::ParseUnitFile("VEKService", vek::UnitFileText(config));
    EXPECT_EQ(parsed.DisplayName, config.DisplayName);
    EXPECT_EQ(parsed.Command, config.Command);
    EXPECT_EQ(parsed.Environment, config.Environment);
    EXPECT_TRUE(parsed.AutoStart);
    EXPECT_TRUE(parsed.Interactive);
}

TEST_F(UnitDirFixture, TextIsASystemdServiceStartedAtBoot) {
    auto text = vek::UnitFileText(Config());
    EXPECT_NE(text.find("Description=Kivo VEK Service\n"), std::string::npos);
    EXPECT_NE(text.find("Type=simple\n"), std::string::npos);
    EXPECT_NE(text.find("ExecStart=\"/opt/vek service/bin/VEKService\"\n"), std::string::npos);
    // Enabling a unit links it into the folder of the target named here, the same
    // multi-user.target.wants that InstallUnit fills.
    EXPECT_NE(text.find("[Install]\nWantedBy=multi-user.target\n"), std::string::npos);
}

TEST_F(UnitDirFixture, InstallWritesFileAndBootLinkUninstallRemovesThem) {
    vek::InstallUnit(Config());
    fs::path file = fs::path(dir_) / "VEKService.service";
    fs::path link = fs::path(dir_) / "multi-user.target.wants" / "VEKService.service";
    EXPECT_TRUE(fs::is_regular_file(file));
    EXPECT_TRUE(fs::is_symlink(link));
    auto read = vek::ReadUnit("VEKService");
    ASSERT_TRUE(read);
    EXPECT_EQ(read->Command, Config().Command);

    vek::UninstallUnit("VEKService");
    EXPECT_FALSE(fs::exists(file));
    // fs::exists alone follows the link and would report false for one left dangling after its
    // file was removed. symlink_status looks at the link itself.
    EXPECT_FALSE(fs::exists(fs::symlink_status(link)));
    EXPECT_FALSE(vek::ReadUnit("VEKService"));
}

TEST_F(UnitDirFixture, InstallingTwiceAndUninstallingNothingFail) {
    vek::InstallUnit(Config());
    EXPECT_THROW(vek::InstallUnit(Config()), vek::Exception);
    vek::UninstallUnit("VEKService");
    // A try block is used instead of EXPECT_THROW because the message is compared as well.
    try {
        vek::UninstallUnit("VEKService");
        FAIL() << "no exception";
    } catch (const vek::Exception& e) {
        EXPECT_EQ(e.Message(), "The specified service does not exist as an installed service.");
    }
}

// The environment ends up in a unit file on disk, so a password set in the process must not be
// copied along.
TEST_F(UnitDirFixture, ServiceEnvironmentCarriesTheSettingsButNotThePassword) {
    vektest::ScopedEnv drive("VEK_DRIVE_C", "/srv/c");
    vektest::ScopedEnv password("VEK_DB_PASSWORD", "secret");
    auto environment = vek::ServiceEnvironment();
    auto has = [&](const std::string& entry) {
        return std::find(environment.begin(), environment.end(), entry) != environment.end();
    };
    EXPECT_TRUE(has("VEK_DRIVE_C=/srv/c"));
    EXPECT_TRUE(has("VEK_UNIT_DIR=" + dir_));
    // Searches for the value and not for the variable's name, so it would be found under another
    // name too.
    for (const auto& entry : environment) EXPECT_EQ(entry.find("secret"), std::string::npos) << entry;
}

}  // namespace
