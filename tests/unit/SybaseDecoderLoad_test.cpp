// Loading through decoder functions, in-process on SQLite with the object database's functions from the tests'
// extension: per line and whole, their refusals, and a load phase with no way to load.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "handles/SybaseDataHandle.h"
#include "platform/fs/Files.h"
#include "tests/support/DatabaseLoad.h"

namespace fs = std::filesystem;
using vektest::DatabaseLoad;

TEST_F(DatabaseLoad, PerLineDecoderGetsBoundLinesInOneTransaction) {
    Property(30, "1");
    TFileList files = Drop({{"it's.txt", "O'Brien\r\ntrailing\\\r\n\r\nlast"}});
    ASSERT_EQ(Run(files), 0);
    EXPECT_EQ(Shop("SELECT group_concat(Line || '@' || FileName, '|') FROM DecodedLines ORDER BY Id"),
              "O`Brien@it's.txt|trailing\\@it's.txt|@it's.txt|last@it's.txt");
    EXPECT_TRUE(fs::exists(Archive("it's.txt")));
    EXPECT_TRUE(Logged("[DB conn] File " + Work("it's.txt") + " uploaded successfully."));
}

TEST_F(DatabaseLoad, FailingLineLeavesNothingOfItsFileAndStopsTheRun) {
    Property(30, "1");
    TFileList files = Drop({{"a.txt", "one\ntwo\nFAIL three\nfour\n"}, {"b.txt", "other\n"}});
    EXPECT_EQ(Run(files), -1);
    EXPECT_EQ(Shop("SELECT count(*) FROM DecodedLines"), "0");
    EXPECT_TRUE(fs::exists(Work("a.txt")));
    EXPECT_TRUE(fs::exists(Work("b.txt")));
    EXPECT_TRUE(Logged("[DB conn] File " + Work("a.txt") + " failed to upload."));
    EXPECT_TRUE(Logged("[DB conn]  Cannot decode: FAIL three"));
    EXPECT_FALSE(LoggedPart(Work("b.txt")));
}

// The lines go to the decoder in blocks of a number of lines or of bytes: whatever the number and the length of the
// lines and wherever a line fails, the calls run in line order, a failing line leaves nothing of its file and names
// itself, and the file waits for the next run.
TEST_F(DatabaseLoad, PerLineDecoderInBlocksKeepsLineOrderAndFailsWholeFiles) {
    Property(30, "1");
    const std::size_t n = DecoderBlockLines, third = DecoderBlockBytes / 3, half = DecoderBlockBytes / 2;
    struct Case {
        std::size_t lines;
        std::size_t failing;  // 1-based; 0: none
        std::size_t width;    // of the lines after the first two but for the failing one; 0: short lines
    } cases[] = {{1, 0, 0},         {n - 1, 0, 0},         {n, 0, 0},          {n + 1, 0, 0},
                 {2 * n + 3, 0, 0}, {n, 1, 0},             {n, n, 0},          {n + 1, n + 1, 0},
                 {2 * n + 3, n + 2, 0}, {2 * n + 3, 2 * n + 3, 0}, {n + 5, 0, third}, {7, 0, half},
                 {4, 0, DecoderBlockBytes + 1}, {9, 6, third}};
    int serial = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.lines) + " lines of " + std::to_string(c.width) + ", failing " +
                     std::to_string(c.failing));
        vektest::SqliteExec(shopFile_, "DELETE FROM DecodedLines;");
        log_.Clear();
        const std::string name = "f" + std::to_string(++serial) + ".txt";
        std::string text, expected;
        for (std::size_t i = 1; i <= c.lines; ++i) {
            std::string line = (i == c.failing ? "FAIL " : "it's ") + std::to_string(i) + " ";
            if (i > 2 && i != c.failing && c.width > line.size()) line.resize(c.width, 'x');
            text += line + (i % 3 ? "\n" : "\r\n");
            if (!expected.empty()) expected += "|";
            expected += "it`s " + std::to_string(i) + ":" + std::to_string(line.size()) + "@" + name;
        }
        TFileList files = Drop({{name, text}});
        if (c.failing == 0) {
            ASSERT_EQ(Run(files), 0);
            EXPECT_EQ(Shop("SELECT group_concat(rtrim(substr(Line, 1, 10), ' x') || ':' || length(Line) || '@' || "
                           "FileName, '|') FROM (SELECT Line, FileName FROM DecodedLines ORDER BY Id)"),
                      expected);
            EXPECT_TRUE(fs::exists(Archive(name)));
        } else {
            EXPECT_EQ(Run(files), -1);
            EXPECT_EQ(Shop("SELECT count(*) FROM DecodedLines"), "0");
            EXPECT_TRUE(fs::exists(Work(name)));
            EXPECT_TRUE(Logged("[DB conn] File " + Work(name) + " failed to upload."));
            EXPECT_TRUE(LoggedPart("[DB conn]  Cannot decode: FAIL " + std::to_string(c.failing) + " "));
            fs::remove(Work(name));
        }
    }
}

// A file without line breaks cannot fill the memory: a line past the limit fails its file and is named.
TEST_F(DatabaseLoad, PerLineDecoderRefusesAnOverlongLine) {
    Property(30, "1");
    TFileList files = Drop({{"long.txt", "short\n" + std::string(DecoderMaxLineLength + 1, 'x')}});
    EXPECT_EQ(Run(files), -1);
    EXPECT_EQ(Shop("SELECT count(*) FROM DecodedLines"), "0");
    EXPECT_TRUE(fs::exists(Work("long.txt")));
    EXPECT_TRUE(Logged("[DB conn]  Line 2 of \"" + Work("long.txt") + "\" is longer than " +
                       std::to_string(DecoderMaxLineLength) + " bytes"));
}

TEST_F(DatabaseLoad, WholeFileDecoderAndItsRefusal) {
    Property(30, "2");
    Property(35, "1");
    TFileList files = Drop({{"a.txt", "x\ny"}, {"b.txt", "z\nBAD\n"}});
    EXPECT_EQ(Run(files), -1);
    EXPECT_EQ(Shop("SELECT group_concat(Line, '|') FROM DecodedLines ORDER BY Id"), "x|y");
    EXPECT_TRUE(fs::exists(Archive("a.txt")));
    EXPECT_TRUE(fs::exists(Work("b.txt")));
    EXPECT_TRUE(Logged("[DB conn] Bad line: BAD"));
    EXPECT_TRUE(Logged("[DB conn] File " + Work("b.txt") + " failed to upload."));
}

TEST_F(DatabaseLoad, ReadOnlyFileLoadsAndItsSizeIsReported) {
    Property(30, "1");
    TFileList files = Drop({{"r.txt", std::string(300, 'r')}});
    chmod(files[0].c_str(), 0444);
    ASSERT_EQ(Run(files), 0);
    EXPECT_TRUE(Logged("  File size:2"));
    EXPECT_TRUE(fs::exists(Archive("r.txt")));
}

TEST_F(DatabaseLoad, NoWayToLoadFailsOnlyWhenFilesWait) {
    TFileList none;
    EXPECT_EQ(Run(none), 0);
    TFileList files = Drop({{"a.txt", "x"}});
    EXPECT_EQ(Run(files), -1);
    EXPECT_TRUE(Logged("[DB conn] No job was done!"));
    EXPECT_TRUE(fs::exists(Work("a.txt")));
}
