// The child processes of a process, found through /proc.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace vektest {

// The processes whose parent is `parent` and whose command line holds `argument`.
inline std::vector<pid_t> ChildrenWith(pid_t parent, const std::string& argument) {
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::vector<pid_t> pids;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = read(entry.path() / "stat");
        const std::size_t end = stat.rfind(')');
        if (end == std::string::npos) continue;
        std::istringstream fields(stat.substr(end + 1));
        std::string state;
        pid_t parentOf = 0;
        fields >> state >> parentOf;
        if (parentOf == parent && read(entry.path() / "cmdline").find(argument) != std::string::npos)
            pids.push_back(std::stoi(name));
    }
    return pids;
}

}  // namespace vektest
