#include "platform/fs/Files.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

#include "platform/fs/Smb.h"
#include "platform/text/Exception.h"

namespace vek {

namespace {

thread_local int lastError = 0;
thread_local std::string lastErrorText;  // when the errno text alone would not say enough (shares)

bool Fail(int code) {
    lastError = code;
    lastErrorText.clear();
    return false;
}

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Closes a descriptor when it goes out of scope.
class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    // Closes now and reports a failing close (which can be a failing write of buffered data).
    bool Close() {
        int fd = fd_;
        fd_ = -1;
        return fd < 0 || ::close(fd) == 0;
    }

private:
    int fd_;
};

std::string OpenErrorText(const std::string& path, int code) {
    return "Cannot open file \"" + path + "\". " + std::strerror(code);
}

bool WriteAll(int fd, const char* data, size_t size) {
    if (FileFaults.Fails(fcWrite)) {
        errno = EIO;
        return false;
    }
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

// Copies the source's bytes, mode and modification time into a new temporary file beside the target; on success
// tempPath names the complete, synced file.
bool CopyToTemporary(const std::string& source, const std::string& target, std::string& tempPath) {
    Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return Fail(errno);
    struct stat st {};
    if (::fstat(in.get(), &st) != 0) return Fail(errno);
    if (S_ISDIR(st.st_mode)) return Fail(EISDIR);

    const std::string folder = ExtractFilePath(target);
    if (FileFaults.Fails(fcCreate)) return Fail(EIO);
    static thread_local std::mt19937_64 random(std::random_device{}());
    int outFd = -1;
    for (int attempt = 0; attempt < 100 && outFd < 0; ++attempt) {
        tempPath = folder + "." + ExtractFileName(target) + ".part-" + std::to_string(random() % 1000000000);
        outFd = ::open(tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (outFd < 0 && errno != EEXIST) return Fail(errno);
    }
    if (outFd < 0) return Fail(EEXIST);
    Fd out(outFd);

    auto abandon = [&](int code) {
        ::unlink(tempPath.c_str());
        return Fail(code);
    };
    char buffer[1 << 16];
    for (;;) {
        ssize_t n = ::read(in.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return abandon(errno);
        }
        if (n == 0) break;
        if (!WriteAll(out.get(), buffer, static_cast<size_t>(n))) return abandon(errno);
    }
    ::fchmod(out.get(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(out.get(), times);
    if (::fsync(out.get()) != 0 && errno != EINVAL) return abandon(errno);
    if (!out.Close()) return abandon(errno);
    return true;
}

// Gives the complete temporary file the target name, never replacing an existing target.
bool LinkNoReplace(const std::string& tempPath, const std::string& target) {
    if (FileFaults.Fails(fcRename)) {
        ::unlink(tempPath.c_str());
        return Fail(EIO);
    }
    if (::link(tempPath.c_str(), target.c_str()) == 0) {
        ::unlink(tempPath.c_str());
        return true;
    }
    int code = errno;
    if (code == EPERM || code == ENOTSUP || code == EOPNOTSUPP || code == EMLINK) {
        // File systems without hard links: rename, refusing to replace.
        if (::renameat2(AT_FDCWD, tempPath.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0) return true;
        code = errno;
    }
    ::unlink(tempPath.c_str());
    return Fail(code);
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

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string MapPath(const std::string& path) {
    std::string root;
    std::string rest;
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
        const std::string var = std::string("VEK_DRIVE_") + static_cast<char>(std::toupper(path[0]));
        const char* dir = std::getenv(var.c_str());
        root = dir && *dir ? dir : "/";
        rest = path.substr(2);
    } else if (!path.empty() && path[0] == '\\' && (path.size() == 1 || path[1] != '\\')) {
        const char* dir = std::getenv("VEK_DRIVE_C");
        root = dir && *dir ? dir : "/";
        rest = path;
    } else {
        std::string native = path;
        std::replace(native.begin(), native.end(), '\\', '/');
        return native;
    }
    std::replace(rest.begin(), rest.end(), '\\', '/');
    if (root.back() == '/') {
        size_t start = rest.find_first_not_of('/');
        rest.erase(0, start == std::string::npos ? rest.size() : start);
    } else if (!rest.empty() && rest[0] != '/') {
        root += '/';
    }
    return root + rest;
}

namespace {

// The end of the folder part: the last separator, or the ":" of a drive ("c:x.txt").
size_t FolderEnd(const std::string& path) {
    size_t pos = path.find_last_of("\\/");
    if (pos == std::string::npos && path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') pos = 1;
    return pos;
}

}  // namespace

std::string ExtractFilePath(const std::string& path) {
    size_t pos = FolderEnd(path);
    return pos == std::string::npos ? std::string() : path.substr(0, pos + 1);
}

std::string ExtractFileName(const std::string& path) {
    size_t pos = FolderEnd(path);
    return pos == std::string::npos ? path : path.substr(pos + 1);
}

std::string ExtractFileExt(const std::string& path) {
    const std::string name = ExtractFileName(path);
    size_t pos = name.rfind('.');
    return pos == std::string::npos ? std::string() : name.substr(pos);
}

std::string IncludeTrailingBackslash(const std::string& path) {
    return !path.empty() && IsPathSeparator(path.back()) ? path : path + "\\";
}

std::string ProgramFileName() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

bool FileExists(const std::string& path) {
    struct stat st {};
    if (path.empty()) return false;
    if (smb::IsSharePath(path)) return smb::FileExists(path);
    if (::stat(MapPath(path).c_str(), &st) != 0) return Fail(errno);
    return !S_ISDIR(st.st_mode) || Fail(EISDIR);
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
    for (size_t pos = 1; pos <= native.size(); ++pos) {
        if (pos < native.size() && native[pos] != '/') continue;
        const std::string part = native.substr(0, pos);
        if (::mkdir(part.c_str(), 0777) != 0 && errno != EEXIST) return Fail(errno);
    }
    struct stat st {};
    if (::stat(native.c_str(), &st) != 0) return Fail(errno);
    return S_ISDIR(st.st_mode) ? true : Fail(ENOTDIR);
}

bool CopyFileNoReplace(const std::string& source, const std::string& target) {
    if (smb::IsSharePath(source) || smb::IsSharePath(target)) return smb::CopyFile(source, target, false);
    const std::string from = MapPath(source);
    const std::string to = MapPath(target);
    if (::access(to.c_str(), F_OK) == 0) return Fail(EEXIST);
    std::string temp;
    return CopyToTemporary(from, to, temp) && LinkNoReplace(temp, to);
}

bool MoveFileReplace(const std::string& source, const std::string& target) {
    if (smb::IsSharePath(source) || smb::IsSharePath(target)) return smb::MoveFileReplace(source, target);
    const std::string from = MapPath(source);
    const std::string to = MapPath(target);
    if (Rename(from, to)) return true;
    if (errno != EXDEV) return Fail(errno);
    std::string temp;
    if (!CopyToTemporary(from, to, temp)) return false;
    if (!Rename(temp, to)) {
        int code = errno;
        ::unlink(temp.c_str());
        return Fail(code);
    }
    return Unlink(from) ? true : Fail(errno);
}

bool RenameFileNoReplace(const std::string& source, const std::string& target) {
    const std::string from = MapPath(source);
    const std::string to = MapPath(target);
    if (FileFaults.Fails(fcRename)) return Fail(EIO);
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno != EINVAL && errno != ENOSYS) return Fail(errno);
    // File systems without the flag: a hard link refuses an existing target too.
    if (::link(from.c_str(), to.c_str()) != 0) return Fail(errno);
    return Unlink(from) ? true : Fail(errno);
}

bool SyncFile(const std::string& path) {
    Fd file(::open(MapPath(path).c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return Fail(errno);
    if (::fsync(file.get()) != 0 && errno != EINVAL) return Fail(errno);
    return true;
}

bool DeleteFile(const std::string& path) {
    if (smb::IsSharePath(path)) return smb::DeleteFile(path);
    const std::string native = MapPath(path);
    struct stat st {};
    if (::lstat(native.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return Fail(EISDIR);
    return Unlink(native) ? true : Fail(errno);
}

std::string LastFileErrorText() {
    if (!lastErrorText.empty()) return lastErrorText;
    return lastError ? std::strerror(lastError) : std::string();
}

bool LastFileErrorIs(int code) { return lastError == code; }

bool detail::FailWithText(int code, const std::string& text) {
    lastError = code;
    lastErrorText = text;
    return false;
}

detail::FileError detail::LastFileError() { return {lastError, LastFileErrorText()}; }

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
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, 0) == 0 && S_ISREG(st.st_mode)) names.push_back(name);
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
    const std::string data = ReadFileBytes(path);
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < data.size()) {
        size_t end = data.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.push_back(data.substr(start));
            break;
        }
        lines.push_back(data.substr(start, end - start));
        start = end + (data[end] == '\r' && end + 1 < data.size() && data[end + 1] == '\n' ? 2 : 1);
    }
    return lines;
}

void WriteFileBytes(const std::string& path, const std::string& bytes) {
    if (FileFaults.Fails(fcCreate)) throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(EIO));
    Fd fd(::open(MapPath(path).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (fd.get() < 0) throw EFOpenError("Cannot create file \"" + path + "\". " + std::strerror(errno));
    if (!WriteAll(fd.get(), bytes.data(), bytes.size()) || !fd.Close()) throw EWriteError("Stream write error");
}

void AppendToExistingFile(const std::string& path, const std::string& bytes) {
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
    if (fd_ >= 0) ::close(fd_);
}

void TFileWriter::Write(const char* data, std::size_t size) {
    if (fd_ < 0) throw EWriteError("Stream write error");
    buffer_.append(data, size);
    if (buffer_.size() >= (1 << 16)) Flush();
}

void TFileWriter::Flush() {
    const bool ok = WriteAll(fd_, buffer_.data(), buffer_.size());
    buffer_.clear();
    if (!ok) throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
}

void TFileWriter::Close() {
    if (fd_ < 0) return;
    Flush();
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0) throw EWriteError(std::string("Stream write error: ") + std::strerror(errno));
}

}  // namespace vek
