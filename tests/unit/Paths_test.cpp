#include "platform/fs/Paths.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/fs/Files.h"
#include "tests/support/TestEnv.h"

using namespace vek;
using vektest::ScopedEnv;

TEST(Paths, MapPathMapsDrivesAndSeparators) {
    ScopedEnv c("VEK_DRIVE_C", "/srv/c");
    ScopedEnv d("VEK_DRIVE_D", "/srv/d/");
    ScopedEnv e("VEK_DRIVE_E", nullptr);
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"c:\\temp\\Task_12\\", "/srv/c/temp/Task_12/"},
        {"C:\\VEKServLog.txt", "/srv/c/VEKServLog.txt"},
        {"c:/temp/a.txt", "/srv/c/temp/a.txt"},
        {"d:\\x\\y", "/srv/d/x/y"},
        {"e:\\x", "/x"},
        {"c:", "/srv/c"},
        {"c:\\", "/srv/c/"},
        {"\\", "/srv/c/"},
        {"\\Task_1\\", "/srv/c/Task_1/"},
        {"/opt/vek/Options.ini", "/opt/vek/Options.ini"},
        {"/opt/vek/Task_1\\", "/opt/vek/Task_1/"},
        {"rel\\dir\\f.txt", "rel/dir/f.txt"},
        {"", ""},
    };
    for (const Case& k : cases) EXPECT_EQ(MapPath(k.path), k.expected) << k.path;
    ScopedEnv unset("VEK_DRIVE_C", nullptr);
    EXPECT_EQ(MapPath("c:\\temp\\"), "/temp/");
    EXPECT_EQ(MapPath("\\"), "/");
}

TEST(Paths, ExtractPartsTakeBothSeparators) {
    struct Case {
        const char* path;
        const char* folder;
        const char* name;
        const char* ext;
    };
    const Case cases[] = {
        {"c:\\a\\b.txt", "c:\\a\\", "b.txt", ".txt"},
        {"/opt/vek/VEKService", "/opt/vek/", "VEKService", ""},
        {"/opt/vek\\x.tar.gz", "/opt/vek\\", "x.tar.gz", ".gz"},
        {"c:x.lng", "c:", "x.lng", ".lng"},
        {"name", "", "name", ""},
        {"dir/", "dir/", "", ""},
        {"/a.b/c", "/a.b/", "c", ""},
        {"/a/.hidden", "/a/", ".hidden", ".hidden"},
        {"/a/b:c.d", "/a/", "b:c.d", ".d"},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(ExtractFilePath(k.path), k.folder) << k.path;
        EXPECT_EQ(ExtractFileName(k.path), k.name) << k.path;
        EXPECT_EQ(ExtractFileExt(k.path), k.ext) << k.path;
    }
    EXPECT_EQ(IncludeTrailingBackslash("c:\\temp"), "c:\\temp\\");
    EXPECT_EQ(IncludeTrailingBackslash("c:\\temp\\"), "c:\\temp\\");
    EXPECT_EQ(IncludeTrailingBackslash("/opt/vek/"), "/opt/vek/");
    EXPECT_EQ(IncludeTrailingBackslash(""), "\\");
}
