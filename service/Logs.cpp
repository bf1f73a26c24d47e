#include "service/Logs.h"

#include <mutex>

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

const LevelKeys kLevels[] = {
    {"WARNING", "wWarning", "fWarning"},
    {"INFO", "wInfo", "fInfo"},
    {"ERROR", "wError", "fError"},
    {"DEBUG", "wDebug", "fDebug"},
};
constexpr int kLevelCount = 4;

// The switches as last read, with the stamp of the file they were read from. They are read again when the file's
// stamp changes, and on every call while the file is too young for its stamp to tell every change.
struct Switches {
    std::string file;
    vek::TFileStamp stamp;
    bool settled = false;
    bool toList[kLevelCount] = {};
    bool toFile[kLevelCount] = {};
};

std::mutex switchesMutex;
Switches switches;

// The switches of the level from the settings file; false when the file is missing or cannot be read.
bool ReadSwitches(const std::string& settingsFile, TLogLevel level, bool& toList, bool& toFile) {
    std::lock_guard<std::mutex> lock(switchesMutex);
    vek::TFileStamp stamp;
    if (!vek::ReadFileStamp(settingsFile, stamp)) return false;
    if (!(switches.settled && switches.stamp == stamp && switches.file == settingsFile)) {
        Switches fresh;
        try {
            const vek::TIniFile ini(settingsFile);
            for (int i = 0; i < kLevelCount; ++i) {
                fresh.toList[i] = ini.ReadBool("Settings", kLevels[i].listSwitch, true);
                fresh.toFile[i] = ini.ReadBool("Settings", kLevels[i].fileSwitch, true);
            }
        } catch (...) {
            return false;
        }
        fresh.file = settingsFile;
        // The stamp was read before the file: a change while reading shows as a new stamp next time.
        fresh.stamp = stamp;
        fresh.settled = stamp.Settled();
        switches = std::move(fresh);
    }
    toList = switches.toList[level];
    toFile = switches.toFile[level];
    return true;
}

}  // namespace

void AddLog(const std::string& text, TLogLevel level) {
    if (text.empty()) return;
    // With both outputs off (as the service runs unless told otherwise) no switch could make a line appear.
    if (!LogToFile && !(LogToLines && LogLines)) return;
    if (level > llDebug) return;
    bool toList = false;
    bool toFile = false;
    if (!ReadSwitches(AppDir + "Options.ini", level, toList, toFile)) return;

    const std::string line = kLevels[level].word + vek::FormatDateTime("[dd.mm.yy hh:nn] ", vek::Now()) + text;
    if (LogToFile && toFile) AppendTextToFile(LogFileName, line, true);
    if (LogToLines && toList && LogLines) LogLines->push_back(line + "\r");
}

void AppendTextToFile(const std::string& fileName, const std::string& text, bool addLineFeed) {
    vek::AppendToExistingFile(fileName, addLineFeed ? text + "\n" : text);
}
