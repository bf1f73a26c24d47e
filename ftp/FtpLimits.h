// What a server can make the client hold or write, in one place. Each limit is far above what a real server sends;
// past it the operation fails with a log line instead of growing the process or the logs.
#pragma once

#include <cstddef>
#include <string>

namespace FtpLimits {

constexpr std::size_t MaxReplyLine = 64 * 1024;          // one line of a reply, line end included
constexpr std::size_t MaxReplyBytes = 1024 * 1024;       // a whole reply, every line of a multi-line one
constexpr std::size_t MaxListingBytes = 256 * 1024 * 1024;  // one listing as the data connection delivers it
constexpr std::size_t MaxRemoteName = 4096;              // a name to download; longer ones are never fetched
constexpr std::size_t MaxListingLine = MaxRemoteName + 1024;  // a listing line; longer ones are left out
constexpr std::size_t MaxLoggedText = 400;               // a server's text inside one log line

// A server's text as a log line may hold it: line ends become blanks (a trailing one goes), a NUL byte the two
// characters "\0", and past MaxLoggedText the rest is cut off with the number of bytes left out.
std::string LogText(const std::string& text);

}  // namespace FtpLimits
