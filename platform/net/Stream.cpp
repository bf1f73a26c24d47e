/*
 * Writes bytes at a position each stream keeps for itself, into a growing string or straight to a
 * file descriptor. Seek only stores the offset, taking a negative one as 0, and the next Write
 * starts there and moves it on. Failures surface as exceptions from opening and writing.
 */
#include "platform/net/Stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/text/Exception.h"

namespace vek {

void TMemoryStream::Write(const char* data, std::size_t size) {
    auto end = static_cast<std::size_t>(position_) + size;
    if (end > Limit) throw EWriteError("Stream write error: more than " + std::to_string(Limit) + " bytes");
    // A Seek past the end leaves a gap that is filled with zero bytes: with 3 bytes held and
    // position 5, writing 2 resizes to 7 and bytes 3 and 4 become zero.
    if (end > data_.size()) data_.resize(end);
    data_.replace(static_cast<std::size_t>(position_), size, data, size);
    position_ = static_cast<std::int64_t>(end);
}

std::int64_t TMemoryStream::Seek(std::int64_t offset) {
    position_ = offset < 0 ? 0 : offset;
    return position_;
}

TFileStream::TFileStream(const std::string& path, TFileMode mode) {
    bool create = mode == TFileMode::fmCreate;
    int flags = O_CLOEXEC | (create ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDWR);
    fd_ = open(path.c_str(), flags, 0666);
    if (fd_ < 0)
        throw EFOpenError(std::string(create ? "Cannot create file \"" : "Cannot open file \"") + path + "\". " +
                          std::strerror(errno));
}

TFileStream::~TFileStream() {
    if (fd_ >= 0) close(fd_);
}

void TFileStream::Write(const char* data, std::size_t size) {
    while (size > 0) {
        // pwrite may take only part of the data, so the loop goes on with the rest.
        ssize_t n = pwrite(fd_, data, size, position_);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw EWriteError(std::string("Stream write error: ") + std::strerror(n < 0 ? errno : ENOSPC));
        data += n;
        size -= static_cast<std::size_t>(n);
        position_ += n;
    }
}

std::int64_t TFileStream::Seek(std::int64_t offset) {
    position_ = offset < 0 ? 0 : offset;
    return position_;
}

std::int64_t TFileStream::Size() const {
    struct stat st {};
    return fstat(fd_, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : 0;
}

}  // namespace vek
