#include "service/ServiceLog.h"

#include <fcntl.h>
#include <unistd.h>

#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"

std::string ServiceLogLine(const std::string& text) {
    return "[" + vek::DateTimeToStr(vek::Now()) + "]: " + text + "\r\n";
}

void AppendServiceLog(const std::string& text) {
    try {
        const std::string line = ServiceLogLine(text);
        int fd = open(vek::MapPath(ServiceLogFileName).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        // One write per line, so that the lines of other writers never cut into it.
        [[maybe_unused]] ssize_t n = write(fd, line.data(), line.size());
        close(fd);
    } catch (...) {
    }
}
