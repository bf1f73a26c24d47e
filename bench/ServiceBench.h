// What the benchmarks that run the built service share: an installation made from the files an operator installs,
// the service log followed as it grows, the peak memory of a process from its own counters, a shell command timed
// with the peak memory of its processes, and the figures printed as median (min-max).
#pragma once

#include <spawn.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/ServiceFixture.h"

extern char** environ;

namespace vekbench {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The installation as conf/ gives it (Options.ini, VEKdata.sql, English.lng, the reference main database), with
// the scheduler ticking every second and the main database holding the extra statements.
inline void InstallAsShipped(vektest::ServiceInstallation& installation, const std::string& extraSql) {
    std::string options = vektest::ReadFile(vektest::SourceDir() / "conf" / "Options.ini");
    const std::size_t at = options.find("\nNoSvcTmr=");
    if (at != std::string::npos) options.replace(at + 1, options.find('\n', at + 1) - at - 1, "NoSvcTmr=1");
    vektest::WriteFile(installation.ProgramDir / "Options.ini", options);
    installation.WriteScript(vektest::ReadFile(vektest::SourceDir() / "conf" / "VEKdata.sql"));
    installation.CreateMainDatabase(extraSql);
}

// Writes everything of the file system that holds the folder to disk (what `sync -f` does).
inline void SyncFileSystem(const fs::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::syncfs(fd);
        ::close(fd);
    }
}

// The service log, read as it grows: each message (the text after "]: ") with the time the benchmark saw it,
// within microseconds of its writing, since the reader wakes on the file's change.
class LogFollower {
public:
    explicit LogFollower(const fs::path& logFile) : file_(logFile) {
        inotify_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        ::inotify_add_watch(inotify_, logFile.parent_path().c_str(), IN_MODIFY | IN_CREATE);
    }
    ~LogFollower() { ::close(inotify_); }
    LogFollower(const LogFollower&) = delete;
    LogFollower& operator=(const LogFollower&) = delete;

    struct Line {
        Clock::time_point seen;
        std::string message;
    };

    // The next message that starts with `prefix`, skipping the others; nothing when the time-out passed first.
    std::optional<Line> WaitFor(const std::string& prefix, std::chrono::milliseconds timeout) {
        return WaitUntil([&](const std::string& m) { return m.compare(0, prefix.size(), prefix) == 0; }, timeout);
    }
    // The same for the next line that holds `text` anywhere (the levelled log's lines start with their level).
    std::optional<Line> WaitForText(const std::string& text, std::chrono::milliseconds timeout) {
        return WaitUntil([&](const std::string& m) { return m.find(text) != std::string::npos; }, timeout);
    }

private:
    template <typename Match>
    std::optional<Line> WaitUntil(Match match, std::chrono::milliseconds timeout) {
        const auto end = Clock::now() + timeout;
        for (;;) {
            while (next_ < lines_.size()) {
                const Line& line = lines_[next_++];
                if (match(line.message)) return line;
            }
            if (lines_.size() > 100000) {
                lines_.clear();
                next_ = 0;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count();
            if (left < 0) return std::nullopt;
            pollfd p{inotify_, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<long long>(left, 100)) + 1);
            char events[4096];
            while (::read(inotify_, events, sizeof events) > 0) {
            }
            ReadNew();
        }
    }

    void ReadNew() {
        std::ifstream in(file_, std::ios::binary);
        if (!in) return;
        in.seekg(static_cast<std::streamoff>(offset_));
        char buffer[1 << 16];
        const auto now = Clock::now();
        while (in.read(buffer, sizeof buffer), in.gcount() > 0) {
            offset_ += static_cast<std::size_t>(in.gcount());
            partial_.append(buffer, static_cast<std::size_t>(in.gcount()));
        }
        std::size_t start = 0, eol;
        while ((eol = partial_.find('\n', start)) != std::string::npos) {
            std::string line = partial_.substr(start, eol - start);
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::size_t colon = line.find("]: ");
            lines_.push_back({now, colon == std::string::npos ? line : line.substr(colon + 3)});
            start = eol + 1;
        }
        partial_.erase(0, start);
    }

    fs::path file_;
    int inotify_ = -1;
    std::size_t offset_ = 0;
    std::string partial_;
    std::vector<Line> lines_;
    std::size_t next_ = 0;
};

// The peak resident memory of a running process (VmHWM), in KiB; 0 when it cannot be read.
inline long PeakKiB(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
    return 0;
}

// A shell command run to its end: its time, whether it succeeded, and the peak resident memory of the largest of
// its processes (the shell and every program it waited for).
struct ShellRun {
    double seconds = 0;
    bool ok = false;
    long peakKiB = 0;
};
inline ShellRun RunShell(const std::string& command) {
    const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
    ShellRun run;
    const auto start = Clock::now();
    pid_t pid = 0;
    if (::posix_spawn(&pid, "/bin/sh", nullptr, nullptr, const_cast<char**>(argv), environ) != 0) return run;
    int status = 0;
    rusage usage{};
    while (::wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakKiB = usage.ru_maxrss;
    return run;
}

// Median and range of a series.
struct Spread {
    double median = 0, min = 0, max = 0;
};
inline Spread SpreadOf(std::vector<double> values) {
    if (values.empty()) return {};
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return {n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2, values.front(), values.back()};
}
inline std::string Format(const Spread& s, const char* format) {
    char text[128];
    std::string f = std::string(format) + " (" + format + "-" + format + ")";
    std::snprintf(text, sizeof text, f.c_str(), s.median, s.min, s.max);
    return text;
}

}  // namespace vekbench
