// Byte streams that a socket in stream mode writes into: an in-memory text and a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vek {

class TStream {
public:
    virtual ~TStream() = default;
    // Writes at the position and moves it on; raises EWriteError.
    virtual void Write(const char* data, std::size_t size) = 0;
    // Moves to an offset from the start; returns the new position.
    virtual std::int64_t Seek(std::int64_t offset) = 0;
    virtual std::int64_t Position() const = 0;
    virtual std::int64_t Size() const = 0;
};

class TMemoryStream : public TStream {
public:
    // Write raises EWriteError when the data would grow past Limit bytes.
    std::size_t Limit = static_cast<std::size_t>(-1);
    void Write(const char* data, std::size_t size) override;
    std::int64_t Seek(std::int64_t offset) override;
    std::int64_t Position() const override { return position_; }
    std::int64_t Size() const override { return static_cast<std::int64_t>(data_.size()); }
    const std::string& DataString() const { return data_; }

private:
    std::string data_;
    std::int64_t position_ = 0;
};

// fmCreate makes the file anew (truncated); fmOpenReadWrite opens an existing file at position 0.
enum class TFileMode { fmCreate, fmOpenReadWrite };

// A file on a native path, written straight through without a buffer of its own.
class TFileStream : public TStream {
public:
    // Raises EFOpenError ("Cannot create file" / "Cannot open file" with the path and the reason).
    TFileStream(const std::string& path, TFileMode mode);
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    void Write(const char* data, std::size_t size) override;
    std::int64_t Seek(std::int64_t offset) override;
    std::int64_t Position() const override { return position_; }
    std::int64_t Size() const override;

private:
    int fd_ = -1;
    std::int64_t position_ = 0;
};

}  // namespace vek
