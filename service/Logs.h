// The levelled logger: messages at four levels, each level switched for a file output and a line-list output by
// keys of section "Settings" of AppDir + "Options.ini" (on when missing). The switches are read again whenever the
// file has changed, so a change takes effect with the next message without the file being parsed for every one.
// Both outputs stay off until code names their targets and switches them on.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text/Text.h"

enum TLogLevel : std::uint8_t { llWarning = 0, llInfo = 1, llError = 2, llDebug = 3 };

// The file the file output appends to (it must exist; it is never created).
extern std::string LogFileName;
// The list the line-list output adds to; not owned.
extern vek::TStrings* LogLines;
extern bool LogToFile;
extern bool LogToLines;

// Line: level word, "[dd.mm.yy hh:nn] ", text. An empty text, a level beyond llDebug, a missing Options.ini or
// one that cannot be read drop the message. A file output that cannot be opened or written raises EFOpenError
// or EWriteError to the caller.
void AddLog(const std::string& text, TLogLevel level);
// Appends the text (and a line feed when asked) to an existing file; raises EFOpenError when it is missing.
void AppendTextToFile(const std::string& fileName, const std::string& text, bool addLineFeed);
