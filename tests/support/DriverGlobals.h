// The globals the drivers read, set for one test and put back when it goes: BackupDir, the base of the work
// folders, and the language strings, given as the entries a test needs among empty ones.
#pragma once

#include <initializer_list>
#include <string>
#include <utility>

#include "service/AppDirs.h"
#include "service/VEKPelUnit.h"

namespace vektest {

class DriverGlobals {
public:
    DriverGlobals(const std::string& backupDir, std::initializer_list<std::pair<int, const char*>> texts)
        : savedBackupDir_(BackupDir), savedLang_(LangStrings) {
        BackupDir = backupDir;
        LangStrings.assign(143, "");
        for (const auto& [index, text] : texts) LangStrings[index] = text;
    }
    ~DriverGlobals() {
        BackupDir = savedBackupDir_;
        LangStrings = savedLang_;
    }
    DriverGlobals(const DriverGlobals&) = delete;
    DriverGlobals& operator=(const DriverGlobals&) = delete;

private:
    std::string savedBackupDir_;
    vek::TStringList savedLang_;
};

}  // namespace vektest
