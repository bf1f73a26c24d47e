// The folder globals, set once at program start by InitHandleDirs.
#pragma once

#include <string>

// The program file's folder, ending with a separator.
extern std::string AppDir;
// Key "Backups" of section "Settings" of AppDir + "Options.ini" (default "c:\temp"), ending with a separator:
// the base of every task's work folder.
extern std::string BackupDir;

// Sets AppDir and BackupDir.
void InitHandleDirs();
// The BackupDir that the Options.ini in appDir gives.
std::string ReadBackupDir(const std::string& appDir);
