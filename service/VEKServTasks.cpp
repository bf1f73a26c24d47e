/*
 * Converts values between the task view, the task list and SQL text, and restores stored
 * passwords. Intervals pass through in two steps: IntervalText turns milliseconds into the minutes
 * shown in the list, and IntervalMinutes later reads whole minutes back from that text.
 * Unscrambling takes its offsets from Options.ini, falling back to the defaults, and applies them
 * byte by byte modulo 256.
 */
#include "service/VEKServTasks.h"

#include <cmath>
#include <limits>
#include <optional>

#include "platform/ini/IniFiles.h"
#include "platform/text/DateTime.h"
#include "service/AppDirs.h"
#include "service/Logs.h"

std::string BoolText(bool value) { return value ? "True" : "False"; }

// 90000 ms becomes 1.5 as text, from which IntervalMinutes later takes 1.
std::string IntervalText(const vek::Variant& intervalMs) {
    double ms = intervalMs.IsUnassigned() ? 0.0 : intervalMs.AsFloat();
    // Intervals outside the 32-bit range have no meaning of their own; they saturate instead of overflowing.
    double rounded = std::nearbyint(ms);
    // The negated comparison also catches NaN, which would pass a plain "less than" test and make
    // the cast below undefined.
    if (!(rounded >= std::numeric_limits<std::int32_t>::min())) rounded = std::numeric_limits<std::int32_t>::min();
    if (rounded > std::numeric_limits<std::int32_t>::max()) rounded = std::numeric_limits<std::int32_t>::max();
    auto whole = static_cast<std::int32_t>(rounded);
    return vek::FloatToStr(whole / 60000.0);
}

std::int32_t IntervalMinutes(const std::string& intervalText) {
    std::int64_t minutes = 0;
    // Stops at the first character that is no digit, whatever the decimal separator: "12,5" gives
    // 12, while an empty or negative text gives 0.
    for (char c : intervalText) {
        if (c < '0' || c > '9') break;
        minutes = minutes * 10 + (c - '0');
        // Checked after each digit, so the 64-bit sum cannot overflow on a long text.
        if (minutes > std::numeric_limits<std::int32_t>::max()) return std::numeric_limits<std::int32_t>::max();
    }
    return static_cast<std::int32_t>(minutes);
}

// In this format nn stands for minutes, since MM is the month.
std::string NextRunText(double nextRun) { return vek::FormatDateTime("DD/MM/YYYY hh:nn:ss", nextRun); }

std::string QuotedSQL(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        quoted += c;
        if (c == '\'') quoted += '\'';
    }
    return quoted + "'";
}

std::optional<TScrambleOffsets> ParseScrambleOffsets(const std::string& text) {
    std::int64_t values[3];
    std::size_t start = 0;
    for (int i = 0; i < 3; ++i) {
        std::size_t comma = text.find(',', start);
        bool last = i == 2;
        // The first two items must end at a comma and the third must not, so both "1,2" and
        // "1,2,3,4" are rejected.
        if (last != (comma == std::string::npos)) return std::nullopt;
        std::string item = vek::Trim(text.substr(start, last ? std::string::npos : comma - start));
        if (item.empty() || !vek::TryStrToInt(item, values[i])) return std::nullopt;
        if (values[i] < -255 || values[i] > 255) return std::nullopt;
        start = comma + 1;
    }
    return TScrambleOffsets{static_cast<std::int32_t>(values[0]), static_cast<std::int32_t>(values[1]),
            static_cast<std::int32_t>(values[2])};
}

TScrambleOffsets ReadScrambleOffsets(const std::string& iniFileName) {
    vek::TIniFile ini(iniFileName);
    std::string text = ini.ReadString("Settings", PasswordOffsetsKey, "");
    // A missing key is a normal case and stays silent; only a malformed one is logged.
    if (text.empty()) return {};
    if (auto offsets = ParseScrambleOffsets(text)) return *offsets;
    AddLog(std::string(PasswordOffsetsKey) + "=" + text +
               " is not three whole numbers from -255 to 255; the built-in offsets are used",
           llError);
    return {};
}

std::int32_t AddMod256(std::uint8_t code, std::int32_t delta) {
    std::int64_t s = static_cast<std::int64_t>(code) + delta;
    // The remainder of a negative sum is negative in C++, hence the second step: code 2 with delta
    // -5 gives -3, then 253.
    return static_cast<std::int32_t>(((s % 256) + 256) % 256);
}

// With offsets 1, 2, 3 the text "abc" becomes "ced": b+1, c+2, a+3. Of eight characters, six are
// moved and the last two are appended as they are.
std::string UnscrambleText(const std::string& text, const TScrambleOffsets& offsets) {
    if (text.size() <= 2) return text;
    auto moved = [](char c, std::int32_t delta) {
        return static_cast<char>(AddMod256(static_cast<std::uint8_t>(c), delta));
    };
    std::string result;
    result.reserve(text.size());
    std::size_t full = text.size() - text.size() % 3;
    for (std::size_t i = 0; i < full; i += 3) {
        result += moved(text[i + 1], offsets.First);
        result += moved(text[i + 2], offsets.Second);
        result += moved(text[i], offsets.Third);
    }
    result.append(text, full, std::string::npos);
    return result;
}

// Reads the file on each call, so a changed setting applies from the next password on.
std::string UnscrambleText(const std::string& text) {
    return UnscrambleText(text, ReadScrambleOffsets(AppDir + "Options.ini"));
}
