#include "service/AppDirs.h"

#include "platform/fs/Files.h"
#include "platform/ini/IniFiles.h"
#include "platform/svc/Service.h"

std::string AppDir;
std::string BackupDir;

void InitHandleDirs() {
    AppDir = vek::IncludeTrailingBackslash(vek::ExtractFilePath(vek::ProgramFileName()));
    BackupDir = ReadBackupDir(AppDir);
}

std::string ReadBackupDir(const std::string& appDir) {
    const vek::TIniFile ini(appDir + "Options.ini");
    return vek::IncludeTrailingBackslash(ini.ReadString("Settings", "Backups", "c:\\temp"));
}
