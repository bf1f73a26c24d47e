// The service log: the one writer that the service module, the FTP client and its data module share.
#pragma once

#include <string>

inline constexpr const char* ServiceLogFileName = "C:\\VEKServLog.txt";

// "[" + date and time as the current format settings show them + "]: " + text + CR LF.
std::string ServiceLogLine(const std::string& text);
// Appends the line to ServiceLogFileName, opening and closing the file for it; every failure is swallowed.
void AppendServiceLog(const std::string& text);
