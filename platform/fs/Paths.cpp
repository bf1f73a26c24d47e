/*
 * Splits and rebuilds path text, maps drive-style paths to native ones, and makes or recognises
 * the names of temporary copies. The splitting functions share FolderEnd, so folder part plus file
 * name gives the input back, and the extension functions build on the file name. MapPath reads the
 * environment at each call, so a changed variable takes effect at once.
 */
#include "platform/fs/Paths.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <random>

namespace vek {

namespace {

bool IsDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }

std::string MapPath(const std::string& path) {
    std::string root;
    std::string rest;
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == ':') {
        const std::string var = std::string("VEK_DRIVE_") + static_cast<char>(std::toupper(path[0]));
        const char* dir = std::getenv(var.c_str());
        // An empty variable counts as unset, so root is never empty and root.back() below is
        // valid.
        root = dir && *dir ? dir : "/";
        rest = path.substr(2);
    } else if (!path.empty() && path[0] == '\\' && (path.size() == 1 || path[1] != '\\')) {
        const char* dir = std::getenv("VEK_DRIVE_C");
        root = dir && *dir ? dir : "/";
        rest = path;
    } else {
        // A path with two leading backslashes also comes here, not to drive C: "\\host\x" becomes
        // "//host/x".
        std::string native = path;
        std::replace(native.begin(), native.end(), '\\', '/');
        return native;
    }
    std::replace(rest.begin(), rest.end(), '\\', '/');
    // With root "/srv/c", "c:x" needs a slash added and gives "/srv/c/x"; with root "/", "c:\x"
    // loses its own and gives "/x".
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

std::string ChangeFileExt(const std::string& path, const std::string& ext) {
    // A dot in a folder name does not count: "a.b\c" with ".txt" gives "a.b\c.txt". The new
    // extension must bring its own dot.
    return path.substr(0, path.size() - ExtractFileExt(path).size()) + ext;
}

std::string IncludeTrailingBackslash(const std::string& path) {
    return !path.empty() && IsPathSeparator(path.back()) ? path : path + "\\";
}

std::string TemporaryCopyName(const std::string& name) {
    static thread_local std::mt19937_64 random(std::random_device{}());
    constexpr std::size_t kMaxName = 255;
    const std::string number = std::to_string(random() % 1000000000);
    // A nine-digit number leaves 255 - 7 - 9 = 239 bytes. If byte 239, the first one dropped,
    // continues a character, the cut moves back to that character's start.
    std::size_t keep = std::min(name.size(), kMaxName - std::strlen("..part-") - number.size());
    // A cut name keeps its characters whole (UTF-8).
    if (keep < name.size())
        while (keep > 1 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80) --keep;
    return "." + name.substr(0, keep) + ".part-" + number;
}

bool IsTemporaryCopyName(const std::string& name) {
    const size_t mark = name.rfind(".part-");
    // A mark at 2 or later leaves at least one character of name after the leading dot.
    if (name.size() < 2 || name[0] != '.' || mark == std::string::npos || mark < 2) return false;
    const std::string number = name.substr(mark + 6);
    return !number.empty() && number.find_first_not_of("0123456789") == std::string::npos;
}

}  // namespace vek
