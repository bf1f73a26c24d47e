/*
 * Checks how an FTP directory listing turns into entries. A single line goes through
 * TNetFtpFileInfo, which parses it in the given style, falls back to UNIX and DOS, or hands it to
 * a parse event. Whole texts go through TNetFtpFileList::Populate, or in pieces through
 * TNetFtpListingStream, and the two must agree on names and line counts. The stream's results are
 * read after Finish. The last tests put paths and listings into a TNetFtpDirectoryTree.
 */
#include "ftp/NetFtpListing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "ftp/NetFtp.h"
#include "platform/text/Exception.h"
#include "tests/support/ServiceLogFolder.h"

namespace {

// One sample line and the fields it must give. Size 0, an empty time and "Unknown" as owner or
// group are what an entry holds when the line doesn't tell them.
struct Entry {
    const char* line;
    TNetFtpEntryKind kind;
    const char* name;
    std::int64_t size;
    const char* timeStamp;
    const char* owner;
    const char* group;
    TNetFtpPermissions user;
    TNetFtpPermissions groupPerms;
    TNetFtpPermissions other;
};

constexpr TNetFtpPermissions R = fpRead, W = fpWrite, X = fpExecute;
constexpr TNetFtpPermissions RWX = R | W | X, RX = R | X, RW = R | W;

// Parses the line without a parse event and compares each field, so a row also pins what stays at
// its default. The trace names the line, since failures of different rows point to the same place
// here.
void ExpectEntry(const Entry& e, TNetFtpDirStyle style) {
    TNetFtpFileInfo info(e.line, style, nullptr);
    SCOPED_TRACE(e.line);
    EXPECT_EQ(info.FileType, e.kind);
    EXPECT_EQ(info.FileName, e.name);
    EXPECT_EQ(info.Size, e.size);
    EXPECT_EQ(info.TimeStamp, e.timeStamp);
    EXPECT_EQ(info.Owner, e.owner);
    EXPECT_EQ(info.Group, e.group);
    EXPECT_EQ(info.UserPermissions, e.user);
    EXPECT_EQ(info.GroupPermissions, e.groupPerms);
    EXPECT_EQ(info.OtherPermissions, e.other);
    // The link path stays empty for links too: of "data -> /srv/data" the target is cut from the
    // name and not kept.
    EXPECT_EQ(info.LinkPath, "");
}

class ListingTest : public ::testing::Test {
protected:
    ServiceLogFolder log;
};

}  // namespace

TEST(SplitString, Pieces) {
    struct Case {
        const char* text;
        const char* separator;
        vek::TStringList expected;
    };
    // A blank as separator joins runs and drops them at both ends, so "a  b   c" gives three
    // pieces. CR LF keeps empty pieces, also the one after a final line end: "a\r\nb\r\n" gives
    // "a", "b" and "". Pieces are trimmed of blanks and control characters, which can leave them
    // empty, as in "\t \x01". The leading backslash of a path gives no empty piece.
    const Case cases[] = {
        {"a  b   c", " ", {"a", "b", "c"}},
        {"  lead trail  ", " ", {"lead", "trail"}},
        {"", " ", {}},
        {"one", "\r\n", {"one"}},
        {"a\r\nb\r\n", "\r\n", {"a", "b", ""}},
        {"a\r\n\r\nb", "\r\n", {"a", "", "b"}},
        {"  x  ", "\r\n", {"x"}},
        {"a\t b", " ", {"a", "b"}},
        {"\t \x01", " ", {"", ""}},
        {"(RWED,RWED,RE,)", ",", {"(RWED", "RWED", "RE", ")"}},
        {"\\pub\\in", "\\", {"pub", "in"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(SplitString(c.text, c.separator), c.expected);
    }
}

// The first character gives the kind: d and l a directory, a dash a file, c unknown. The name of a
// link ends at the first arrow, so "my link -> some -> target" is "my link", while a plain file
// keeps an arrow in its name.
TEST(ParseUnixLine, Lines) {
    // Seen from the date, the number before it is the size; the first word after the link count is
    // the owner, and words between the two are the group. So "1 Jane Doe staff 0 Jan 5 2023" has
    // owner Jane and group "Doe staff". Without a link count both stay Unknown. One blank ends the
    // date, and further ones belong to the name. A size beyond 32 bits, such as 3000000000, gives
    // 0. The letters s and t don't count as execute, so rws is RW.
    const Entry entries[] = {
        {"drwxr-xr-x 2 ftp ftp 4096 Mar 1 2020 pub", ekDirectory, "pub", 4096, "Mar 1 2020", "ftp", "ftp", RWX, RX,
         RX},
        {"lrwxrwxrwx 1 root root 7 Mar 1 2020 data -> /srv/data", ekDirectory, "data", 7, "Mar 1 2020", "root",
         "root", RWX, RWX, RWX},
        {"-rw-r--r--   1 owner  group   1234 Jan 15 10:30 report.txt", ekFile, "report.txt", 1234, "Jan 15 10:30",
         "owner", "group", RW, R, R},
        {"-rw-r--r-- 1 a b 10 Jan 1 2021 two  blanks.txt", ekFile, "two  blanks.txt", 10, "Jan 1 2021", "a", "b",
         RW, R, R},
        {"-rw-r--r--    1 ftp      ftp            10 Jan  1  2021   lead and trail  ", ekFile, "  lead and trail  ",
         10, "Jan 1 2021", "ftp", "ftp", RW, R, R},
        {"-rw-r--r-- 1 a b 10 Jan 1 2021 arrow -> x.txt", ekFile, "arrow -> x.txt", 10, "Jan 1 2021", "a", "b", RW,
         R, R},
        {"lrwxrwxrwx 1 a b 5 Jan 1 2021 my link -> some -> target", ekDirectory, "my link", 5, "Jan 1 2021", "a", "b",
         RWX, RWX, RWX},
        {"-rw-r--r-- 1 1000 1000 3000000000 Jan 1 12:00 numeric ids", ekFile, "numeric ids", 0, "Jan 1 12:00",
         "1000", "1000", RW, R, R},
        // Without a group column: permissions, links, owner, size, month, day, time-or-year, name.
        {"-rw-r--r-- 1 owner 1234 Mar 1 2020 nogroup.txt", ekFile, "nogroup.txt", 1234, "Mar 1 2020", "owner",
         "Unknown", RW, R, R},
        {"drwxr-xr-x   3 1001     4096 Nov  5 09:41 no group dir", ekDirectory, "no group dir", 4096, "Nov 5 09:41",
         "1001", "Unknown", RWX, RX, RX},
        {"-rw-r--r-- 1 owner 1234 Mar 1 2020", ekFile, "", 1234, "Mar 1 2020", "owner", "Unknown", RW, R, R},
        {"-rwsr-xr-t 1 a b 10 Jan 1 2021 sticky", ekFile, "sticky", 10, "Jan 1 2021", "a", "b", RW, RX, R},
        {"total 12", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
        {"-rw-r--r-- 1 a b 10 Jan 1 2021", ekFile, "", 10, "Jan 1 2021", "a", "b", RW, R, R},
        {"-rw-r--r-- 1 a b 99999999999 Jan 1 2021 huge", ekFile, "huge", 0, "Jan 1 2021", "a", "b", RW, R, R},
        {"-rw-r--r-- 1 a b x12 Jan 1 2021 odd", ekFile, "odd", 0, "Jan 1 2021", "a", "b", RW, R, R},
        {"DRWXR-XR-X 2 a b 0 Jan 1 2021 UP", ekDirectory, "UP", 0, "Jan 1 2021", "a", "b", RWX, RX, RX},
        {"crw-rw---- 1 root tty 4, 0 Jan 1 2021 tty0", ekUnknown, "tty0", 0, "Jan 1 2021", "root", "tty 4,", RW,
         RW, 0},
        // Owners and groups with blanks, as Windows servers list domain accounts.
        {"-rw-r--r-- 1 jdoe Domain Users 9730 Mar 4 09:15 q1  report.xlsx", ekFile, "q1  report.xlsx", 9730,
         "Mar 4 09:15", "jdoe", "Domain Users", RW, R, R},
        {"drwxr-x--- 1 Jane Doe staff 0 Jan 5 2023 shared", ekDirectory, "shared", 0, "Jan 5 2023", "Jane",
         "Doe staff", RWX, RX, 0},
        // Dates as ls --time-style=long-iso and full-iso write them.
        {"-rw-r--r-- 1 ftp ftp 2048 2005-06-07 21:22 two words.txt", ekFile, "two words.txt", 2048,
         "2005-06-07 21:22", "ftp", "ftp", RW, R, R},
        {"lrwxrwxrwx 1 ftp ftp 10 2019-11-30 08:00 current -> releases/9", ekDirectory, "current", 10,
         "2019-11-30 08:00", "ftp", "ftp", RWX, RWX, RWX},
        {"-rw-r--r-- 1 ftp ftp 77 2021-02-03 04:05:06.123456789 +0100 full iso.txt", ekFile, "full iso.txt", 77,
         "2021-02-03 04:05:06.123456789 +0100", "ftp", "ftp", RW, R, R},
        {"-rw-r--r-- 1 ftp 5 2005-06-07 21:22  lead", ekFile, " lead", 5, "2005-06-07 21:22", "ftp", "Unknown", RW,
         R, R},
        // A size past 64 bits reads as 0 with the group as without it.
        {"-rw-r--r-- 1 a b 123456789012345678901234 Jan 1 2021 huge9", ekFile, "huge9", 0, "Jan 1 2021", "a", "b",
         RW, R, R},
        {"-rw-r--r-- 1 owner 123456789012345678901234 Mar 1 2020 huge8", ekFile, "huge8", 0, "Mar 1 2020", "owner",
         "Unknown", RW, R, R},
        // Without the link count.
        {"-rw-r--r-- webmaster 4711 Jul 4 12:00 index  page.html", ekFile, "index  page.html", 4711, "Jul 4 12:00",
         "Unknown", "Unknown", RW, R, R},
        // Only blanks after the date: no name.
        {"-rw-r--r-- 1 a b 10 Jan 1 2021  ", ekFile, "", 10, "Jan 1 2021", "a", "b", RW, R, R},
        {"-r", ekFile, "", 0, "", "Unknown", "Unknown", R, 0, 0},
    };
    for (const Entry& e : entries) ExpectEntry(e, dsUnix);
}

// A DOS line is date, time, size or <DIR>, and name; a size and a name alone are accepted too,
// with an empty time. A line without a name gives no entry. Neither do the summary lines, although
// "3 File(s)" has the shape of a size and a name.
TEST(ParseDosLine, Lines) {
    // Thousands separators must stand before groups of three digits and be the same throughout:
    // 9,730 and 9.730 are 9730, while 12,34 and 1,234.567 make the line unknown. Eleven blanks
    // after <DIR> are nine of padding, one that ends the column and one that belongs to the name.
    // Sizes hold 64 bits here, so 5368709120 stays as it is.
    const Entry entries[] = {
        {"03-01-20 10:15AM <DIR> Old Reports", ekDirectory, "Old Reports", 0, "03-01-20 10:15AM", "Unknown",
         "Unknown", 0, 0, 0},
        {"03-01-20 10:15AM 1234 a.txt", ekFile, "a.txt", 1234, "03-01-20 10:15AM", "Unknown", "Unknown", 0, 0, 0},
        {"03-01-20  10:15AM       <dir>          sub", ekDirectory, "sub", 0, "03-01-20 10:15AM", "Unknown",
         "Unknown", 0, 0, 0},
        // The name is the rest of the line after the blank that ends the size column, as IIS writes it; <DIR>
        // stands in that column with nine blanks of padding.
        {"03-01-20 10:15AM 12 name with  blanks.txt", ekFile, "name with  blanks.txt", 12, "03-01-20 10:15AM",
         "Unknown", "Unknown", 0, 0, 0},
        {"03-01-20  10:15AM                 9730 two  spaces.txt", ekFile, "two  spaces.txt", 9730,
         "03-01-20 10:15AM", "Unknown", "Unknown", 0, 0, 0},
        {"03-01-20  10:15AM                 9730  leading.txt ", ekFile, " leading.txt ", 9730, "03-01-20 10:15AM",
         "Unknown", "Unknown", 0, 0, 0},
        {"03-01-20  10:15AM       <DIR>           lead dir", ekDirectory, " lead dir", 0, "03-01-20 10:15AM",
         "Unknown", "Unknown", 0, 0, 0},
        {"03-01-2020  10:15PM       <DIR>          a  b", ekDirectory, "a  b", 0, "03-01-2020 10:15PM", "Unknown",
         "Unknown", 0, 0, 0},
        {"03-01-20  10:15AM                 1234    ", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
        {"03-01-20  10:15AM       <DIR>    ", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
        // Sizes with thousands separators.
        {"03-01-20 10:15AM 9,730 a.txt", ekFile, "a.txt", 9730, "03-01-20 10:15AM", "Unknown", "Unknown", 0, 0, 0},
        {"03-01-20  10:15AM          1,234,567 big file.zip", ekFile, "big file.zip", 1234567, "03-01-20 10:15AM",
         "Unknown", "Unknown", 0, 0, 0},
        {"03.01.2020  10:15          9.730 punkt.txt", ekFile, "punkt.txt", 9730, "03.01.2020 10:15", "Unknown",
         "Unknown", 0, 0, 0},
        {"03-01-20 10:15AM 12,34 a.txt", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
        {"03-01-20 10:15AM 1,2345 a.txt", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
        {"03-01-20 10:15AM ,123 a.txt", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
        {"03-01-20 10:15AM 1,234.567 a.txt", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
        {"4096 short.txt", ekFile, "short.txt", 4096, "", "Unknown", "Unknown", 0, 0, 0},
        {"-5 short.txt", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
        {"03-01-20 10:15AM 12", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
        {"01-15-24  03:04PM           5368709120 backup.iso", ekFile, "backup.iso", 5368709120LL,
         "01-15-24 03:04PM", "Unknown", "Unknown", 0, 0, 0},
        {"2147483648 big.bin", ekFile, "big.bin", 2147483648LL, "", "Unknown", "Unknown", 0, 0, 0},
        // The summary lines of a DOS listing are no entries.
        {"               3 File(s)          1234 bytes", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
        {"               2 Dir(s)  10234567168 bytes free", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
        {"only", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
    };
    for (const Entry& e : entries) ExpectEntry(e, dsDos);
}

// The name ends at the version number. A final .DIR, in upper or lower case, is cut off and makes
// a directory, while DATA.DIRTY and OLD.DIR.TXT stay files. The size is the number before the
// slash times 512, so 12/36 gives 6144; without a slash it is 0. The comma splits [STAFF,SMITH]
// into owner and group, brackets left on.
TEST(ParseVmsLine, Lines) {
    // E counts as execute and D isn't kept, so RWED is RWX; the third of the four parts gives the
    // rights of others. 4194304 blocks are 2147483648 bytes, which is INT32_MIN in 32 bits. The
    // "Total of" line stays unknown, yet its words still land in the time and owner fields.
    const Entry entries[] = {
        {"REPORT.TXT;2 12/36 1-MAR-2020 10:15:00.00 [STAFF,SMITH] (RWED,RWED,RE,)", ekFile, "REPORT.TXT", 6144,
         "1-MAR-2020 10:15:00.00", "[STAFF", "SMITH]", RWX, RWX, RX},
        {"SUB.DIR;1 1/3 1-MAR-2020 10:15:00.00 [STAFF,SMITH] (RWE,RWE,RE,E)", ekDirectory, "SUB", 512,
         "1-MAR-2020 10:15:00.00", "[STAFF", "SMITH]", RWX, RWX, RX},
        {"DISK1:[MAIN]", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
        {"Total of 2 files, 13/39 blocks.", ekUnknown, "", 0, "2 files,", "13/39", "Unknown", 0, 0, 0},
        {"NOSLASH.TXT;1 12 1-MAR-2020 10:15:00.00", ekFile, "NOSLASH.TXT", 0, "1-MAR-2020 10:15:00.00", "Unknown",
         "Unknown", 0, 0, 0},
        {"WRAP.DAT;1 4194304/4194304 1-MAR-2020 10:15", ekFile, "WRAP.DAT", INT32_MIN, "1-MAR-2020 10:15", "Unknown",
         "Unknown", 0, 0, 0},
        {"OWN.TXT;1 1/1 1-MAR-2020 10:15 [SYSTEM]", ekFile, "OWN.TXT", 512, "1-MAR-2020 10:15", "[SYSTEM]",
         "Unknown", 0, 0, 0},
        {"lower.dir;1 1/1", ekDirectory, "lower", 512, "", "Unknown", "Unknown", 0, 0, 0},
        {"DATA.DIRTY;2 3/3 1-MAR-2020 10:15", ekFile, "DATA.DIRTY", 1536, "1-MAR-2020 10:15", "Unknown", "Unknown", 0,
         0, 0},
        {"OLD.DIR.TXT;1 1/1", ekFile, "OLD.DIR.TXT", 512, "", "Unknown", "Unknown", 0, 0, 0},
        // A status message in place of an entry.
        {"*.*;0 <%RMS-E-FNF, file not found>", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
        {"SECRET.DAT;1 %RMS-E-PRV, insufficient privilege", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
    };
    for (const Entry& e : entries) ExpectEntry(e, dsVms);
}

// The date comes before the size here, and the size is taken as written, not in blocks. The third
// and fourth protection parts give group and others, so (RWED,RWE,RE,) leaves others without
// rights.
TEST(ParseMultiNetLine, Lines) {
    const Entry entries[] = {
        {"FILE.TXT;1 1-MAR-2020 10:15 512 (RWED,RWE,RE,)", ekFile, "FILE.TXT", 512, "1-MAR-2020 10:15", "Unknown",
         "Unknown", RWX, RX, 0},
        {"SUB.DIR;1 1-MAR-2020 10:15", ekDirectory, "SUB", 0, "1-MAR-2020 10:15", "Unknown", "Unknown", 0, 0, 0},
        {"DISK$USER:[X]", ekUnknown, "", 0, "", "Unknown", "Unknown", 0, 0, 0},
    };
    for (const Entry& e : entries) ExpectEntry(e, dsMultiNet);
}

// The given style is tried first, then UNIX and DOS. If none fits, dsNone keeps the whole line as
// a name of unknown kind, while dsDos and dsVms leave the name empty.
TEST(TNetFtpFileInfo, ALineThatDoesNotParseInItsStyleIsTriedAsUnixAndDos) {
    struct Case {
        TNetFtpDirStyle style;
        const char* line;
        TNetFtpEntryKind kind;
        const char* name;
        std::int64_t size;
    };
    const char* unixLine = "-rw-r--r--   1 1000     1000           42 Jan  1  2021 unix  file.txt";
    const char* dosLine = "03-01-20  10:15AM                   12 dos  file.txt";
    const Case cases[] = {
        {dsDos, unixLine, ekFile, "unix  file.txt", 42},
        {dsDos, "drwxr-xr-x 2 0 0 4096 Jan 1 2021 sub", ekDirectory, "sub", 4096},
        {dsVms, unixLine, ekFile, "unix  file.txt", 42},
        {dsVms, dosLine, ekFile, "dos  file.txt", 12},
        {dsMultiNet, dosLine, ekFile, "dos  file.txt", 12},
        {dsUnix, dosLine, ekFile, "dos  file.txt", 12},
        {dsUnix, "03-01-20  10:15AM       <DIR>          Old Reports", ekDirectory, "Old Reports", 0},
        {dsNone, unixLine, ekFile, "unix  file.txt", 42},
        {dsNone, dosLine, ekFile, "dos  file.txt", 12},
        {dsNone, "- [RWCEAFMS] admin 1234 Mar 01 10:30 net ware.txt", ekFile, "net ware.txt", 1234},
        {dsNone, "plain name.txt", ekUnknown, "plain name.txt", 0},
        {dsNone, "total 12", ekUnknown, "total 12", 0},
        {dsDos, "total 12", ekUnknown, "", 0},
        {dsVms, "Total of 2 files, 13/39 blocks.", ekUnknown, "", 0},
        // A parse event alone decides, and dsUser keeps the whole line.
        {dsUser, unixLine, ekUnknown, unixLine, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.line) + " in style " + std::to_string(c.style));
        TNetFtpFileInfo info(c.line, c.style, nullptr);
        EXPECT_EQ(info.FileType, c.kind);
        EXPECT_EQ(info.FileName, c.name);
        EXPECT_EQ(info.Size, c.size);
    }
}

TEST(TNetFtpFileInfo, NoStyleAndUserStyleKeepTheWholeLine) {
    TNetFtpFileInfo none(" a b ", dsNone, nullptr);
    EXPECT_EQ(none.FileName, " a b ");
    EXPECT_EQ(none.FileType, ekUnknown);
    TNetFtpFileInfo user("x y", dsUser, nullptr);
    EXPECT_EQ(user.FileName, "x y");
    EXPECT_EQ(user.FileType, ekUnknown);
}

// With an event the built-in parsing doesn't run: a valid UNIX line leaves the kind unknown and
// the size 0, because the handler sets the name alone. It is called from within the constructor,
// and its first argument is the address of the entry itself.
TEST(TNetFtpFileInfo, ParseEventAloneFillsTheEntry) {
    void* sender = nullptr;
    TNetFtpFileInfo* filled = nullptr;
    TNetFtpFileInfo info("-rw-r--r-- 1 a b 10 Jan 1 2021 f", dsUnix,
                         [&](void* s, const std::string& line, TNetFtpFileInfo& entry) {
                             sender = s;
                             filled = &entry;
                             entry.FileName = "from:" + line.substr(0, 3);
                         });
    EXPECT_EQ(sender, &info);
    EXPECT_EQ(filled, &info);
    EXPECT_EQ(info.FileName, "from:-rw");
    EXPECT_EQ(info.FileType, ekUnknown);
    EXPECT_EQ(info.Size, 0);
}

TEST_F(ListingTest, PopulateKeepsRecognisedEntriesAndLogsTheLineCount) {
    TNetFtpFileList list;
    // Kept are entries of known kind whose names don't start with a dot, so "total 8", the two dot
    // folders, .hidden and the empty line drop out. The logged count is taken before this
    // selection.
    std::string text =
        "total 8\r\n"
        "drwxr-xr-x 2 ftp ftp 4096 Mar 1 2020 .\r\n"
        "drwxr-xr-x 2 ftp ftp 4096 Mar 1 2020 ..\r\n"
        "-rw-r--r-- 1 ftp ftp 5 Mar 1 2020 .hidden\r\n"
        "-rw-r--r-- 1 ftp ftp 5 Mar 1 2020 a.txt\r\n"
        "\r\n"
        "drwxr-xr-x 2 ftp ftp 4096 Mar 1 2020 sub\r\n";
    EXPECT_TRUE(list.Populate(text, dsUnix, nullptr));
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[0].FileName, "a.txt");
    EXPECT_EQ(list[1].FileName, "sub");
    // Seven lines, the empty one included, and the empty last piece after the final CR LF.
    EXPECT_NE(log.Text().find("]: [DIR_RECEIVED] ParsedFileList Count:8\r\n"), std::string::npos);

    // Entries of the earlier call are dropped first, and the result tells whether the list has
    // entries now.
    EXPECT_FALSE(list.Populate("", dsUnix, nullptr));
    EXPECT_EQ(list.Count(), 0);
}

TEST_F(ListingTest, BareLineFeedsEndLinesToo) {
    TNetFtpFileList list;
    std::string text =
        "-rw-r--r-- 1 ftp ftp 5 Mar 1 2020 a.txt\n"
        "-rw-r--r-- 1 ftp ftp 5 Mar 1 2020 b  c.txt \r\n"
        "\n"
        "-rw-r--r-- 1 ftp ftp 5 Mar 1 2020 d.txt\n";
    EXPECT_TRUE(list.Populate(text, dsUnix, nullptr));
    ASSERT_EQ(list.Count(), 3);
    EXPECT_EQ(list[0].FileName, "a.txt");
    // The CR belongs to the line end but the blank before it to the name; listing lines aren't
    // trimmed as the pieces of SplitString are.
    EXPECT_EQ(list[1].FileName, "b  c.txt ");
    EXPECT_EQ(list[2].FileName, "d.txt");
    // Counted as with CR LF ends: four lines and the empty one after the last line end.
    EXPECT_NE(log.Text().find("]: [DIR_RECEIVED] ParsedFileList Count:5\r\n"), std::string::npos);
}

TEST_F(ListingTest, PopulateWithoutStyleTakesEveryVisibleLine) {
    TNetFtpFileList list;
    // dsNone accepts entries of unknown kind, though hidden and empty names still drop out. dsUser
    // without an event leaves the kind unknown as well but doesn't accept it, so the last call
    // returns false.
    EXPECT_TRUE(list.Populate("a.txt\r\n.profile\r\n\r\n", dsNone, nullptr));
    ASSERT_EQ(list.Count(), 1);
    EXPECT_EQ(list[0].FileName, "a.txt");
    EXPECT_EQ(list[0].FileType, ekUnknown);
    EXPECT_FALSE(list.Populate("a.txt\r\nb.txt", dsUser, nullptr));
}

TEST_F(ListingTest, AParseEventThatRaisesKeepsTheEntriesBeforeIt) {
    TNetFtpFileList list;
    auto event = [](void*, const std::string& line, TNetFtpFileInfo& entry) {
        if (line == "bad") throw std::runtime_error("cannot parse");
        entry.FileName = line;
        entry.FileType = ekFile;
    };
    // Entries are added line by line, so the two before "bad" stay in the list, and the exception
    // reaches the caller.
    EXPECT_THROW(list.Populate("one\r\ntwo\r\nbad\r\nthree", dsUser, event), std::runtime_error);
    ASSERT_EQ(list.Count(), 2);
    EXPECT_EQ(list[1].FileName, "two");
}

namespace {

struct Parsed {
    std::vector<std::string> names;
    std::size_t lines = 0;
    bool operator==(const Parsed&) const = default;
};

// The listing written into a stream in pieces of the given size.
Parsed Streamed(const std::string& text, TNetFtpDirStyle style, std::size_t piece, std::size_t maxLine = 0) {
    TNetFtpListingStream stream(style, nullptr, maxLine);
    for (std::size_t at = 0; at < text.size(); at += piece)
        stream.Write(text.data() + at, std::min(piece, text.size() - at));
    // Finish hands over a last line that has no LF to end it, so names and count are read after
    // it.
    stream.Finish();
    Parsed parsed{{}, stream.Lines()};
    for (const TNetFtpFileInfo& entry : stream.ParsedEntries().Entries()) parsed.names.push_back(entry.FileName);
    return parsed;
}

}  // namespace

TEST_F(ListingTest, AStreamParsesTheListingAsItArrivesInPiecesOfAnySize) {
    // The first text ends in a CR without LF. That isn't a line end, so the last name is "last\r"
    // and the count is 6, with no empty piece behind it.
    const std::string texts[] = {
        "total 8\r\n-rw-r--r-- 1 ftp ftp 5 Mar 1 2020 a  b.txt\r\n\r\n-rw-r--r-- 1 ftp ftp 5 Mar 1 2020 .hidden\r\n"
        "drwxr-xr-x 2 ftp ftp 4096 Mar 1 2020 sub\r\n-rw-r--r-- 1 ftp ftp 5 Mar 1 2020 last\r",
        "\r\n\n-rw-r--r-- 1 ftp ftp 5 Mar 1 2020 x\n",
        "\n",
        "\r",
        "",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        TNetFtpFileList list;
        list.Populate(text, dsUnix, nullptr);
        // Populate gives the names and a single write of the whole text gives the count, which
        // must also be the one Populate logged.
        Parsed whole;
        for (int i = 0; i < list.Count(); ++i) whole.names.push_back(list[i].FileName);
        whole.lines = Streamed(text, dsUnix, text.size() + 1).lines;
        EXPECT_NE(log.Text().find("]: [DIR_RECEIVED] ParsedFileList Count:" + std::to_string(whole.lines) + "\r\n"),
                  std::string::npos);
        // With pieces of one byte, CR and LF arrive in separate writes, so the stream has to carry
        // an open line from one call to the next.
        for (std::size_t piece : {1, 2, 3, 5, 8, 64}) EXPECT_EQ(Streamed(text, dsUnix, piece), whole) << piece;
    }
    const Parsed first = Streamed(texts[0], dsUnix, 7);
    EXPECT_EQ(first.names, (std::vector<std::string>{"a  b.txt", "sub", "last\r"}));
    EXPECT_EQ(first.lines, 6u);
}

TEST(TNetFtpListingStream, OverlongLinesAreLeftOutAsIfNeverSent) {
    const std::size_t max = 5120;
    const std::string longLine = std::string(max + 1, 'n') + "\r\n";
    for (std::size_t piece : {std::size_t{1}, std::size_t{1000}, std::size_t{100000}}) {
        SCOPED_TRACE(piece);
        // What stays is "a\r\nb\n": two names and the empty piece after the last line end.
        TNetFtpListingStream stream(dsNone, nullptr, max);
        // The c has no line end of its own and so is part of the third long line, which is left
        // out with it.
        const std::string text = longLine + "a\r\n" + longLine + "b\nc" + longLine;
        for (std::size_t at = 0; at < text.size(); at += piece)
            stream.Write(text.data() + at, std::min(piece, text.size() - at));
        stream.Finish();
        EXPECT_EQ(stream.Overlong(), 3u);
        EXPECT_EQ(stream.Lines(), 3u);
        ASSERT_EQ(stream.ParsedEntries().Count(), 2);
        EXPECT_EQ(stream.ParsedEntries()[0].FileName, "a");
        EXPECT_EQ(stream.ParsedEntries()[1].FileName, "b");
        // A line of exactly the limit, its LF included, stays; a last line without LF may take the whole limit.
        EXPECT_EQ(Streamed(std::string(max - 1, 'x') + "\n" + std::string(max, 'y'), dsNone, piece, max).names,
                  (std::vector<std::string>{std::string(max - 1, 'x'), std::string(max, 'y')}));
        // 5120 letters and an LF are one byte too many. Nothing else was sent, so the count is 0,
        // without even an empty last piece.
        EXPECT_EQ(Streamed(std::string(max, 'x') + "\n", dsNone, piece, max).lines, 0u);
    }
}

TEST(TNetFtpListingStream, RefusesToGrowPastItsLimit) {
    TNetFtpListingStream stream(dsNone, nullptr, 0);
    stream.Limit = 10;
    stream.Write("12345\n", 6);
    stream.Write("6789", 4);
    EXPECT_THROW(stream.Write("0", 1), vek::EWriteError);
    EXPECT_EQ(stream.Size(), 10);
    stream.Finish();
    ASSERT_EQ(stream.ParsedEntries().Count(), 2);
    EXPECT_EQ(stream.ParsedEntries()[1].FileName, "6789");
}

// What goes in through Add must come back field by field, in order and by index, whatever the
// length and bytes of its texts.
TEST(TNetFtpFileList, EntriesComeBackAsTheyWentIn) {
    std::vector<TNetFtpFileInfo> entries;
    const std::string lines[] = {
        "-rw-r--r-- 1 jdoe Domain Users 9730 Mar 4 09:15 q1  report.xlsx",
        "lrwxrwxrwx 1 root root 7 Mar 1 2020 data -> /srv/data",
        "REPORT.TXT;2 12/36 1-MAR-2020 10:15:00.00 [STAFF,SMITH] (RWED,RWED,RE,)",
        "WRAP.DAT;1 4194304/4194304 1-MAR-2020 10:15",
        "01-15-24  03:04PM           5368709120 backup.iso",
        "4096 short.txt",
    };
    // Lines that start with 0 or 4 are given as DOS, others below the letter a as VMS, the rest as
    // UNIX. A dash is below a too, so the first line goes in as dsVms. The test compares with the
    // parsed entry, so it depends on the round trip and not on the style.
    for (const std::string& line : lines)
        entries.emplace_back(line, line[0] == '0' || line[0] == '4' ? dsDos : line[0] < 'a' ? dsVms : dsUnix,
                             nullptr);
    // What only a parse event fills: a link path, an empty name, bytes of every value, long texts.
    std::string everyByte;
    // The 256 bytes start with a zero byte, so a text has to be stored with its length and not up
    // to a terminator.
    for (int c = 0; c < 256; ++c) everyByte += static_cast<char>(c);
    entries.emplace_back("", dsUnix, [&](void*, const std::string&, TNetFtpFileInfo& e) {
        e.FileName = everyByte;
        e.FileType = ekLink;
        e.LinkPath = std::string(20000, 'l');
        e.Owner = "";
        e.Size = INT64_MIN;
        e.OtherPermissions = fpWrite;
    });
    TNetFtpFileList list;
    // Enough to fill several blocks and marks, and one entry larger than a block.
    const int rounds = 200;
    // Six parsed lines and the one filled by the event make 7 entries, added 200 times; the large
    // one below is added once, which gives 1401.
    for (int round = 0; round < rounds; ++round)
        for (const TNetFtpFileInfo& e : entries) list.Add(e);
    entries.emplace_back("", dsUnix, [&](void*, const std::string&, TNetFtpFileInfo& e) {
        e.Size = INT64_MAX;
        e.TimeStamp = std::string(PackedRecords::BlockBytes + 10, 't');
    });
    list.Add(entries.back());
    const int count = rounds * static_cast<int>(entries.size() - 1) + 1;
    ASSERT_EQ(list.Count(), count);
    // Maps a list index to its source: 1400 is the large entry, and any other k is entry k % 7, so
    // index 64 is entries[1].
    auto expected = [&](int k) -> const TNetFtpFileInfo& {
        return k == count - 1 ? entries.back() : entries[static_cast<std::size_t>(k) % (entries.size() - 1)];
    };
    auto expectSame = [](const TNetFtpFileInfo& got, const TNetFtpFileInfo& want) {
        EXPECT_EQ(got.FileName, want.FileName);
        EXPECT_EQ(got.FileType, want.FileType);
        EXPECT_EQ(got.Group, want.Group);
        EXPECT_EQ(got.LinkPath, want.LinkPath);
        EXPECT_EQ(got.Owner, want.Owner);
        EXPECT_EQ(got.UserPermissions, want.UserPermissions);
        EXPECT_EQ(got.GroupPermissions, want.GroupPermissions);
        EXPECT_EQ(got.OtherPermissions, want.OtherPermissions);
        EXPECT_EQ(got.Size, want.Size);
        EXPECT_EQ(got.TimeStamp, want.TimeStamp);
    };
    int i = 0;
    for (const TNetFtpFileInfo& got : list.Entries()) expectSame(got, expected(i++));
    EXPECT_EQ(i, count);
    // Access by index can't rely on the entry read just before, so it is tried at both ends,
    // around 64 and next to the large entry.
    for (int k : {0, 63, 64, 65, 1000, count - 2, count - 1}) {
        SCOPED_TRACE(k);
        expectSame(list[k], expected(k));
    }
    EXPECT_THROW(list[list.Count()], std::out_of_range);
    EXPECT_THROW(list[-1], std::out_of_range);

    // The entries go along with a move, and after clearing the iteration ends at once.
    TNetFtpFileList moved = std::move(list);
    EXPECT_EQ(moved.Count(), count);
    moved.ClearFiles();
    EXPECT_EQ(moved.Count(), 0);
    EXPECT_TRUE(moved.Entries().begin() == moved.Entries().end());
}

namespace {

std::vector<std::string> RootNames(const TNetFtpDirectoryTree& tree) {
    std::vector<std::string> names;
    for (int i = 0; i < tree.RootNode()->Count(); ++i) names.push_back(tree.RootNode()->GetChild(i)->Name.AsString());
    return names;
}

// The members are built in this order and destroyed in reverse, so log outlives tree.
class TreeTest : public ::testing::Test {
protected:
    ServiceLogFolder log;
    TNetFtpDirectoryTree tree;
};

}  // namespace

TEST_F(TreeTest, AddDirectoryNodeRecordsComponentsOnce) {
    tree.AddDirectoryNode("\\pub\\in");
    EXPECT_EQ(tree.CurrentDir, "\\pub\\in");
    EXPECT_EQ(RootNames(tree), (std::vector<std::string>{"pub", "in"}));
    EXPECT_EQ(tree.RootNode()->FirstChild()->Data, vek::Variant(std::string()));
    // Repeating the path adds nothing, since its parts are already below the root.
    tree.AddDirectoryNode("\\pub\\in");
    EXPECT_EQ(RootNames(tree), (std::vector<std::string>{"pub", "in"}));
    EXPECT_EQ(tree.FindNode("\\pub\\in")->Level(), 1);
}

TEST_F(TreeTest, CurrentDirOfRootTrailingBackslashAndEmptyPath) {
    tree.AddDirectoryNode("\\data\\");
    EXPECT_EQ(tree.CurrentDir, "\\data");
    tree.AddDirectoryNode("");
    EXPECT_EQ(tree.CurrentDir, "\\data");
    int before = tree.RootNode()->Count();
    // The root is written as a lone backslash; it empties CurrentDir and leaves the nodes alone.
    tree.AddDirectoryNode("\\");
    EXPECT_EQ(tree.CurrentDir, "");
    EXPECT_EQ(tree.RootNode()->Count(), before);
    EXPECT_EQ(tree.FindNode(""), nullptr);
}

TEST_F(TreeTest, VmsFolderIsTheLastPartInBrackets) {
    tree.SetDirectoryStyle(dsVms);
    tree.AddDirectoryNode("DISK1:[MAIN.SUB]");
    EXPECT_EQ(tree.CurrentDir, "SUB");
    // The folder MAIN gets its node here, not with the path of its subfolder before.
    tree.AddDirectoryNode("DISK1:[MAIN]");
    EXPECT_EQ(tree.CurrentDir, "MAIN");
    EXPECT_EQ(RootNames(tree), (std::vector<std::string>{"SUB", "MAIN"}));
}

TEST_F(TreeTest, FindNodeFollowsTheLongestLeadingRun) {
    tree.RootNode()->AddChild("a", "");
    tree.RootNode()->FirstChild()->AddChild("b", "");
    tree.RootNode()->AddChild("x", "");
    // The search stops at the deepest part it can follow, b, and returns that node rather than
    // null.
    EXPECT_EQ(tree.FindNode("\\a\\b\\c")->Name.AsString(), "b");
    EXPECT_EQ(tree.FindNode("x\\y")->Name.AsString(), "x");
    EXPECT_EQ(tree.FindNode("\\A"), nullptr);
    EXPECT_EQ(tree.FindNode("\\q\\a"), nullptr);
}

TEST_F(TreeTest, PopulateFileListAddsFoldersOrEveryNameWithoutStyle) {
    std::string listing =
        "drwxr-xr-x 2 u g 0 Jan 1 2021 a\r\n"
        "drwxr-xr-x 2 u g 0 Jan 1 2021 b\r\n"
        "-rw-r--r-- 1 u g 3 Jan 1 2021 c\r\n";
    tree.SetDirectoryStyle(dsUnix);
    int changed = 0;
    tree.OnChanged = [&](TNetFtpDirectoryTree& sender) {
        EXPECT_EQ(&sender, &tree);
        ++changed;
    };
    tree.PopulateFileList(listing);
    // Two nodes come from three entries, since files aren't added to the tree in this style.
    EXPECT_EQ(RootNames(tree), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(tree.FileList.Count(), 3);
    EXPECT_EQ(changed, 1);

    TNetFtpDirectoryTree plain;
    plain.PopulateFileList("a\r\nb\r\nc\r\n");
    EXPECT_EQ(RootNames(plain), (std::vector<std::string>{"a", "b", "c"}));

    // Without a style, lines that parse as UNIX lines are files and folders as in that style.
    TNetFtpDirectoryTree none;
    none.PopulateFileList(listing);
    EXPECT_EQ(RootNames(none), (std::vector<std::string>{"a", "b"}));
    ASSERT_EQ(none.FileList.Count(), 3);
    EXPECT_EQ(none.FileList[2].FileType, ekFile);
}

TEST_F(TreeTest, ParseHandlerSwitchesToUserStyleAndRemovingItKeepsIt) {
    tree.SetOnParseStyle([](void*, const std::string& line, TNetFtpFileInfo& entry) {
        entry.FileName = line;
        entry.FileType = ekFile;
    });
    // The handler brings its own style with it, so no call of SetDirectoryStyle is needed.
    EXPECT_EQ(tree.DirectoryStyle, dsUser);
    tree.PopulateFileList("x\r\n");
    EXPECT_EQ(tree.FileList.Count(), 1);
    tree.SetOnParseStyle(nullptr);
    EXPECT_EQ(tree.DirectoryStyle, dsUser);
}

TEST_F(TreeTest, ATreeGoingAwayUnlinksItsClient) {
    TNetFtpClient client;
    auto linked = std::make_unique<TNetFtpDirectoryTree>();
    client.Notification(linked.get(), opInsert);
    EXPECT_EQ(client.DirectoryTree, linked.get());
    EXPECT_EQ(linked->FtpClient, &client);
    TNetFtpDirectoryTree other;
    // The second tree isn't taken over while the first is linked.
    client.Notification(&other, opInsert);
    EXPECT_EQ(client.DirectoryTree, linked.get());
    // The client lives on here, so the tree has to remove itself from it when destroyed.
    linked.reset();
    EXPECT_EQ(client.DirectoryTree, nullptr);
}
