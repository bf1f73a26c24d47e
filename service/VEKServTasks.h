// What the scheduler tick and the task run share with the data handles: the task list and its records, the
// handle parameters, the status ids, and the unscrambler of stored object passwords.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/text/Text.h"
#include "platform/text/Variant.h"

// One row per row of the task view, in view order, inactive rows included; each row has exactly
// TaskListColumns columns.
using TTaskRow = std::vector<vek::Variant>;
using TTaskList = std::vector<TTaskRow>;
enum TTaskListColumn : int {
    tlTaskID,
    tlActive,
    tlSourceName,
    tlSourceStatus,
    tlSourceConnStatus,
    tlDestName,
    tlDestStatus,
    tlDestConnStatus,
    tlInterval,  // the interval in minutes as text
    tlNextRun,   // the next run as text
};
inline constexpr int TaskListColumns = tlNextRun + 1;

// One per active row of the task view.
struct TTaskRec {
    std::int32_t Index = 0;         // the record's row in the task list
    std::int32_t TaskID = 0;
    std::int32_t AttemptCount = 0;  // how many ticks have started this record's task
    double NextRun = 0;             // date-time
};

// 0 address, 1 user name, 2 unscrambled password, 3 direction (0 source, 1 destination), 4 object id, 5 task id.
using THandleParams = std::array<vek::Variant, 6>;

// Full local paths of the files in the task's work folder, handed from the source handle to the destination.
using TFileList = vek::TStringList;

// Ids of the table Statuses.
enum TStatusID : std::int32_t {
    stOK = 1,
    stError = 2,
    stConnected = 4,
    stInProgress = 5,
};

std::string BoolText(bool value);

// The interval column of the task list: the view's Interval (milliseconds) rounded to a 32-bit whole number
// (ties to even, unassigned as 0), in minutes, as a general float text ("5", "1.5", "1.66666666666667").
std::string IntervalText(const vek::Variant& intervalMs);
// The whole minutes the tick adds for the next run: the leading decimal digits of the interval text.
std::int32_t IntervalMinutes(const std::string& intervalText);
// The next run as the tick writes it into the task list and into Tasks.next_run: "dd.mm.yyyy hh:nn:ss" with
// the separators of the format settings.
std::string NextRunText(double nextRun);

// A text as a single-quoted SQL literal, inner quotes doubled.
std::string QuotedSQL(const std::string& text);

// The three offsets by which the unscrambler moves the characters of each group of three. They must equal the
// offsets of the program that stores the passwords, so they are a setting: key PasswordOffsets of section
// "Settings" in Options.ini, three signed whole numbers separated by commas. A missing or malformed key gives
// the built-in defaults.
struct TScrambleOffsets {
    std::int32_t First = -5;
    std::int32_t Second = -3;
    std::int32_t Third = -7;
    bool operator==(const TScrambleOffsets&) const = default;
};
inline constexpr const char* PasswordOffsetsKey = "PasswordOffsets";
// None when the text is not three whole numbers from -255 to 255.
std::optional<TScrambleOffsets> ParseScrambleOffsets(const std::string& text);
// Reads the key from the given Options.ini; the defaults when the file or the key is missing or malformed.
TScrambleOffsets ReadScrambleOffsets(const std::string& iniFileName);

// Code + Delta wrapped into 0..255.
std::int32_t AddMod256(std::uint8_t code, std::int32_t delta);
// Groups (c1, c2, c3) become (c2 + First, c3 + Second, c1 + Third); a tail of one or two characters and texts of
// two characters or fewer stay unchanged.
std::string UnscrambleText(const std::string& text, const TScrambleOffsets& offsets);
// With the offsets of AppDir + "Options.ini".
std::string UnscrambleText(const std::string& text);
