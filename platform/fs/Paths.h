// Paths as text: their parts, their native form, and the names of temporary copies. No disk access.
//
// Paths take "\" and "/" alike as separators. A path that starts with a drive letter ("c:\temp\x") lies in the
// folder that the environment variable VEK_DRIVE_<letter> names ("/" when unset); a path that starts with a single
// "\" lies at the root of drive C; every other path (native "/..." or relative) is used as it stands, with its
// backslashes made slashes.
#pragma once

#include <string>

namespace vek {

bool IsPathSeparator(char c);  // "\" or "/"
// The native Linux path of a system path.
std::string MapPath(const std::string& path);
// The folder part with its trailing separator ("c:\a\b.txt" -> "c:\a\"); empty when there is none.
std::string ExtractFilePath(const std::string& path);
// The part after the last separator.
std::string ExtractFileName(const std::string& path);
// The file name's extension from its last "." on ("b.tar.gz" -> ".gz"); empty when the name has no ".".
std::string ExtractFileExt(const std::string& path);
// The path with its file name's extension replaced by ext (appended when it has none).
std::string ChangeFileExt(const std::string& path, const std::string& ext);
// The path with "\" appended when it ends in neither separator.
std::string IncludeTrailingBackslash(const std::string& path);

// The name of a temporary copy of the file: ".", the name, ".part-" and a random number, the name cut short where
// the whole would pass the 255 bytes that a file name may have.
std::string TemporaryCopyName(const std::string& name);
// Whether a file name is one of those temporary copies.
bool IsTemporaryCopyName(const std::string& name);

}  // namespace vek
