/*
 * Builds one line per message and hands it to a file, a line list or both. An output gets the line
 * only when its global switch is on and the level's key allows it. AppDir has to be set before the
 * first message, since the settings are looked up there.
 */
#include "service/Logs.h"

#include "platform/fs/Files.h"
#include "platform/ini/IniFiles.h"
#include "platform/text/DateTime.h"
#include "service/AppDirs.h"

std::string LogFileName;
vek::TStrings* LogLines = nullptr;
bool LogToFile = false;
bool LogToLines = false;

namespace {

struct LevelKeys {
    const char* word;
    const char* listSwitch;
    const char* fileSwitch;
};

// Indexed by TLogLevel, so the rows keep the enumerators' order: llError = 2 picks the "ERROR"
// row.
const LevelKeys kLevels[] = {
    {"WARNING", "wWarning", "fWarning"},
    {"INFO", "wInfo", "fInfo"},
    {"ERROR", "wError", "fError"},
    {"DEBUG", "wDebug", "fDebug"},
};

}  // namespace

void AddLog(const std::string& text, TLogLevel level) {
    if (text.empty()) return;
    const std::string settingsFile = AppDir + "Options.ini";
    if (!vek::FileExists(settingsFile)) return;

    std::string word;
    bool toList = false;
    bool toFile = false;
    try {
        const vek::TIniFile ini(settingsFile);
        if (level <= llDebug) {
            const LevelKeys& keys = kLevels[level];
            word = keys.word;
            toList = ini.ReadBool("Settings", keys.listSwitch, true);
            toFile = ini.ReadBool("Settings", keys.fileSwitch, true);
        }
    } catch (...) {
        return;
    }

    const std::string line = word + vek::FormatDateTime("[dd.mm.yy hh:nn] ", vek::Now()) + text;
    // Outside the try block, so a write failure reaches the caller and the line list is then
    // skipped.
    if (LogToFile && toFile) AppendTextToFile(LogFileName, line, true);
    if (LogToLines && toList && LogLines) LogLines->push_back(line + "\r");
}

void AppendTextToFile(const std::string& fileName, const std::string& text, bool addLineFeed) {
    vek::AppendToExistingFile(fileName, addLineFeed ? text + "\n" : text);
}
