/*
 * Checks how the program's folder and the backup folder are worked out: the first test reads the
 * globals that InitHandleDirs fills, the second gives ReadBackupDir a fresh folder for each
 * Options.ini text.
 */
#include "service/AppDirs.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs/Files.h"
#include "platform/svc/Service.h"
#include "tests/support/TestEnv.h"

TEST(DataHandleDirs, AppDirIsTheProgramFolderWithItsSeparator) {
    // Both globals outlive the test, so their values are put back at its end.
    const std::string saved = AppDir;
    const std::string savedBackup = BackupDir;
    InitHandleDirs();
    EXPECT_EQ(AppDir, vek::ExtractFilePath(vek::ProgramFileName()));
    EXPECT_EQ(AppDir.back(), '/');
    EXPECT_TRUE(vek::DirectoryExists(AppDir));
    EXPECT_EQ(BackupDir, ReadBackupDir(AppDir));
    AppDir = saved;
    BackupDir = savedBackup;
}

TEST(DataHandleDirs, BackupDirFromOptionsIni) {
    struct Case {
        const char* options;  // nullptr: no Options.ini
        const char* expected;
    };
    // Without the file or the key the default applies, but an empty value gives a lone backslash.
    // A separator is added only after a value that ends in neither kind.
    const Case cases[] = {
        {nullptr, "c:\\temp\\"},
        {"[Settings]\n", "c:\\temp\\"},
        {"[Settings]\nBackups=d:\\work\n", "d:\\work\\"},
        {"[Settings]\nBackups=d:\\work\\\n", "d:\\work\\"},
        {"[Settings]\nBackups=/var/lib/vek/\n", "/var/lib/vek/"},
        {"[Settings]\nBackups=\n", "\\"},
        {"[settings]\nBACKUPS = e:\\b \n", "e:\\b\\"},
    };
    for (const Case& c : cases) {
        vektest::TempDir dir;
        if (c.options) vek::WriteFileBytes(dir / "Options.ini", c.options);
        EXPECT_EQ(ReadBackupDir(dir.dir()), c.expected) << (c.options ? c.options : "(none)");
    }
}
