// The service log as the FTP client and its data module write it.
#pragma once

#include <string>

// Appends "[" + date and time + "]: " + text + CR LF to "C:\VEKServLog.txt", opening and closing the file for
// the line; every failure is swallowed.
void WriteFtpServiceLog(const std::string& text);
