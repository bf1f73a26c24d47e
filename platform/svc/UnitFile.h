// The systemd unit file that stands for a service's registration with the service control manager.
//
// "INSTALL" writes <VEK_UNIT_DIR>/<name>.service and links it into multi-user.target.wants (automatic start);
// "UNINSTALL" removes both; sc.exe reads the configuration back from the same file.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace vek {

struct TServiceConfig {
    std::string Name;
    std::string DisplayName;
    std::vector<std::string> Command;  // the program's path and its arguments
    bool AutoStart = true;
    bool Interactive = false;
    std::string WorkingDirectory;
    std::vector<std::string> Environment;  // "NAME=value"
};

// VEK_UNIT_DIR, else /etc/systemd/system.
std::string UnitDir();
std::string UnitFilePath(const std::string& serviceName);

// The stand-in settings of the current environment that a service started by systemd needs to see the same
// folders: VEK_* variables, except the password itself (a unit file is world-readable; use
// VEK_DB_PASSWORD_FILE).
std::vector<std::string> ServiceEnvironment();

std::string UnitFileText(const TServiceConfig& config);
// Parses a unit file as UnitFileText writes it; systemd quoting of ExecStart and Environment is undone.
TServiceConfig ParseUnitFile(const std::string& serviceName, const std::string& text);

// Writes the unit file and the automatic-start link; raises Exception with the reason (an existing service,
// a folder that cannot be written).
void InstallUnit(const TServiceConfig& config);
// Removes them; raises Exception when the service is not installed or the file cannot be removed.
void UninstallUnit(const std::string& serviceName);
// The configuration of an installed service, or none when it is not installed.
std::optional<TServiceConfig> ReadUnit(const std::string& serviceName);

// Splits a line of words as systemd does: blanks separate words, double or single quotes group, backslash
// escapes inside quotes, "%%" is a percent sign.
std::vector<std::string> SplitUnitCommand(const std::string& line);
// Quotes one word for Environment or WorkingDirectory when it needs it; "%" is doubled.
std::string QuoteUnitWord(const std::string& word);
// The same for ExecStart, where systemd also expands variables: "$" is written "$$" and read back so.
std::vector<std::string> SplitExecCommand(const std::string& line);
std::string QuoteExecWord(const std::string& word);

}  // namespace vek
