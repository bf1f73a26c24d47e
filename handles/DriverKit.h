// What the drivers share beyond the base class: their log lines' prefixes and phase lines, the reader of an
// object's options and the rule for a file name that comes from outside.
#pragma once

#include <optional>
#include <string>

#include "platform/text/Text.h"

inline const std::string FtpLinePrefix = "[Ftp Client] ";
inline const std::string DbLinePrefix = "[DB conn] ";

// A phase line: the prefix, then the language entry as a pattern with one text argument.
std::string PhaseLine(const std::string& prefix, int entry, const std::string& argument);

// The value of the options' line "key=value" of that key (compared without regard to case), if there is one.
std::optional<std::string> OptionValue(const vek::TStrings& options, const std::string& key);

// Why a file name from outside (a server's listing, a query's column) may not be joined to the work folder, or
// none: CR, LF and NUL cannot go into a command or a file name, and no other control character goes into a name
// the service writes; a separator, a drive or a dot name would put the file outside the folder.
const char* PlainNameRefusal(const std::string& name);
