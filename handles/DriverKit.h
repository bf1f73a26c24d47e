// What the drivers share beyond the base class: the rule for a file name that comes from outside.
#pragma once

#include <string>

// Why a file name from outside (a server's listing, a query's column) may not be joined to the work folder, or
// none: CR, LF and NUL cannot go into a command or a file name, and no other control character goes into a name
// the service writes; a separator, a drive or a dot name would put the file outside the folder.
const char* PlainNameRefusal(const std::string& name);
