// A folder that refuses new names for as long as the object lives, even to root: the mode bits for an ordinary
// user, the file system's immutable attribute for root (who passes the mode bits). Active() tells whether it
// could be made so (the attribute needs a file system that has it, such as ext4).
#pragma once

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

namespace vektest {

class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const std::string& folder) : folder_(folder) {
        if (geteuid() != 0) {
            active_ = ::chmod(folder.c_str(), 0555) == 0;
            return;
        }
        active_ = SetImmutable(true);
    }
    ~ReadOnlyFolder() { Release(); }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

    bool Active() const { return active_; }
    void Release() {
        if (!active_) return;
        if (geteuid() != 0) {
            ::chmod(folder_.c_str(), 0755);
        } else {
            SetImmutable(false);
        }
        active_ = false;
    }

private:
    bool SetImmutable(bool on) {
        const int fd = ::open(folder_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        if (ok) {
            flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
            ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        }
        ::close(fd);
        return ok;
    }

    std::string folder_;
    bool active_ = false;
};

}  // namespace vektest
