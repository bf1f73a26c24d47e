// Helpers for unit tests: a temporary folder and environment variables that are put back afterwards.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "platform/fs/Files.h"

namespace vektest {

// A fresh folder under /tmp, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir() {
        char pattern[] = "/tmp/vek-test-XXXXXX";
        path_ = mkdtemp(pattern);
    }
    ~TempDir() { std::filesystem::remove_all(path_); }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    // The folder with a trailing "/".
    std::string dir() const { return path_ + "/"; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A fresh folder on another file system than /tmp (a folder of /dev/shm, a tmpfs of its own on Linux), removed
// with everything in it when the object goes; path() is empty where there is none.
class OtherFileSystemDir {
public:
    OtherFileSystemDir() {
        char pattern[] = "/dev/shm/vek-test-XXXXXX";
        if (!mkdtemp(pattern)) return;
        struct stat here {}, there {};
        if (stat("/tmp", &here) == 0 && stat(pattern, &there) == 0 && here.st_dev != there.st_dev)
            path_ = pattern;
        else
            std::filesystem::remove_all(pattern);
    }
    ~OtherFileSystemDir() {
        if (!path_.empty()) std::filesystem::remove_all(path_);
    }
    OtherFileSystemDir(const OtherFileSystemDir&) = delete;
    OtherFileSystemDir& operator=(const OtherFileSystemDir&) = delete;
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// Sets (value) or clears (nullptr) an environment variable and restores the old state when it goes.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = getenv(name)) saved_ = old;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (saved_) setenv(name_.c_str(), saved_->c_str(), 1);
        else unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> saved_;
};

// The names of the regular files in `dir`, sorted; none when it cannot be read.
inline std::vector<std::string> SortedFileNames(const std::filesystem::path& dir) {
    std::vector<std::string> names;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        if (entry.is_regular_file()) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// How many regular files of `dir` are temporary copies (".name.part-N"), or how many are not.
inline int CountFiles(const std::filesystem::path& dir, bool temporary) {
    int n = 0;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ec))
        n += entry.is_regular_file(ec) && vek::IsTemporaryCopyName(entry.path().filename().string()) == temporary;
    return n;
}

}  // namespace vektest
