// What the fuzz targets share: a scratch folder of the process for input files, and the service log sent to a
// drive that does not exist, so that trace lines cost an open that fails instead of a growing file.
#pragma once

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace fuzz {

inline std::string Text(const std::uint8_t* data, std::size_t size) {
    return std::string(reinterpret_cast<const char*>(data), size);
}

inline void QuietServiceLog() { setenv("VEK_DRIVE_C", "/nonexistent/vek-fuzz-drive", 1); }

// A folder of this process, made on first use and removed when the process exits. A run that a crash or a
// time-out ends leaves through _Exit and cannot remove its own; the next run removes those of processes that
// are gone.
class TScratchDir {
public:
    TScratchDir() : path_(std::filesystem::temp_directory_path() / (Prefix() + std::to_string(getpid()))) {
        RemoveLeftovers();
        std::filesystem::create_directories(path_);
    }
    ~TScratchDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TScratchDir(const TScratchDir&) = delete;
    TScratchDir& operator=(const TScratchDir&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    static std::string Prefix() { return "vek-fuzz-"; }
    static void RemoveLeftovers() {
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::temp_directory_path(), ec)) {
            const std::string name = entry.path().filename().string();
            if (name.rfind(Prefix(), 0) != 0) continue;
            char* end = nullptr;
            const long pid = std::strtol(name.c_str() + Prefix().size(), &end, 10);
            if (pid <= 0 || *end != '\0') continue;
            if (kill(static_cast<pid_t>(pid), 0) == -1 && errno == ESRCH) std::filesystem::remove_all(entry.path(), ec);
        }
    }
    std::filesystem::path path_;
};

inline const std::filesystem::path& ScratchDir() {
    static const TScratchDir dir;
    return dir.path();
}

inline std::string WriteScratchFile(const std::string& name, const std::string& content) {
    const std::filesystem::path path = ScratchDir() / name;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(content.data(),
                                                                  static_cast<std::streamsize>(content.size()));
    return path.string();
}

// A broken invariant is a crash for the fuzzer.
inline void Check(bool holds, const char* what) {
    if (!holds) {
        std::fprintf(stderr, "invariant broken: %s\n", what);
        std::abort();
    }
}

}  // namespace fuzz
