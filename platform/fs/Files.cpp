#include "platform/fs/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/sendfile.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/fs/Fd.h"
#include "platform/fs/Smb.h"
#include "platform/svc/Service.h"
#include "platform/text/Exception.h"

namespace vek {

namespace {

bool Fail(int code) { return detail::FailWithText(code, std::string()); }

std::string OpenErrorText(const std::string& path, int code) {
    return "Cannot open file \"" + path + "\". " + std::strerror(code);
}

bool WriteBytes(int fd, const char* data, size_t size) {
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

bool WriteAll(int fd, const char* data, size_t size) {
    if (FileFaults.Fails(fcWrite)) {
        errno = EIO;
        return false;
    }
    return WriteBytes(fd, data, size);
}

// A copy goes in blocks. Between two it looks for a stop request, and a file of more than one block is written to
// disk as it goes, so that neither a stop nor the sync at the end waits for more than about two blocks.
constexpr size_t kCopyBlock = size_t{64} << 20;

class TCopyPace {
public:
    explicit TCopyPace(int out) : out_(out) {}
    // False, with errno set, when the copy must end here: a stop was requested, or the fault seam says so.
    bool Next() const {
        if (StopRequested()) {
            errno = ECANCELED;
            return false;
        }
        if (FileFaults.Fails(fcWrite)) {
            errno = EIO;
            return false;
        }
        return true;
    }
    void Wrote(ssize_t n) {
        copied_ = true;
        written_ += static_cast<off_t>(n);
        if (written_ - started_ < static_cast<off_t>(kCopyBlock)) return;
        // The block handed to the disk last time must be there before the next one goes.
        if (started_ > waited_)
            ::sync_file_range(out_, waited_, started_ - waited_,
                              SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        waited_ = started_;
        ::sync_file_range(out_, started_, written_ - started_, SYNC_FILE_RANGE_WRITE);
        started_ = written_;
    }
    bool Copied() const { return copied_; }

private:
    int out_;
    bool copied_ = false;
    off_t written_ = 0, started_ = 0, waited_ = 0;
};

// The kernel's file-to-file copy from the current offsets to the end; sendfile, and then plain reads and writes,
// where a file system offers no copy_file_range (or reports no size, as /proc does).
bool CopyBytes(int in, int out) {
    TCopyPace pace(out);
    for (;;) {
        if (!pace.Next()) return false;
        ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, kCopyBlock, 0);
        if (n > 0) {
            pace.Wrote(n);
            continue;
        }
        if (n == 0 && pace.Copied()) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EPERM)
            return false;
        break;
    }
    for (;;) {
        if (!pace.Next()) return false;
        ssize_t n = ::sendfile(out, in, nullptr, kCopyBlock);
        if (n > 0) {
            pace.Wrote(n);
            continue;
        }
        if (n == 0 && pace.Copied()) return true;
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EINVAL && errno != ENOSYS) return false;
        break;
    }
    std::vector<char> buffer(1 << 16);
    for (;;) {
        if (!pace.Next()) return false;
        ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (n == 0) return true;
        if (!WriteBytes(out, buffer.data(), static_cast<size_t>(n))) return false;
        pace.Wrote(n);
    }
}

// Linux names a file by its descriptor here, which lets a file made without a name (O_TMPFILE) take one.
bool DescriptorPaths() {
    static const bool available = ::access("/proc/self/fd", X_OK) == 0;
    return available;
}

// A new file beside the target (native path) that no listing shows: unnamed while the descriptor cap allows and
// the file system can, else under a temporary name, which tempPath then holds. The descriptor, or -1 (errno).
int CreateTemporary(const std::string& target, bool unnamedAllowed, std::string& tempPath) {
    tempPath.clear();
    if (unnamedAllowed && DescriptorPaths()) {
        const std::string folder = ExtractFilePath(target);
        const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
        // File systems without unnamed files refuse them in one of these ways.
        if (fd >= 0 || (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)) return fd;
    }
    for (int attempt = 0; attempt < 100; ++attempt) {
        tempPath = ExtractFilePath(target) + TemporaryCopyName(ExtractFileName(target));
        const int fd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    errno = EEXIST;
    return -1;
}

// Copies the source's bytes, mode and modification time into a new temporary file beside the target (native
// paths); on success the complete file, which is not yet synced, is open in unnamedFd (when the caller takes an
// unnamed one) or named by tempPath.
bool CopyToTemporary(const std::string& source, const std::string& target, std::string& tempPath,
                     int* unnamedFd = nullptr) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return Fail(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return Fail(errno);
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);

    if (FileFaults.Fails(fcCreate)) return Fail(EIO);
    Fd out(CreateTemporary(target, unnamedFd != nullptr, tempPath));
    if (out.get() < 0) return Fail(errno);

    auto abandon = [&](int code) {
        if (!tempPath.empty()) ::unlink(tempPath.c_str());
        return Fail(code);
    };
    if (!CopyBytes(in.get(), out.get())) return abandon(errno);
    ::fchmod(out.get(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    if (tempPath.empty()) {
        *unnamedFd = out.Release();
        return true;
    }
    if (!out.Close()) return abandon(errno);
    return true;
}

// Waits until the file's data is on disk (native path).
bool SyncFileData(const std::string& path) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return Fail(errno);
    // EINVAL comes from files that do not support syncing; there is nothing to wait for, so it
    // counts as success.
    if (::fdatasync(fd.get()) != 0 && errno != EINVAL) return Fail(errno);
    return true;
}

bool SyncNativeFolder(const std::string& folder) {
    // A new name is stored in the folder, not in the file, so syncing the file alone does not make
    // it last. ExtractFilePath returns an empty string for a bare file name, which means the
    // current folder.
    Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return Fail(errno);
    if (::fsync(fd.get()) != 0 && errno != EINVAL) return Fail(errno);
    return true;
}

// Up to this many copies of a batch are synced one by one.
constexpr std::size_t kFewCopies = 8;

// Writes everything of the file systems that hold the folders to disk (native paths).
bool SyncFileSystems(const std::vector<std::string>& folders) {
    std::vector<dev_t> synced;
    for (const std::string& folder : folders) {
        Fd fd(::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        struct stat st {};
        if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0) return Fail(errno);
        // Folders on the same device share one sync: for /a and /b on one disk syncfs runs once.
        if (std::find(synced.begin(), synced.end(), st.st_dev) != synced.end()) continue;
        if (::syncfs(fd.get()) != 0) return Fail(errno);
        synced.push_back(st.st_dev);
    }
    return true;
}

// The files' data on disk (native paths): a few waits for their own data only; many wait once for their whole
// file system, which costs one wait for the disk where a sync of each file would cost one each.
bool SyncNativeFiles(const std::vector<std::string>& files) {
    if (files.size() <= kFewCopies) {
        for (const std::string& file : files)
            if (!SyncFileData(file)) return false;
        return true;
    }
    std::vector<std::string> folders;
    for (const std::string& file : files) {
        std::string folder = ExtractFilePath(file);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
    return SyncFileSystems(folders);
}

// Gives a file a new name, never replacing an existing one (native paths).
bool PlaceNoReplace(const std::string& from, const std::string& to) {
    if (FileFaults.Fails(fcRename)) return Fail(EIO);
    // The kernel checks and renames in one step, so a target created at the last moment by someone
    // else is still refused, with EEXIST.
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return Fail(errno);
    // File systems without the flag: a hard link refuses an existing name as well.
    if (::link(from.c_str(), to.c_str()) != 0) return Fail(errno);
    // The file has its new name; an old name that stays is a leftover, not a loss.
    ::unlink(from.c_str());
    return true;
}

// rename and unlink behind the fault seam; errno holds the reason of a failure.
bool Rename(const std::string& from, const std::string& to) {
    if (FileFaults.Fails(fcRename)) {
        errno = EIO;
        return false;
    }
    return ::rename(from.c_str(), to.c_str()) == 0;
}
bool Unlink(const std::string& path) {
    if (FileFaults.Fails(fcDelete)) {
        errno = EIO;
        return false;
    }
    return ::unlink(path.c_str()) == 0;
}

}  // namespace

bool FileExists(const std::string& path) {
    struct stat st {};
    if (path.empty()) return false;
    if (smb::IsSharePath(path)) return smb::FileExists(path);
    if (::stat(MapPath(path).c_str(), &st) != 0) return Fail(errno);
    // A folder is not a file here and leaves EISDIR as the reason. stat follows symbolic links, so
    // a link counts as what it points to.
    return !S_ISDIR(st.st_mode) || Fail(EISDIR);
}

bool ReadFileStamp(const std::string& path, TFileStamp& stamp) {
    struct stat st {};
    if (path.empty() || smb::IsSharePath(path)) return false;
    if (::stat(MapPath(path).c_str(), &st) != 0) return Fail(errno);
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);
    auto ns = [](const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; };
    stamp = {static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino),
             static_cast<long long>(st.st_size), ns(st.st_mtim), ns(st.st_ctim)};
    return true;
}

bool TFileStamp::Settled() const {
    // File systems stamp with the clock's coarse tick (a FAT file's time to 2 s); well past that, a change of the
    // file can no longer fall into the tick of the change stamped.
    constexpr long long kMargin = 3000000000LL;
    timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    const long long nowNs = static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
    return std::max(modifiedNs, changedNs) + kMargin < nowNs;
}

bool IsPlainFile(const std::string& path) {
    struct stat st {};
    if (path.empty() || smb::IsSharePath(path)) return false;
    // lstat looks at the entry itself, so a symbolic link is not plain even when it leads to a
    // regular file.
    if (::lstat(MapPath(path).c_str(), &st) != 0) return Fail(errno);
    return S_ISREG(st.st_mode);
}

bool DirectoryExists(const std::string& path) {
    struct stat st {};
    if (path.empty()) return false;
    if (smb::IsSharePath(path)) return smb::DirectoryExists(path);
    if (::stat(MapPath(path).c_str(), &st) != 0) return Fail(errno);
    return S_ISDIR(st.st_mode) || Fail(ENOTDIR);
}

bool ForceDirectories(const std::string& path) {
    if (smb::IsSharePath(path)) return smb::ForceDirectories(path);
    std::string native = MapPath(path);
    while (native.size() > 1 && native.back() == '/') native.pop_back();
    if (native.empty()) return Fail(ENOENT);
    if (FileFaults.Fails(fcCreate)) return Fail(EIO);
    struct stat existing {};
    if (::stat(native.c_str(), &existing) == 0 && S_ISDIR(existing.st_mode)) return true;
    // Creates the folders from the top down: for "/a/b" the loop stops at pos 2 for "/a" and at
    // pos 4, the end, for "/a/b". Starting at 1 skips the root slash.
    for (size_t pos = 1; pos <= native.size(); ++pos) {
        if (pos < native.size() && native[pos] != '/') continue;
        const std::string part = native.substr(0, pos);
        // EEXIST is accepted because upper folders usually exist and another process may create
        // one meanwhile. It also comes when a file has that name, which is why the result is
        // checked once more below.
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return Fail(errno);
    }
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) return Fail(errno);
    return S_ISDIR(st.st_mode) ? true : Fail(ENOTDIR);
}

bool CopyFileNoReplace(const std::string& source, const std::string& target) {
    if (smb::IsSharePath(source) || smb::IsSharePath(target)) return smb::CopyFile(source, target, false);
    // Saves copying a large file for nothing. The guarantee against replacing lies in the rename
    // at Commit, which still refuses a target that appears after this check.
    if (::access(MapPath(target).c_str(), F_OK) == 0) return Fail(EEXIST);
    TCopyBatch batch;
    return batch.Add(source, target) && batch.Commit() == 1;
}

bool MoveFileReplace(const std::string& source, const std::string& target) {
    if (smb::IsSharePath(source) || smb::IsSharePath(target)) return smb::MoveFileReplace(source, target);
    const std::string from = MapPath(source);
    const std::string to = MapPath(target);
    if (Rename(from, to)) return true;
    // EXDEV means that the two paths are on different file systems. The move then becomes copy,
    // sync, rename, folder sync and finally removal of the source, so a complete file exists at
    // every moment. If one of the last two steps fails, false is returned although the target is
    // already in place.
    if (errno != EXDEV) return Fail(errno);
    std::string temp;
    if (!CopyToTemporary(from, to, temp)) return false;
    if (!SyncFileData(temp)) {
        ::unlink(temp.c_str());
        return false;
    }
    if (!Rename(temp, to)) {
        int code = errno;
        ::unlink(temp.c_str());
        return Fail(code);
    }
    if (!SyncNativeFolder(ExtractFilePath(to))) return false;
    return Unlink(from) ? true : Fail(errno);
}

bool RenameFileNoReplace(const std::string& source, const std::string& target) {
    // On shares the caller copies and deletes.
    if (smb::IsSharePath(source) || smb::IsSharePath(target)) return Fail(EXDEV);
    return PlaceNoReplace(MapPath(source), MapPath(target));
}

bool LinkFileNoReplace(const std::string& source, const std::string& target) {
    if (smb::IsSharePath(source) || smb::IsSharePath(target)) return Fail(EXDEV);
    if (FileFaults.Fails(fcCreate)) return Fail(EIO);
    return ::link(MapPath(source).c_str(), MapPath(target).c_str()) == 0 ? true : Fail(errno);
}

bool IsSameFile(const std::string& a, const std::string& b) {
    if (smb::IsSharePath(a) || smb::IsSharePath(b)) return Fail(ENOTSUP);
    struct stat sa {}, sb {};
    if (::stat(MapPath(a).c_str(), &sa) != 0 || ::stat(MapPath(b).c_str(), &sb) != 0) return Fail(errno);
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

bool SyncFile(const std::string& path) { return SyncFileData(MapPath(path)); }

bool SyncFiles(const std::vector<std::string>& paths) {
    std::vector<std::string> natives;
    for (const std::string& path : paths) natives.push_back(MapPath(path));
    return SyncNativeFiles(natives);
}

bool DeleteFile(const std::string& path) {
    if (smb::IsSharePath(path)) return smb::DeleteFile(path);
    const std::string native = MapPath(path);
    struct stat st {};
    // lstat makes a link to a folder count as a link, so the link itself is removed and its target
    // left alone.
    if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(EISDIR);
    return Unlink(native) ? true : Fail(errno);
}

bool RemoveDir(const std::string& path) { return ::rmdir(MapPath(path).c_str()) == 0 || Fail(errno); }

bool SyncFolder(const std::string& folder) {
    return smb::IsSharePath(folder) || SyncNativeFolder(MapPath(folder));
}

bool SameFileContent(const std::string& a, const std::string& b) {
    if (smb::IsSharePath(a) || smb::IsSharePath(b)) return smb::SameFileContent(a, b);
    Fd first(::open(MapPath(a).c_str(), O_RDONLY | O_CLOEXEC));
    Fd second(::open(MapPath(b).c_str(), O_RDONLY | O_CLOEXEC));
    if (first.get() < 0 || second.get() < 0) return Fail(errno);
    struct stat sa {}, sb {};
    if (::fstat(first.get(), &sa) != 0 || ::fstat(second.get(), &sb) != 0) return Fail(errno);
    if (!S_ISREG(sa.st_mode) || !S_ISREG(sb.st_mode) || sa.st_size != sb.st_size) return false;
    std::vector<char> x(1 << 16), y(1 << 16);
    for (;;) {
        ssize_t n = ::read(first.get(), x.data(), x.size());
        if (n < 0) return Fail(errno);
        if (n == 0) return ::read(second.get(), y.data(), 1) == 0;
        ssize_t got = 0;
        while (got < n) {
            ssize_t m = ::read(second.get(), y.data() + got, static_cast<size_t>(n - got));
            if (m <= 0) return m < 0 ? Fail(errno) : false;
            got += m;
        }
        if (std::memcmp(x.data(), y.data(), static_cast<size_t>(n)) != 0) return false;
    }
}

// Gives an unnamed file its name, never replacing an existing one (native path).
bool LinkNoReplace(int fd, const std::string& to) {
    if (FileFaults.Fails(fcRename)) return Fail(EIO);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW) == 0 || Fail(errno);
}

// One copy of a batch. A local one is made by a worker, which alone touches it until the batch has waited for it.
struct TCopyBatch::TCopy {
    std::string source, temp, target;  // native paths; no temp for an unnamed file or a copy made whole
    int fd = -1;                       // the unnamed file, or the temporary that a copy from a share fills
    bool unnamed = false;              // an unnamed file is wanted
    std::string shared;                // a copy to or from a share: the share path (its source or target)
    bool made = true;
    detail::FileError error;           // why it was not made

    void Make() {
        made = CopyToTemporary(source, target, temp, unnamed ? &fd : nullptr);
        if (!made) error = detail::LastFileError();
    }
    bool Pending() const { return fd >= 0 || !temp.empty(); }
    // Gives the copy its name, never replacing; a copy made whole needs none.
    bool Place() {
        if (fd >= 0 ? !LinkNoReplace(fd, target) : !temp.empty() && !PlaceNoReplace(temp, target)) return false;
        temp.clear();
        return true;
    }
    void Release() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (!temp.empty()) ::unlink(temp.c_str());
        temp.clear();
    }
};

// The threads that make a batch's local copies, oldest first. Copies into one folder mostly wait for the kernel's
// work on their files, which a few threads share well.
class TCopyBatch::TWorkers {
public:
    TWorkers() {
        for (int i = 0; i < kThreads; ++i) threads_.emplace_back([this] { Run(); });
    }
    ~TWorkers() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            for (TCopy* copy : queue_) copy->made = false;
            pending_ -= queue_.size();
            queue_.clear();
        }
        wake_.notify_all();
        for (std::thread& thread : threads_) thread.join();
    }
    void Push(TCopy* copy) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            queue_.push_back(copy);
            ++pending_;
        }
        wake_.notify_one();
    }
    // Until every copy pushed so far is made or has failed.
    void Wait() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_.wait(lock, [&] { return pending_ == 0; });
    }

private:
    static constexpr int kThreads = 4;
    void Run() {
        for (;;) {
            TCopy* copy = nullptr;
            {
                std::unique_lock<std::mutex> lock(mutex_);
                wake_.wait(lock, [&] { return stopping_ || !queue_.empty(); });
                if (queue_.empty()) return;
                copy = queue_.front();
                queue_.pop_front();
            }
            copy->Make();
            std::lock_guard<std::mutex> lock(mutex_);
            if (--pending_ == 0) done_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_, done_;
    std::deque<TCopy*> queue_;
    std::size_t pending_ = 0;
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

TCopyBatch::TCopyBatch() = default;

void TCopyBatch::MakeShareCopies() {
    std::vector<smb::ShareCopy> shared;
    std::vector<TCopy*> owners;
    for (const auto& copy : copies_) {
        if (copy->shared.empty()) continue;
        const bool get = copy->fd >= 0;
        smb::ShareCopy share;
        share.source = get ? copy->shared : copy->source;
        share.target = get ? copy->target : copy->shared;
        share.fd = copy->fd;
        shared.push_back(std::move(share));
        owners.push_back(copy.get());
    }
    smb::MakeCopies(shared);
    for (std::size_t i = 0; i < owners.size(); ++i) {
        TCopy& copy = *owners[i];
        copy.shared.clear();
        copy.made = shared[i].made;
        if (!copy.made) copy.error = shared[i].error;
        // The temporary takes its name by rename, as one of a local copy does.
        if (copy.fd >= 0 && !copy.temp.empty()) {
            ::close(copy.fd);
            copy.fd = -1;
        }
    }
}

TCopyBatch::~TCopyBatch() {
    workers_.reset();
    for (const auto& copy : copies_) copy->Release();
}

bool TCopyBatch::Full() const {
    // Half of what the process may open, so that the service's own files and connections keep their room.
    static const std::size_t cap = [] {
        rlimit limit {};
        if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return std::size_t{512};
        return std::max<std::size_t>(16, static_cast<std::size_t>(limit.rlim_cur / 2));
    }();
    return open_ >= cap;
}

bool TCopyBatch::Add(const std::string& source, const std::string& target) {
    auto copy = std::make_unique<TCopy>();
    copy->target = MapPath(target);
    if (smb::IsSharePath(source) && smb::IsSharePath(target)) {
        // Between shares the copy is made whole at once (the server keeps it); it counts as placed.
        if (!smb::CopyFile(source, target, false)) return false;
        copy->target.clear();
    } else if (smb::IsSharePath(source)) {
        // From a share into a local folder: a temporary that the share's workers fill at the commit, which then
        // waits for the disk with the others.
        if (FileFaults.Fails(fcCreate)) return Fail(EIO);
        copy->fd = CreateTemporary(copy->target, false, copy->temp);
        if (copy->fd < 0) return Fail(errno);
        copy->shared = source;
        ++open_;
    } else if (smb::IsSharePath(target)) {
        // Onto a share the copy is made and named at the commit (the server keeps it); it counts as placed.
        copy->source = MapPath(source);
        copy->shared = target;
        copy->target.clear();
    } else {
        copy->source = MapPath(source);
        copy->unnamed = !Full();
        open_ += copy->unnamed;
        if (!workers_) workers_ = std::make_unique<TWorkers>();
        workers_->Push(copy.get());
    }
    copies_.push_back(std::move(copy));
    return true;
}

std::size_t TCopyBatch::Commit(const std::function<void(std::size_t)>& placed) {
    if (workers_) workers_->Wait();
    MakeShareCopies();
    std::vector<std::unique_ptr<TCopy>> copies = std::move(copies_);
    copies_.clear();
    open_ = 0;
    // Closes the unnamed files and removes the temporary ones, whatever happens below.
    struct TRelease {
        std::vector<std::unique_ptr<TCopy>>& copies;
        ~TRelease() {
            for (const auto& copy : copies) copy->Release();
        }
    } release{copies};

    // The copies up to the first that failed; what comes after it is not placed.
    std::size_t made = 0;
    while (made < copies.size() && copies[made]->made) ++made;
    detail::FileError failure = made < copies.size() ? copies[made]->error : detail::FileError{};
    std::vector<std::string> folders, temps;
    for (std::size_t i = 0; i < made; ++i) {
        const TCopy& copy = *copies[i];
        if (!copy.Pending()) continue;
        if (!copy.temp.empty()) temps.push_back(copy.temp);
        std::string folder = ExtractFilePath(copy.target);
        if (std::find(folders.begin(), folders.end(), folder) == folders.end()) folders.push_back(std::move(folder));
    }
    // As SyncNativeFiles does it, the unnamed files included.
    bool synced = true;
    if (StopRequested()) {
        synced = Fail(ECANCELED);
    } else if (made <= kFewCopies) {
        for (std::size_t i = 0; i < made && synced; ++i)
            if (copies[i]->fd >= 0) synced = ::fdatasync(copies[i]->fd) == 0 || errno == EINVAL || Fail(errno);
        synced = synced && SyncNativeFiles(temps);
    } else {
        synced = SyncFileSystems(folders);
    }
    if (!synced) {
        failure = detail::LastFileError();
        made = 0;
    }

    // The names are given in steps, each made durable by a sync of the folders; while the caller finishes the
    // copies of one step, the next step's names are given on a thread of their own.
    const std::size_t step = made <= kFewCopies ? made : std::max<std::size_t>(kFewCopies, made / 8);
    std::mutex mutex;
    std::condition_variable progress;
    std::size_t durable = 0;  // copies whose names are on disk
    bool finished = false;
    detail::FileError placeFailure;
    auto place = [&] {
        std::size_t next = 0;
        bool ok = true;
        while (ok && next < made) {
            const std::size_t end = std::min(made, next + step);
            std::size_t i = next;
            while (i < end && copies[i]->Place()) ++i;
            ok = i == end;
            // Names that may not survive a crash do not count as placed: their sources must stay.
            for (const std::string& folder : folders)
                if (!SyncNativeFolder(folder)) {
                    ok = false;
                    i = next;
                    break;
                }
            next = i;
            std::lock_guard<std::mutex> lock(mutex);
            durable = next;
            if (!ok) placeFailure = detail::LastFileError();
            progress.notify_one();
        }
        std::lock_guard<std::mutex> lock(mutex);
        finished = true;
        progress.notify_one();
    };
    std::thread placer;
    if (made > step)
        placer = std::thread(place);
    else
        place();
    std::size_t reported = 0;
    for (;;) {
        std::size_t upTo = 0;
        bool last = false;
        {
            std::unique_lock<std::mutex> lock(mutex);
            progress.wait(lock, [&] { return durable > reported || finished; });
            upTo = durable;
            last = finished && durable == upTo;
        }
        if (placed)
            for (; reported < upTo; ++reported) placed(reported);
        reported = upTo;
        if (last) break;
    }
    if (placer.joinable()) placer.join();
    if (durable < made) failure = placeFailure;
    if (durable < copies.size())
        detail::Fail(failure);
    else
        Fail(0);
    return durable;
}

// Meant for leftovers of interrupted copies. The name tells neither age nor owner, so a copy still
// running in this folder would lose its temporary file as well.
std::vector<std::string> RemoveTemporaryCopies(const std::string& folder) {
    std::vector<std::string> removed;
    if (smb::IsSharePath(folder)) {
        try {
            for (const std::string& name : smb::ListFolderFiles(folder))
                if (IsTemporaryCopyName(name) && smb::DeleteFile(IncludeTrailingBackslash(folder) + name))
                    removed.push_back(name);
        } catch (const std::exception&) {
            // A share that cannot be listed now keeps its leftovers for a later run.
        }
        return removed;
    }
    std::string native = MapPath(folder);
    if (!native.empty() && native.back() != '/') native += '/';
    DIR* dir = ::opendir(native.empty() ? "." : native.c_str());
    if (!dir) return removed;
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        struct stat st {};
        // Only regular files are removed; a link or folder with a matching name stays.
        if (IsTemporaryCopyName(name) && ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            S_ISREG(st.st_mode) && ::unlinkat(::dirfd(dir), entry->d_name, 0) == 0)
            removed.push_back(name);
    }
    ::closedir(dir);
    std::sort(removed.begin(), removed.end());
    return removed;
}

std::vector<std::string> ListFolderFiles(const std::string& folder) {
    if (smb::IsSharePath(folder)) return smb::ListFolderFiles(folder);
    const std::string native = MapPath(folder);
    std::vector<std::string> names;
    DIR* dir = ::opendir(native.c_str());
    if (!dir) {
        if (errno == ENOENT || errno == ENOTDIR) return names;
        throw EFOpenError("Cannot open folder \"" + folder + "\". " + std::strerror(errno));
    }
    const int dirFd = ::dirfd(dir);
    while (dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        // The entry's type spares a look at each file; a link counts as what it points to.
        struct stat st {};
        if (entry->d_type == DT_REG ||
            ((entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) &&
             ::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)))
            names.push_back(name);
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end());
    return names;
}

std::string ReadFileBytes(const std::string& path) {
    Fd fd(::open(MapPath(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw EFOpenError(OpenErrorText(path, errno));
    std::string data;
    char buffer[1 << 16];
    // Reads until the end instead of trusting a size, so files that report none, as in /proc, are
    // read whole.
    for (;;) {
        ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw EFOpenError("Cannot read file \"" + path + "\". " + std::strerror(errno));
        }
        if (n == 0) break;
        data.append(buffer, static_cast<size_t>(n));
    }
    return data;
}

std::vector<std::string> ReadTextLines(const std::string& path) {
    TTextLineReader reader(path);
    std::vector<std::string> lines;
    std::string line;
    while (reader.ReadLine(line)) lines.push_back(line);
    return lines;
}

TTextLineReader::TTextLineReader(const std::string& path, std::size_t maxLine, std::size_t blockSize,
                                 bool nulEndsText)
    : fd_(::open(MapPath(path).c_str(), O_RDONLY | O_CLOEXEC)), path_(path), maxLine_(maxLine),
      nulEndsText_(nulEndsText) {
    if (fd_.get() < 0) throw EFOpenError(OpenErrorText(path, errno));
    buffer_.resize(std::max<std::size_t>(1, blockSize));
}

bool TTextLineReader::Fill() {
    if (eof_) return false;
    ssize_t n;
    do {
        n = ::read(fd_.get(), buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw EFOpenError("Cannot read file \"" + path_ + "\". " + std::strerror(errno));
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    eof_ = n == 0;
    return n > 0;
}

bool TTextLineReader::ReadLine(std::string& line) {
    line.clear();
    bool any = false;  // a character was seen: the text after the last line end is a line too
    for (;;) {
        if (pos_ == end_ && !Fill()) {
            if (any) ++lines_;
            return any;
        }
        if (pendingCR_) {
            pendingCR_ = false;
            if (buffer_[pos_] == '\n') ++pos_;
            continue;
        }
        const char* start = buffer_.data() + pos_;
        const char* stop = std::find_if(start, static_cast<const char*>(buffer_.data() + end_), [this](char c) {
            return c == '\r' || c == '\n' || (c == '\0' && nulEndsText_);
        });
        const auto k = static_cast<std::size_t>(stop - start);
        if (k > maxLine_ - line.size())
            throw Exception("Line " + std::to_string(lines_ + 1) + " of \"" + path_ + "\" is longer than " +
                            std::to_string(maxLine_) + " bytes");
        line.append(start, k);
        pos_ += k;
        any = any || k > 0;
        if (pos_ == end_) continue;
        if (buffer_[pos_] == '\0') {
            eof_ = true;
            pos_ = end_;
            continue;
        }
        pendingCR_ = buffer_[pos_++] == '\r';
        ++lines_;
        return true;
    }
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    if (FileFaults.Fails(fcCreate)) throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(EIO));
    // Writes in place: an existing file is emptied on opening, so a failure later on leaves it
    // incomplete.
    Fd fd(::open(MapPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    if (!WriteAll(fd.get(), bytes.data(), bytes.size()) || !fd.Close()) throw EWriteError("Stream write error");
}

void AppendToExistingFile(const std::string& path, const std::string& bytes) {
    // Without O_CREAT a missing file is an error. O_APPEND puts each write at the current end,
    // even when others append too.
    Fd fd(::open(MapPath(path).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd.get() < 0) throw EFOpenError(OpenErrorText(path, errno));
    if (!WriteAll(fd.get(), bytes.data(), bytes.size()) || !fd.Close()) throw EWriteError("Stream write error");
}

TFileWriter::TFileWriter(const std::string& path) {
    if (FileFaults.Fails(fcCreate)) throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(EIO));
    fd_ = ::open(MapPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    buffer_.reserve(1 << 16);
}

TFileWriter::~TFileWriter() {
    // Bytes still in the buffer are dropped here. Close is the call that writes them and can
    // report a failure.
    if (fd_ >= 0) ::close(fd_);
}

void TFileWriter::Write(const char* data, std::size_t size) {
    if (fd_ < 0) throw EWriteError("Stream write error");
    buffer_.append(data, size);
    // The buffer may pass 64 KiB before it is written: 65000 bytes held plus 1000 new ones go out
    // as 66000.
    if (buffer_.size() >= (1 << 16)) Flush();
}

void TFileWriter::Flush() {
    const bool ok = WriteAll(fd_, buffer_.data(), buffer_.size());
    // Cleared even after a failure, since part of the data may already be in the file and a later
    // Close would write it twice.
    buffer_.clear();
    if (!ok) throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
}

void TFileWriter::Close() {
    if (fd_ < 0) return;
    // If this throws, the descriptor stays set and the destructor closes it. A second Close after
    // a completed one does nothing.
    Flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
}

}  // namespace vek
