/*
 * Exercises the vek file functions on real files: existence tests, listing, copying, moving,
 * linking, batches, temporary names, stamps, line reading and fault injection. A test builds its
 * files in a temporary folder of its own, makes the call and then judges by what is on disk. The
 * listing includes hidden names, so comparing it in full also shows a temporary copy left behind.
 * Where the cause of a failure matters, the last file error is checked straight after the failing
 * call. FileFaults is shared by the whole process, so a test that arms it has to reset it before
 * it ends.
 */
#include "platform/fs/Files.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/text/Exception.h"
#include "tests/support/TestEnv.h"

using namespace vek;
using vektest::ScopedEnv;
namespace stdfs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
protected:
    std::string Path(const std::string& name) const { return temp_ / name; }
    void Write(const std::string& name, const std::string& bytes) { WriteFileBytes(Path(name), bytes); }
    vektest::TempDir temp_;
    // Has to follow temp_, from which it is initialised.
    const std::string dir_ = temp_.path();
};

}  // namespace

// A path to a file and a path to a folder each satisfy only their own test. A trailing slash
// doesn't hide a folder, and an empty path is neither.
TEST_F(FilesTest, ExistenceTestsTellFilesFromFolders) {
    Write("f.txt", "x");
    EXPECT_TRUE(FileExists(Path("f.txt")));
    EXPECT_FALSE(DirectoryExists(Path("f.txt")));
    EXPECT_TRUE(DirectoryExists(dir_));
    EXPECT_TRUE(DirectoryExists(dir_ + "/"));
    EXPECT_FALSE(FileExists(dir_));
    EXPECT_FALSE(FileExists(Path("missing")));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(DirectoryExists(""));
}

// The variable names the folder that stands for drive C, so "c:\temp\Task_12\" becomes
// temp/Task_12 below it, with the backslashes read as separators. Writing through the drive path
// and reading through the real one shows that both reach the same file.
TEST_F(FilesTest, DrivePathsReachTheDriveFolder) {
    ScopedEnv c("VEK_DRIVE_C", dir_.c_str());
    ASSERT_TRUE(ForceDirectories("c:\\temp\\Task_12\\"));
    EXPECT_TRUE(DirectoryExists(Path("temp/Task_12")));
    WriteFileBytes("c:\\temp\\Task_12\\a.txt", "abc");
    EXPECT_EQ(ReadFileBytes(Path("temp/Task_12/a.txt")), "abc");
}

TEST_F(FilesTest, ForceDirectoriesMakesEveryMissingParent) {
    // Both separators may appear in one path: "a\b/c" makes three nested folders, not one whose
    // name holds a backslash.
    EXPECT_TRUE(ForceDirectories(Path("a\\b/c")));
    EXPECT_TRUE(DirectoryExists(Path("a/b/c")));
    EXPECT_TRUE(ForceDirectories(Path("a/b/c/")));  // already there
    Write("file", "");
    // A file in the place of a parent can't be passed through, and below, a file in the place of
    // the folder itself doesn't count as already there.
    EXPECT_FALSE(ForceDirectories(Path("file/sub")));
    EXPECT_FALSE(LastFileErrorText().empty());
    EXPECT_FALSE(ForceDirectories(Path("file")));
}

// Only the folder itself is read, not its subfolders. A link is judged by its target, so the one
// to a file is listed and the one to a folder is not.
TEST_F(FilesTest, ListFolderFilesGivesRegularFilesByName) {
    Write("b.txt", "");
    Write("a", "");
    Write(".hidden", "");
    ASSERT_TRUE(ForceDirectories(Path("sub")));
    Write("sub/inner.txt", "");
    ASSERT_EQ(symlink(Path("b.txt").c_str(), Path("link").c_str()), 0);
    ASSERT_EQ(symlink(Path("sub").c_str(), Path("dirlink").c_str()), 0);
    // Takes away all permissions: listing a file must not depend on being able to open it.
    chmod(Path("a").c_str(), 0);
    // The names come in byte order, which puts the dot of ".hidden" before the letters.
    EXPECT_EQ(ListFolderFiles(dir_), (std::vector<std::string>{".hidden", "a", "b.txt", "link"}));
    EXPECT_EQ(ListFolderFiles(dir_ + "\\"), ListFolderFiles(dir_));
    // A missing folder and a path to a file give an empty list, so a caller can't tell them from
    // an empty folder by the result.
    EXPECT_TRUE(ListFolderFiles(Path("missing")).empty());
    EXPECT_TRUE(ListFolderFiles(Path("b.txt")).empty());
}

TEST_F(FilesTest, CopyNoReplaceCopiesBytesAndModificationTime) {
    // The length is given because the literal holds a zero byte; without it the string would end
    // after "a".
    Write("src.dat", std::string("a\0b\r\n", 5));
    // The two entries are access and modification time. A time far in the past can't be mistaken
    // for the one a fresh copy would get by itself.
    struct timespec times[2] = {{1000000000, 0}, {1000000000, 0}};
    utimensat(AT_FDCWD, Path("src.dat").c_str(), times, 0);
    ASSERT_TRUE(CopyFileNoReplace(Path("src.dat"), Path("dst.dat")));
    EXPECT_EQ(ReadFileBytes(Path("dst.dat")), std::string("a\0b\r\n", 5));
    struct stat st {};
    stat(Path("dst.dat").c_str(), &st);
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_TRUE(FileExists(Path("src.dat")));
    EXPECT_EQ(ListFolderFiles(dir_), (std::vector<std::string>{"dst.dat", "src.dat"}));
}

// Goes through the ways a copy can be refused: target taken, source missing, target folder
// missing, source a folder. The full listing at the end proves that none of them left a target or
// a temporary file.
TEST_F(FilesTest, CopyNoReplaceRefusesAnExistingTargetAndLeavesNothingBehind) {
    Write("src", "new");
    Write("dst", "old");
    EXPECT_FALSE(CopyFileNoReplace(Path("src"), Path("dst")));
    EXPECT_EQ(ReadFileBytes(Path("dst")), "old");
    EXPECT_FALSE(CopyFileNoReplace(Path("missing"), Path("other")));
    EXPECT_FALSE(FileExists(Path("other")));
    EXPECT_FALSE(CopyFileNoReplace(Path("src"), Path("nofolder/dst")));
    EXPECT_FALSE(CopyFileNoReplace(dir_, Path("dircopy")));
    EXPECT_EQ(ListFolderFiles(dir_), (std::vector<std::string>{"dst", "src"}));
}

TEST_F(FilesTest, MoveReplaceReplacesTheTarget) {
    Write("src", "new");
    Write("dst", "old");
    ASSERT_TRUE(MoveFileReplace(Path("src"), Path("dst")));
    EXPECT_EQ(ReadFileBytes(Path("dst")), "new");
    EXPECT_FALSE(FileExists(Path("src")));
    // The source is gone by now. The move must fail without first removing the target, which the
    // next line checks.
    EXPECT_FALSE(MoveFileReplace(Path("src"), Path("dst")));
    EXPECT_EQ(ReadFileBytes(Path("dst")), "new");
}

// The system refuses a rename between file systems, so the move has to copy to the target's side,
// replace the old file and delete the source. The closing listing shows that no temporary copy
// stays beside the target.
TEST_F(FilesTest, MoveReplaceAcrossFileSystemsCopiesAndDeletes) {
    vektest::OtherFileSystemDir elsewhere;
    if (elsewhere.path().empty()) GTEST_SKIP() << "no other file system";
    const std::string& other = elsewhere.path();
    WriteFileBytes(other + "/src", "data");
    Write("dst", "old");
    EXPECT_TRUE(MoveFileReplace(other + "/src", Path("dst")));
    EXPECT_EQ(ReadFileBytes(Path("dst")), "data");
    EXPECT_FALSE(FileExists(other + "/src"));
    EXPECT_EQ(ListFolderFiles(dir_), (std::vector<std::string>{"dst"}));
}

TEST_F(FilesTest, RenameFileNoReplaceNeverReplaces) {
    Write("a", "a");
    Write("taken", "taken");
    EXPECT_TRUE(RenameFileNoReplace(Path("a"), Path("b")));
    EXPECT_EQ(ReadFileBytes(Path("b")), "a");
    EXPECT_FALSE(RenameFileNoReplace(Path("b"), Path("taken")));
    // EEXIST lets a caller tell a taken name from other failures.
    EXPECT_TRUE(LastFileErrorIs(EEXIST));
    EXPECT_EQ(ReadFileBytes(Path("taken")), "taken");
    EXPECT_EQ(ListFolderFiles(dir_), (std::vector<std::string>{"b", "taken"}));
}

// Makes a hard link: both names lead to the same data, and neither is the original. Like the
// rename above, it refuses a taken name and leaves that file alone.
TEST_F(FilesTest, LinkFileNoReplaceGivesASecondNameToTheSameFile) {
    Write("a", "a");
    Write("taken", "taken");
    EXPECT_TRUE(LinkFileNoReplace(Path("a"), Path("b")));
    EXPECT_TRUE(IsSameFile(Path("a"), Path("b")));
    EXPECT_FALSE(IsSameFile(Path("a"), Path("taken")));
    EXPECT_FALSE(LinkFileNoReplace(Path("a"), Path("taken")));
    EXPECT_TRUE(LastFileErrorIs(EEXIST));
    EXPECT_EQ(ReadFileBytes(Path("taken")), "taken");
    // Either name goes alone; the data stays under the other.
    EXPECT_TRUE(DeleteFile(Path("a")));
    EXPECT_EQ(ReadFileBytes(Path("b")), "a");
    // With one of the names gone there is nothing to compare, and the answer is false instead of
    // an error.
    EXPECT_FALSE(IsSameFile(Path("a"), Path("b")));
}

// Files of several sizes and kinds, from this file system, from another one and from /proc (which reports no size).
TEST_F(FilesTest, CopyBatchPlacesWholeCopiesUnderTheirNames) {
    // The 17 extra bytes keep the size from being a multiple of a usual block, so a lost remainder
    // would show.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    // i * 7 alone repeats every 256 bytes, which would make all blocks of 4096 alike. Adding i /
    // 4096 shifts each block by one: byte 0 is 0 and byte 4096 is 1, so a repeated or swapped
    // neighbouring block is found.
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + i / 4096);
    Write("big", big);
    Write("empty", "");
    vektest::OtherFileSystemDir elsewhere;
    // Without a second file system the file comes from the test's own folder, so the batch has
    // four copies either way.
    const std::string other = elsewhere.path().empty() ? dir_ : elsewhere.path();
    WriteFileBytes(other + "/elsewhere", "from another file system");
    struct stat st {};
    stat(Path("big").c_str(), &st);

    stdfs::create_directories(Path("out"));
    TCopyBatch batch;
    ASSERT_TRUE(batch.Add(Path("big"), Path("out/big")));
    ASSERT_TRUE(batch.Add(Path("empty"), Path("out/empty")));
    ASSERT_TRUE(batch.Add(other + "/elsewhere", Path("out/elsewhere")));
    // A copy that trusted the reported size would come out empty; this one has to be read until
    // its end.
    ASSERT_TRUE(batch.Add("/proc/self/cmdline", Path("out/cmdline")));
    // Nothing has its name before the commit (the copies have none, or a temporary one).
    for (const auto& name : ListFolderFiles(Path("out"))) EXPECT_TRUE(IsTemporaryCopyName(name)) << name;
    // Commit returns how many copies got their names, here all four.
    EXPECT_EQ(batch.Commit(), 4u);
    EXPECT_EQ(ListFolderFiles(Path("out")), (std::vector<std::string>{"big", "cmdline", "elsewhere", "empty"}));
    EXPECT_EQ(ReadFileBytes(Path("out/big")), big);
    EXPECT_EQ(ReadFileBytes(Path("out/elsewhere")), "from another file system");
    EXPECT_FALSE(ReadFileBytes(Path("out/cmdline")).empty());
    EXPECT_EQ(ReadFileBytes(Path("out/empty")), "");
    struct stat copy {};
    stat(Path("out/big").c_str(), &copy);
    // A copy takes over the modification time and the permissions of its source, not just the
    // bytes.
    EXPECT_EQ(copy.st_mtim.tv_sec, st.st_mtim.tv_sec);
    EXPECT_EQ(copy.st_mode, st.st_mode);
}

// Many copies take their names in steps; each is handed over, in order, once its name is there.
TEST_F(FilesTest, CopyBatchHandsOverManyCopiesInOrderAsTheyArePlaced) {
    // Copy 211 of 300 will find its name taken, well inside the batch, so some copies are placed
    // before the stop and others are still waiting.
    constexpr std::size_t kCopies = 300, kTaken = 211;
    stdfs::create_directories(Path("out"));
    TCopyBatch batch;
    for (std::size_t i = 0; i < kCopies; ++i) {
        Write("f" + std::to_string(i), "file " + std::to_string(i));
        ASSERT_TRUE(batch.Add(Path("f" + std::to_string(i)), Path("out/f" + std::to_string(i))));
    }
    // Written after the copies were added, so the conflict can only come up during Commit.
    Write("out/f" + std::to_string(kTaken), "there first");
    std::vector<std::size_t> handed;
    // The callback gets the position in the order of the Add calls and runs once that file is
    // readable under its final name. It is not called for the copy that fails or for those after
    // it, so the returned count equals the number of calls.
    EXPECT_EQ(batch.Commit([&](std::size_t i) {
        EXPECT_EQ(ReadFileBytes(Path("out/f" + std::to_string(i))), "file " + std::to_string(i));
        handed.push_back(i);
    }),
              kTaken);
    EXPECT_TRUE(LastFileErrorIs(EEXIST));
    ASSERT_EQ(handed.size(), kTaken);
    for (std::size_t i = 0; i < kTaken; ++i) EXPECT_EQ(handed[i], i);
    // 211 placed copies, numbers 0 to 210, and the file that was there first make 212. Numbers 212
    // to 299 left neither a name nor a temporary file.
    EXPECT_EQ(ListFolderFiles(Path("out")).size(), kTaken + 1);
    EXPECT_EQ(ReadFileBytes(Path("out/f" + std::to_string(kTaken))), "there first");
}

TEST_F(FilesTest, CopyBatchStopsAtANameTakenMeanwhileAndLeavesNoTemporaryFile) {
    for (const char* name : {"a", "b", "c"}) Write(name, name);
    stdfs::create_directories(Path("out"));
    {
        TCopyBatch batch;
        for (const char* name : {"a", "b", "c"}) ASSERT_TRUE(batch.Add(Path(name), Path(std::string("out/") + name)));
        WriteFileBytes(Path("out/b"), "there first");
        // Only "a" is placed. The name "c" is free, but it comes after the conflict and is given
        // up with it.
        EXPECT_EQ(batch.Commit(), 1u);
        EXPECT_TRUE(LastFileErrorIs(EEXIST));
        // A failed commit empties the batch as well, so what was not placed can't slip into a
        // later commit.
        EXPECT_EQ(batch.Size(), 0u);
    }
    EXPECT_EQ(ListFolderFiles(Path("out")), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ReadFileBytes(Path("out/b")), "there first");
    {
        // The inner block ends the batch's life before the listing below, which then shows that
        // its destructor drops copies that were not committed.
        TCopyBatch dropped;  // ends without a commit
        ASSERT_TRUE(dropped.Add(Path("c"), Path("out/c")));
    }
    EXPECT_EQ(ListFolderFiles(Path("out")), (std::vector<std::string>{"a", "b"}));
    {
        // Local copies are made on the way: one that fails stops the commit there.
        TCopyBatch failing;
        ASSERT_TRUE(failing.Add(Path("c"), Path("out/c")));
        // Adding a missing source succeeds here; the error appears only in Commit. So Add
        // returning true is no proof that the copy can be made.
        ASSERT_TRUE(failing.Add(Path("missing"), Path("out/d")));
        ASSERT_TRUE(failing.Add(Path("a"), Path("out/e")));
        EXPECT_EQ(failing.Commit(), 1u);
        EXPECT_TRUE(LastFileErrorIs(ENOENT));
        // The same batch is used again after its failure, and the count starts from zero: the
        // earlier placed copy is not included in the 0 below.
        ASSERT_TRUE(failing.Add(Path("c"), Path("nofolder/c")));
        EXPECT_EQ(failing.Commit(), 0u);
        EXPECT_TRUE(LastFileErrorIs(ENOENT));
    }
    EXPECT_EQ(ListFolderFiles(Path("out")), (std::vector<std::string>{"a", "b", "c"}));
}

// Names up to the 255 bytes a file system allows move and copy, within a file system and across, although a
// temporary name beside them would be longer.
TEST_F(FilesTest, LongNamesAreCopiedAndMoved) {
    const std::string multibyte = "\xD0\x96";  // one character of two bytes
    std::string cut(240, 'b');
    // Seven characters of two bytes bring the name to 240 + 14 = 254 bytes, so shortening it has
    // to cut among them, where an odd number of kept bytes would split a character.
    for (int i = 0; i < 7; ++i) cut += multibyte;
    for (const std::string& name : {std::string(255, 'a'), cut, std::string("x")}) {
        for (int i = 0; i < 20; ++i) {
            const std::string temporary = TemporaryCopyName(name);
            EXPECT_LE(temporary.size(), 255u);
            EXPECT_TRUE(IsTemporaryCopyName(temporary)) << temporary;
            // Takes the part between the leading dot and the last ".part-": in ".x.part-5" that
            // marker starts at position 2, so one character from position 1 is kept, "x".
            const std::string kept = temporary.substr(1, temporary.rfind(".part-") - 1);
            EXPECT_EQ(name.compare(0, kept.size(), kept), 0);
            if (kept.size() < name.size()) {
                // In UTF-8 the bytes that continue a character have the form 10xxxxxx. If the
                // first dropped byte is one of them, as 0x96 is, the cut went through a character;
                // 0xD0 starts one and is a proper place.
                EXPECT_NE(static_cast<unsigned char>(name[kept.size()]) & 0xC0, 0x80) << "a character was cut";
            }
        }
    }
    EXPECT_EQ(TemporaryCopyName("x").substr(0, 8), ".x.part-");

    // 254 bytes are allowed as a name, but a dot, ".part-" and one digit would already make 262,
    // above the limit of 255. So the name has to be shortened for the temporary copy and still be
    // whole at the end.
    const std::string name = std::string(250, 'n') + ".txt";
    Write(name, "long");
    stdfs::create_directories(Path("out"));
    TCopyBatch batch;
    ASSERT_TRUE(batch.Add(Path(name), Path("out/" + name))) << LastFileErrorText();
    EXPECT_EQ(batch.Commit(), 1u) << LastFileErrorText();
    EXPECT_EQ(ReadFileBytes(Path("out/" + name)), "long");
    EXPECT_TRUE(CopyFileNoReplace(Path(name), Path("out/" + std::string(255, 'z')))) << LastFileErrorText();
    vektest::OtherFileSystemDir elsewhere;
    if (!elsewhere.path().empty()) {
        ASSERT_TRUE(MoveFileReplace(Path(name), elsewhere.path() + "/" + name)) << LastFileErrorText();
        EXPECT_EQ(ReadFileBytes(elsewhere.path() + "/" + name), "long");
        EXPECT_FALSE(FileExists(Path(name)));
    }
}

// The two large files have the same size and differ in one byte at 150000, so a comparison of
// sizes or of the first part alone would call them equal.
TEST_F(FilesTest, SameFileContentComparesEveryByte) {
    std::string big(200000, 'x');
    Write("big", big);
    big[150000] = 'y';
    Write("big2", big);
    Write("a", "abc");
    Write("a2", "abc");
    Write("b", "abd");
    Write("long", "abcd");
    EXPECT_TRUE(SameFileContent(Path("a"), Path("a2")));
    EXPECT_FALSE(SameFileContent(Path("a"), Path("b")));
    // "abc" is the beginning of "abcd"; running out of bytes in one file must not count as a
    // match.
    EXPECT_FALSE(SameFileContent(Path("a"), Path("long")));
    EXPECT_FALSE(SameFileContent(Path("big"), Path("big2")));
    EXPECT_TRUE(SameFileContent(Path("big"), Path("big")));
    // A path that can't be read as a file makes the answer false, not an error, so false doesn't
    // prove that both files exist.
    EXPECT_FALSE(SameFileContent(Path("a"), Path("missing")));
    EXPECT_FALSE(SameFileContent(Path("a"), dir_));
}

TEST_F(FilesTest, RemoveTemporaryCopiesTakesOnlyTheirNames) {
    struct Case {
        const char* name;
        bool temporary;
    };
    // A temporary name is a dot, a name of at least one character, ".part-" and then digits only.
    // "..part-5" fails because nothing is left between the dot and the marker, and ".a.part-12x"
    // because of the letter. In ".a.part-1.part-2" the last marker counts.
    const Case cases[] = {
        {".a.txt.part-123", true}, {".x.part-0", true},     {".a.part-", false}, {".a.part-12x", false},
        {"a.txt.part-1", false},   {".part-1", false},      {"a.txt", false},    {".hidden", false},
        {"..part-5", false},       {".a.part-1.part-2", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTemporaryCopyName(c.name), c.temporary) << c.name;
        Write(c.name, "x");
    }
    // A folder is kept even if its name fits the pattern.
    ASSERT_TRUE(ForceDirectories(Path(".sub.part-1")));
    // The removed names are returned sorted, for the caller to report; ".a.part-" comes before
    // ".a.txt" since "p" sorts before "t".
    EXPECT_EQ(RemoveTemporaryCopies(dir_), (std::vector<std::string>{".a.part-1.part-2", ".a.txt.part-123",
                                                                     ".x.part-0"}));
    for (const Case& c : cases) EXPECT_EQ(FileExists(Path(c.name)), !c.temporary) << c.name;
    EXPECT_TRUE(DirectoryExists(Path(".sub.part-1")));
    EXPECT_EQ(RemoveTemporaryCopies(Path("missing")), std::vector<std::string>{});
}

TEST_F(FilesTest, FileStampChangesWithTheFile) {
    TFileStamp first, stamp;
    Write("f", "abc");
    ASSERT_TRUE(ReadFileStamp(Path("f"), first));
    ASSERT_TRUE(ReadFileStamp(Path("f"), stamp));
    EXPECT_EQ(stamp, first);
    EXPECT_FALSE(first.Settled());  // just written

    Write("f", "abcd");
    ASSERT_TRUE(ReadFileStamp(Path("f"), stamp));
    EXPECT_NE(stamp, first) << "rewritten in place";
    // The new file has the same three bytes as the first version of "f", so the content and size
    // alone could not reveal that the file was replaced.
    Write("g", "abc");
    ASSERT_EQ(::rename(Path("g").c_str(), Path("f").c_str()), 0);
    ASSERT_TRUE(ReadFileStamp(Path("f"), stamp));
    EXPECT_NE(stamp, first) << "replaced";
    const TFileStamp replaced = stamp;
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    // Sets the modification time back, but the system records the moment of this call as the
    // change time, which can't be set this way. That is why the stamp differs and isn't settled.
    ASSERT_EQ(::utimensat(AT_FDCWD, Path("f").c_str(), old, 0), 0);
    ASSERT_TRUE(ReadFileStamp(Path("f"), stamp));
    EXPECT_NE(stamp, replaced) << "touched";
    EXPECT_FALSE(stamp.Settled()) << "its change is recent though its modification time is old";

    TFileStamp aged = stamp;
    // 1000000000 seconds times 1000000000 nanoseconds is 10^18, which fits a signed 64-bit number;
    // the LL suffixes keep the product from being computed as int. Both times must be old for the
    // stamp to count as settled.
    aged.modifiedNs = aged.changedNs = 1000000000LL * 1000000000LL;
    EXPECT_TRUE(aged.Settled());
    EXPECT_FALSE(ReadFileStamp(Path("missing"), stamp));
    EXPECT_FALSE(ReadFileStamp(dir_, stamp));
}

// A folder is refused even when empty, and a file that is already gone counts as a failure, not as
// done.
TEST_F(FilesTest, DeleteFileRemovesFilesOnly) {
    Write("f", "");
    ASSERT_TRUE(ForceDirectories(Path("d")));
    EXPECT_TRUE(DeleteFile(Path("f")));
    EXPECT_FALSE(FileExists(Path("f")));
    EXPECT_FALSE(DeleteFile(Path("f")));
    EXPECT_FALSE(DeleteFile(Path("d")));
    EXPECT_TRUE(DirectoryExists(Path("d")));
}

TEST_F(FilesTest, ReadTextLinesEndsLinesAtCrLfOrCrLf) {
    struct Case {
        std::string bytes;
        std::vector<std::string> lines;
    };
    // A CR directly followed by LF is one line end; either of them alone is one too. So "\r\r\n"
    // gives two empty lines, one for the lone CR and one for the pair, and "\n\r" also two. An end
    // after the last line adds no empty line, and spaces and bytes above 127 are kept as they are.
    const Case cases[] = {
        {"", {}},
        {"a", {"a"}},
        {"a\n", {"a"}},
        {"a\r\nb\rc\nd", {"a", "b", "c", "d"}},
        {"a\n\nb\r\n\r\n", {"a", "", "b", ""}},
        {"\r\r\n", {"", ""}},
        {"\n\r", {"", ""}},
        {"x\xFF\x01 \n", {"x\xFF\x01 "}},
    };
    for (const Case& c : cases) {
        Write("t.txt", c.bytes);
        EXPECT_EQ(ReadTextLines(Path("t.txt")), c.lines) << c.bytes;
        // Read in blocks of any size, a CR LF split between two of them included, the lines are the same.
        for (const std::size_t block : {1, 2, 3}) {
            // SIZE_MAX leaves the line length unlimited. With blocks of one byte every CR LF is
            // split, so the reader has to remember a CR across reads.
            TTextLineReader reader(Path("t.txt"), SIZE_MAX, block);
            std::vector<std::string> lines;
            std::string line;
            while (reader.ReadLine(line)) lines.push_back(line);
            EXPECT_EQ(lines, c.lines) << c.bytes << " in blocks of " << block;
        }
    }
    EXPECT_THROW(ReadTextLines(Path("missing")), EFOpenError);
    // The constructor itself opens the file and throws, so a reader that exists has an open file.
    EXPECT_THROW(TTextLineReader{Path("missing")}, EFOpenError);
}

TEST_F(FilesTest, LineReaderRefusesALineLongerThanItsLimit) {
    Write("t.txt", "1234\n12345\n");
    // The limit is 4 bytes without the line end: "1234" just fits and "12345" is refused. Blocks
    // of 2 bytes make both lines span several reads, so the limit has to hold for the line as a
    // whole.
    TTextLineReader reader(Path("t.txt"), 4, 2);
    std::string line;
    ASSERT_TRUE(reader.ReadLine(line));
    EXPECT_EQ(line, "1234");
    // Handlers are tried in order, so the narrower EFOpenError stands before Exception. An
    // overlong line must not look like a file that can't be read.
    try {
        reader.ReadLine(line);
        ADD_FAILURE() << "a line of 5 bytes was read";
    } catch (const EFOpenError&) {
        ADD_FAILURE() << "refused as a failing read";
    } catch (const Exception& e) {
        // Lines are counted from 1, and the message gives the limit, not the actual length.
        EXPECT_EQ(std::string(e.what()), "Line 2 of \"" + Path("t.txt") + "\" is longer than 4 bytes");
    }
}

// Appending to a missing file throws and leaves no file behind. WriteFileBytes does create files,
// but not the folder they belong in.
TEST_F(FilesTest, AppendToExistingFileNeverCreatesOne) {
    Write("log", "a");
    AppendToExistingFile(Path("log"), "bc");
    EXPECT_EQ(ReadFileBytes(Path("log")), "abc");
    EXPECT_THROW(AppendToExistingFile(Path("nolog"), "x"), EFOpenError);
    EXPECT_FALSE(FileExists(Path("nolog")));
    EXPECT_THROW(WriteFileBytes(Path("nofolder/x"), "x"), EFOpenError);
}

// The seam fails the chosen call of its kind as the system would, and a failed copy or move leaves no trace.
TEST_F(FilesTest, FaultSeamFailsTheNthCallOfAKind) {
    // The calls of a kind are numbered over all three copies. A copy makes one rename, so failing
    // the third rename hits the third copy, and failing from the second on hits the last two.
    // Failing every delete changes nothing, because a copy that succeeds doesn't need one.
    struct Case {
        TFileCall kind;
        int failAt;
        bool fromThenOn;
        std::vector<bool> copies;  // the results of three copies of "src"
    } cases[] = {
        {fcCreate, 2, false, {true, false, true}},
        {fcWrite, 1, false, {false, true, true}},
        {fcRename, 3, false, {true, true, false}},
        {fcRename, 2, true, {true, false, false}},
        {fcDelete, 1, true, {true, true, true}},
    };
    Write("src", "data");
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.kind) + " at " + std::to_string(c.failAt));
        FileFaults.FailNth(c.kind, c.failAt, c.fromThenOn);
        std::vector<bool> copies;
        for (int i = 0; i < 3; ++i) {
            const std::string target = Path("copy" + std::to_string(i));
            const bool copied = CopyFileNoReplace(Path("src"), target);
            copies.push_back(copied);
            if (!copied) {
                EXPECT_EQ(LastFileErrorText(), std::strerror(EIO));
            }
            // The target must exist exactly when the copy reported success: a failure leaves no
            // partial file under the name.
            EXPECT_EQ(FileExists(target), copied);
        }
        EXPECT_EQ(copies, c.copies);
        // Comes before the clean-up, whose own deletions would otherwise fail in the case that
        // fails every delete.
        FileFaults.Reset();
        for (int i = 0; i < 3; ++i) DeleteFile(Path("copy" + std::to_string(i)));
        EXPECT_EQ(ListFolderFiles(dir_), (std::vector<std::string>{"src"}));
    }

    FileFaults.FailNth(fcDelete, 1);
    EXPECT_FALSE(DeleteFile(Path("src")));
    EXPECT_TRUE(FileExists(Path("src")));
    EXPECT_TRUE(DeleteFile(Path("src")));
    // The failed call is counted as well as the one that worked. Counting starts anew with
    // FailNth, so the three deletions of the last clean-up are not in this number.
    EXPECT_EQ(FileFaults.Calls(fcDelete), 2);
    FileFaults.FailNth(fcRename, 1);
    Write("a", "a");
    // A failed rename leaves the source in place with its content.
    EXPECT_FALSE(MoveFileReplace(Path("a"), Path("b")));
    EXPECT_EQ(ReadFileBytes(Path("a")), "a");
    // Creating a file and creating a folder are the same kind of call here, so one persistent
    // fault makes the first throw and the second return false.
    FileFaults.FailNth(fcCreate, 1, true);
    EXPECT_THROW(WriteFileBytes(Path("c"), "c"), EFOpenError);
    EXPECT_FALSE(ForceDirectories(Path("d")));
    FileFaults.FailNth(fcWrite, 1);
    // A failing write has an exception of its own, different from that of a file that can't be
    // opened.
    EXPECT_THROW(AppendToExistingFile(Path("a"), "more"), EWriteError);
    FileFaults.Reset();
    EXPECT_EQ(FileFaults.Calls(fcWrite), 0);
    EXPECT_TRUE(ForceDirectories(Path("d")));
}

// A kill from the setting ends the process before the named call, so what that call would have done is not done.
TEST_F(FilesTest, KillFromSettingEndsTheProcessBeforeTheNthCall) {
    Write("a", "a");
    // The kill ends the whole process, so it happens in a child; the parent lives on to look at
    // the folder they share.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The setting lists a kind and a call number per entry. The first move, "a" to "b", is
        // rename 1 and goes through; the second would be rename 2, and the process dies before it.
        FileFaults.KillFromSetting("commit:1,rename:2", FileCallNames);
        MoveFileReplace(Path("a"), Path("b"));
        MoveFileReplace(Path("b"), Path("c"));
        // Reached only if the kill didn't happen. _exit leaves without destructors, so the child
        // doesn't remove the folder that belongs to the parent's fixture, and the parent then sees
        // a normal exit and fails the test.
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    // "b" alone proves both halves: the first rename was done and the second was not.
    EXPECT_EQ(ListFolderFiles(dir_), (std::vector<std::string>{"b"}));
}
