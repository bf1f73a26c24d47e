#include "ftp/FtpServiceLog.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"

void WriteFtpServiceLog(const std::string& text) {
    try {
        std::string line = vek::DateTimeToStr(vek::Now());
        line.insert(0, 1, '[');
        line.append("]: ").append(text).append("\r\n");
        int fd = open(vek::MapPath("C:\\VEKServLog.txt").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // One write per line, so that lines of other writers never interleave with it.
        [[maybe_unused]] ssize_t n = write(fd, line.data(), line.size());
        close(fd);
    } catch (...) {
    }
}
