// Paths and file routines.
//
// Paths are those of Paths.h, which this header brings along with FileErrors.h. Every routine below that touches
// the disk maps its paths itself. Paths of the form "\\host\share\..." or "//host/share/..." lie on a network
// share (Smb.h): the tests, the operations that return bool and ListFolderFiles reach shares too, on either side
// of a copy or a move.
//
// Errors: the tests (FileExists, DirectoryExists) and the operations that return bool never raise; a false result
// leaves the system's reason in LastFileErrorText(). ListFolderFiles, ReadTextLines, ReadFileBytes, WriteFileBytes
// and AppendToExistingFile raise EFOpenError (cannot open or create) or EWriteError (a failing write).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/fs/Fd.h"
#include "platform/fs/FileErrors.h"
#include "platform/fs/Paths.h"

namespace vek {

// --- tests and operations: bool, never raise ---

bool FileExists(const std::string& path);       // exists and is no folder
bool IsPlainFile(const std::string& path);      // a regular local file itself, not a link to one
bool DirectoryExists(const std::string& path);
// Creates the folder and every missing parent; true when the folder exists afterwards.
bool ForceDirectories(const std::string& path);
// Copies without replacing: false when the target exists. The data goes to a temporary file in the target's
// folder first and is given the target name only when it is on disk, so no partial target is ever seen.
bool CopyFileNoReplace(const std::string& source, const std::string& target);
// Moves, replacing a target of that name; across file systems it copies (through a temporary file) and then
// deletes the source. False when the source stays (the target may then hold the copy).
bool MoveFileReplace(const std::string& source, const std::string& target);
// Renames without replacing: false when the target exists (LastFileErrorIs(EEXIST)) or lies on another file
// system or on a share (LastFileErrorIs(EXDEV)); the file is then where it was.
bool RenameFileNoReplace(const std::string& source, const std::string& target);
// Gives the file a second name in the same file system (a hard link), never replacing: false when the target
// exists or the file system (a share among them) has no such names. Both names then name the same data.
bool LinkFileNoReplace(const std::string& source, const std::string& target);
// Both paths name one local file (the same data under two names).
bool IsSameFile(const std::string& a, const std::string& b);
bool DeleteFile(const std::string& path);
// Removes an empty folder; false when it is not there or not empty.
bool RemoveDir(const std::string& path);
// Puts the file's data on the disk, so that a name it takes afterwards never names a partial file.
bool SyncFile(const std::string& path);
// The same for many files at the cost of few waits: a few are synced one by one, many by a sync of each file
// system that holds them.
bool SyncFiles(const std::vector<std::string>& paths);
// Makes the folder's entries (names made, renamed or removed in it) durable.
bool SyncFolder(const std::string& folder);
// What tells one state of a local file from another: a rewrite in place, a replacement, a touch each give a new
// stamp. Timestamps are coarse, so two writes close together may share one; a stamp read while the file was young
// (Settled() false) may therefore still name a file that changes later without changing its stamp.
struct TFileStamp {
    unsigned long long device = 0, inode = 0;
    long long size = 0, modifiedNs = 0, changedNs = 0;
    bool operator==(const TFileStamp&) const = default;
    // The file's last change lies far enough back that any later change gives another stamp.
    bool Settled() const;
};
// False when the local file is missing or is a folder (never raises).
bool ReadFileStamp(const std::string& path, TFileStamp& stamp);
// Both are readable files (local or on a share) with the same bytes.
bool SameFileContent(const std::string& a, const std::string& b);

// Copies that become durable together, for many files at the cost of few waits. Add starts a copy of a file into
// a new file beside its target that no listing shows (made without a name, or under a temporary name
// ".name.part-N" where the file system cannot); local copies are made by a few threads of the batch while the
// caller goes on. Commit waits for the copies and until they are on disk, gives each its target name (never
// replacing), in the order added, and syncs each target folder, so that a source may be removed after it.
// Copies that were not placed are removed. A copy killed on the way leaves nothing, or its temporary file, which
// RemoveTemporaryCopies takes away. Copies to or from a share are made by Commit, several at once (Smb.h), those
// from a share into temporaries that Add makes; one onto a share takes its name there and counts as placed (after
// a copy that failed, one or two later ones may have taken theirs as well). A copy between two shares is made by
// Add itself. A stop request (platform/svc) breaks off a copy between two of its blocks, and a Commit after it
// places nothing (ECANCELED).
class TCopyBatch {
public:
    TCopyBatch();
    TCopyBatch(const TCopyBatch&) = delete;
    TCopyBatch& operator=(const TCopyBatch&) = delete;
    ~TCopyBatch();

    // False (the reason in LastFileErrorText) when the copy cannot be started, or between shares when it cannot
    // be made; the target is not looked at. A copy that fails on the way stops its Commit there.
    bool Add(const std::string& source, const std::string& target);
    // The number of copies now in place under their names: all of them, or those before the first that failed
    // (the reason in LastFileErrorText; LastFileErrorIs(EEXIST) when its name was taken meanwhile). With many
    // copies the names are given in steps: placed(i) is called, in this thread and in order, once copy i's name is
    // on disk, while the later copies are still being placed. The batch is empty afterwards.
    std::size_t Commit(const std::function<void(std::size_t)>& placed = {});
    std::size_t Size() const { return copies_.size(); }
    // The batch holds as many open files as the process should: commit it before adding more.
    bool Full() const;

    struct TCopy;
    class TWorkers;

private:
    void MakeShareCopies();
    std::vector<std::unique_ptr<TCopy>> copies_;
    std::unique_ptr<TWorkers> workers_;
    std::size_t open_ = 0;  // files held open until the commit: unnamed ones, and those that shares fill
};

// Removes the temporary copies in the folder; the names of those removed.
std::vector<std::string> RemoveTemporaryCopies(const std::string& folder);

// --- reading and writing: raise ---

// The names (not paths) of the folder's regular files, dot files included, sorted by name. A missing folder gives
// none; a folder that cannot be read raises EFOpenError.
std::vector<std::string> ListFolderFiles(const std::string& folder);
// The file's lines, each ending at CR, LF or CR LF (bytes as they are, no code-page change).
std::vector<std::string> ReadTextLines(const std::string& path);
std::string ReadFileBytes(const std::string& path);
// The lines of a file as ReadTextLines gives them, read in blocks as they are asked for: memory stays at one block
// and one line, whatever the file's size. With nulEndsText a NUL character ends the text (nothing after it is
// read). The constructor raises EFOpenError; ReadLine raises EFOpenError for a failing read and Exception for a
// line longer than maxLine bytes.
class TTextLineReader {
public:
    explicit TTextLineReader(const std::string& path, std::size_t maxLine = SIZE_MAX,
                             std::size_t blockSize = std::size_t{1} << 16, bool nulEndsText = false);
    // The next line into line; false at the end of the text.
    bool ReadLine(std::string& line);
    // Lines handed out so far.
    std::int64_t LineCount() const { return lines_; }

private:
    bool Fill();
    Fd fd_;
    std::string path_;
    std::size_t maxLine_;
    bool nulEndsText_;
    std::vector<char> buffer_;
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
    bool eof_ = false;
    bool pendingCR_ = false;  // the last line ended at a CR whose LF may start the next block
    std::int64_t lines_ = 0;  // handed out so far
};
// Creates or truncates the file and writes the bytes.
void WriteFileBytes(const std::string& path, const std::string& bytes);
// Appends to a file that must exist already (it is not created).
void AppendToExistingFile(const std::string& path, const std::string& bytes);

// A file written through a buffer: made anew (or emptied) by the constructor, which raises EFOpenError; Write and
// Close raise EWriteError. The destructor closes without raising, so the file may then be incomplete.
class TFileWriter {
public:
    explicit TFileWriter(const std::string& path);
    ~TFileWriter();
    TFileWriter(const TFileWriter&) = delete;
    TFileWriter& operator=(const TFileWriter&) = delete;

    void Write(const char* data, std::size_t size);
    void Write(const std::string& bytes) { Write(bytes.data(), bytes.size()); }
    void Close();

private:
    void Flush();
    int fd_ = -1;
    std::string buffer_;
};

}  // namespace vek
