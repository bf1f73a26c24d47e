#include "platform/text/DateTime.h"

#include <langinfo.h>
#include <locale.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/text/Exception.h"
#include "platform/text/Text.h"

namespace vek {

namespace {

constexpr std::int64_t kMSecsPerDay = 86400000;

const char* const kShortMonthNames[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
const char* const kLongMonthNames[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
const char* const kShortDayNames[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
const char* const kLongDayNames[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};

// Days from 1970-01-01 to the civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // Counts the year from March, so January and February belong to the year before and the leap
    // day comes last, where it shifts no other month.
    y -= m <= 2;
    // An era is 400 years, or 146097 days, after which the calendar repeats. The correction by 399
    // makes the division round down for negative years.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    // Day of the March-based year: 153 days for each five months yields the 31 and 30 day pattern.
    // January 1 gives (153 * 10 + 2) / 5 + 1 - 1 = 306.
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the number of days from March 1 of year 0 to 1970-01-01. For that date the sum is
    // 4 * 146097 + 135080 - 719468 = 0.
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

void CivilFromDays(std::int64_t z, int& year, int& month, int& day) {
    // Runs the steps of DaysFromCivil backwards, so both must keep the same March-based year and
    // the same offset.
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    // Takes out the leap days before dividing by 365, so that the last day of a leap year does not
    // spill into the next year.
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    // Month indexes 10 and 11 are January and February, which belong to the next calendar year.
    year = static_cast<int>(y + (month <= 2));
}

// 1899-12-30, day 0 of a date-time, counted from 1970-01-01.
const std::int64_t kEpochOffset = DaysFromCivil(1899, 12, 30);

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // Expects a month from 1 to 12, since it indexes the table directly; callers test the month
    // first.
    return m == 2 && IsLeapYear(y) ? 29 : days[m - 1];
}

// A date-time split into whole days and milliseconds of the day, rounded to the millisecond once for both.
void SplitDateTime(double dt, std::int64_t& days, std::int64_t& msecs) {
    // Rounding the total first lets a carry reach the date: a value a fraction of a millisecond
    // short of midnight becomes 00:00 of the next day, not a 24th hour.
    const std::int64_t total = std::llround(dt * kMSecsPerDay);
    days = total / kMSecsPerDay;
    // For negative values the fraction still counts forward within the day: -1.25 gives day -1 and
    // 21600000 ms, which is 1899-12-29 06:00.
    msecs = std::llabs(total % kMSecsPerDay);
}

// The format settings of the system's locale: decimal and thousands separators, and the date and time
// separators and the order of day, month and year taken from the locale's date and time formats.
TFormatSettings SettingsFromLocale() {
    TFormatSettings s;
    // A separate locale object is queried, so the process's own locale stays untouched. If it
    // cannot be created, the defaults of TFormatSettings apply.
    locale_t loc = newlocale(LC_ALL_MASK, "", static_cast<locale_t>(0));
    if (!loc) return s;
    auto item = [&](nl_item it) { return std::string(nl_langinfo_l(it, loc)); };
    std::string radix = item(RADIXCHAR);
    // The setting holds a single char, so a separator of several bytes, as some UTF-8 locales
    // have, leaves the default in place.
    if (radix.size() == 1) s.DecimalSeparator = radix[0];
    std::string thousands = item(THOUSEP);
    if (thousands.size() == 1) s.ThousandSeparator = thousands[0];

    // Collects the order of the parts as letters: "%d.%m.%Y" gives "dmy" with the separator '.'.
    std::string order;
    char dateSep = 0;
    std::string dfmt = item(D_FMT);
    for (size_t i = 0; i < dfmt.size(); ++i) {
        if (dfmt[i] == '%' && i + 1 < dfmt.size()) {
            char c = dfmt[++i];
            while ((c == 'E' || c == 'O' || c == '-' || c == '_' || c == '0') && i + 1 < dfmt.size()) c = dfmt[++i];
            switch (c) {
                case 'd': case 'e': order += 'd'; break;
                case 'm': order += 'm'; break;
                case 'y': case 'Y': case 'C': order += 'y'; break;
                case 'F': order += "ymd"; if (!dateSep) dateSep = '-'; break;
                case 'D': order += "mdy"; if (!dateSep) dateSep = '/'; break;
                default: break;
            }
        } else if (!dateSep && !order.empty() && static_cast<unsigned char>(dfmt[i]) < 0x80 && dfmt[i] != ' ') {
            dateSep = dfmt[i];
        }
    }
    // Taken over only when three parts and a separator were found. A format with a month name,
    // such as "%d %b %Y", gives just "dy" and keeps the defaults.
    if (order.size() == 3 && dateSep) {
        s.DateSeparator = dateSep;
        s.ShortDateFormat.clear();
        for (char part : order) {
            // The '/' is a placeholder that AppendFormatted replaces by DateSeparator, so the real
            // separator does not belong here.
            if (!s.ShortDateFormat.empty()) s.ShortDateFormat += '/';
            s.ShortDateFormat += part == 'd' ? "dd" : part == 'm' ? "mm" : "yyyy";
        }
    }

    std::string tfmt = item(T_FMT);
    // Both conversions are defined by the C library as hours and minutes divided by colons.
    if (tfmt.find("%T") != std::string::npos || tfmt.find("%R") != std::string::npos) {
        s.TimeSeparator = ':';
    } else {
        // Otherwise the separator is the first character other than a blank between the hour and
        // the next conversion: "%H.%M.%S" gives '.'. Without an hour conversion the default stays.
        size_t hour = tfmt.find_first_of("HIkl");
        for (size_t i = hour == std::string::npos ? tfmt.size() : hour + 1; i < tfmt.size(); ++i) {
            if (tfmt[i] == '%') break;
            if (tfmt[i] != ' ') {
                s.TimeSeparator = tfmt[i];
                break;
            }
        }
    }
    freelocale(loc);
    return s;
}

std::string Pad(int value, int width) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%0*d", width, value);
    return buf;
}

struct Parts {
    int year, month, day, hour, minute, second, msec, weekday;
};

Parts Decompose(double dt) {
    Parts p{};
    std::int64_t days, msecs;
    SplitDateTime(dt, days, msecs);
    CivilFromDays(days + kEpochOffset, p.year, p.month, p.day);
    p.hour = static_cast<int>(msecs / 3600000);
    p.minute = static_cast<int>(msecs / 60000 % 60);
    p.second = static_cast<int>(msecs / 1000 % 60);
    p.msec = static_cast<int>(msecs % 1000);
    // 1899-12-30 was a Saturday.
    p.weekday = static_cast<int>(((days + 6) % 7 + 7) % 7);
    return p;
}

// The word must be given in upper case, because only the text is converted. Text that ends before
// the word does is no match.
bool StartsWithNoCase(const std::string& s, size_t pos, const char* word) {
    for (size_t i = 0; word[i]; ++i)
        if (pos + i >= s.size() || std::toupper(static_cast<unsigned char>(s[pos + i])) != word[i]) return false;
    return true;
}

void AppendFormatted(std::string& out, const std::string& format, const Parts& p, const TFormatSettings& settings,
                     int depth);

// Twelve-hour clock when the format holds an AM/PM marker.
bool HasAmPm(const std::string& format) {
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '"' || format[i] == '\'') {
            // Quoted text is literal, so a marker inside it does not count. An unclosed quote
            // makes the rest literal, which ends the search.
            size_t end = format.find(format[i], i + 1);
            if (end == std::string::npos) return false;
            i = end;
        } else if (StartsWithNoCase(format, i, "AM/PM") || StartsWithNoCase(format, i, "A/P") ||
                   StartsWithNoCase(format, i, "AMPM")) {
            return true;
        }
    }
    return false;
}

void AppendFormatted(std::string& out, const std::string& format, const Parts& p, const TFormatSettings& settings,
                     int depth) {
    // Codes such as "c" and "t" expand formats from the settings, which may contain those codes
    // again. The limit ends such a cycle.
    if (depth > 2) return;
    // Has to be known before the loop, because the hour usually stands ahead of its marker. An
    // embedded format is judged on its own marker.
    const bool twelveHour = HasAmPm(format);
    char lastToken = 0;
    size_t i = 0;
    while (i < format.size()) {
        char c = format[i];
        char token = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        size_t count = 1;
        // Measures a run of the same letter regardless of case; its length selects the form. Other
        // characters are taken one at a time.
        while (i + count < format.size() &&
               std::toupper(static_cast<unsigned char>(format[i + count])) == token && token >= 'A' && token <= 'Z')
            ++count;
        if (token >= 'A' && token <= 'Z') {
            // "m" right after an hour means minutes: "hh:mm" gives minutes, while in "hh:nn mm"
            // the last code is the month. Separators do not update lastToken, so the colon in
            // between does no harm.
            if (token == 'M' && lastToken == 'H') token = 'N';
            lastToken = token;
        }
        switch (token) {
            case 'Y':
                // One or two letters give the last two digits, three or more the full year: 2024
                // becomes "24" or "2024".
                out += count <= 2 ? Pad(p.year % 100, 2) : Pad(p.year, 4);
                break;
            case 'M':
                if (count == 1) out += std::to_string(p.month);
                else if (count == 2) out += Pad(p.month, 2);
                else if (count == 3) out += kShortMonthNames[p.month - 1];
                else out += kLongMonthNames[p.month - 1];
                break;
            case 'D':
                if (count == 1) out += std::to_string(p.day);
                else if (count == 2) out += Pad(p.day, 2);
                else if (count == 3) out += kShortDayNames[p.weekday];
                else if (count == 4) out += kLongDayNames[p.weekday];
                else AppendFormatted(out, settings.ShortDateFormat, p, settings, depth + 1);
                break;
            case 'H': {
                int hour = p.hour;
                // Maps 0 and 12 to 12 and 13 to 1, so at 15:05 "h:mm am/pm" gives "3:05 pm" when
                // the time separator is a colon.
                if (twelveHour) hour = hour % 12 == 0 ? 12 : hour % 12;
                out += count == 1 ? std::to_string(hour) : Pad(hour, 2);
                break;
            }
            case 'N':
                out += count == 1 ? std::to_string(p.minute) : Pad(p.minute, 2);
                break;
            case 'S':
                out += count == 1 ? std::to_string(p.second) : Pad(p.second, 2);
                break;
            case 'Z':
                out += count < 3 ? std::to_string(p.msec) : Pad(p.msec, 3);
                break;
            case 'T':
                AppendFormatted(out, count == 1 ? settings.ShortTimeFormat : settings.LongTimeFormat, p, settings,
                                depth + 1);
                break;
            case 'C':
                AppendFormatted(out, settings.ShortDateFormat, p, settings, depth + 1);
                // The time is left out at exactly midnight, so a pure date prints without zeros
                // after it.
                if (p.hour || p.minute || p.second || p.msec) {
                    out += ' ';
                    AppendFormatted(out, settings.LongTimeFormat, p, settings, depth + 1);
                }
                break;
            case 'A':
                // "am/pm" and "a/p" keep the letter case in which the format writes them.
                if (StartsWithNoCase(format, i, "AM/PM")) {
                    // Copies the letters from the format itself: offsets 0 and 1 hold the morning
                    // pair, 3 and 4 the afternoon pair. The count then covers the whole marker
                    // instead of the run of one letter.
                    out += format[i + (p.hour < 12 ? 0 : 3)];
                    out += format[i + (p.hour < 12 ? 1 : 4)];
                    count = 5;
                } else if (StartsWithNoCase(format, i, "A/P")) {
                    out += format[i + (p.hour < 12 ? 0 : 2)];
                    count = 3;
                } else if (StartsWithNoCase(format, i, "AMPM")) {
                    out += p.hour < 12 ? "AM" : "PM";
                    count = 4;
                } else {
                    out.append(format, i, count);
                }
                break;
            case '/':
                out += settings.DateSeparator;
                break;
            case ':':
                out += settings.TimeSeparator;
                break;
            case '"':
            case '\'': {
                size_t end = format.find(c, i + 1);
                if (end == std::string::npos) end = format.size();
                out.append(format, i + 1, end - i - 1);
                // Steps over both quotes and the text between them. When the closing quote is
                // missing, the text runs to the end and there is no second quote to count.
                count = end - i + (end < format.size() ? 1 : 0);
                break;
            }
            default:
                out.append(format, i, count);
                break;
        }
        i += count;
    }
}

// A number of one or more digits at pos; false when there is none.
bool ScanNumber(const std::string& s, size_t& pos, int& value, int& digits) {
    size_t start = pos;
    value = 0;
    // Stops after nine digits, so the int cannot overflow. Further digits stay in the text for the
    // caller to meet.
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && pos - start < 9)
        value = value * 10 + (s[pos++] - '0');
    digits = static_cast<int>(pos - start);
    return digits > 0;
}

void SkipBlanks(const std::string& s, size_t& pos) {
    while (pos < s.size() && s[pos] == ' ') ++pos;
}

bool ScanChar(const std::string& s, size_t& pos, char c) {
    // The blanks stay skipped even when the character is not found, so a caller that needs the old
    // position has to save it.
    SkipBlanks(s, pos);
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// The order of day, month and year that a short date format gives: "dmy", "mdy" or "ymd".
std::string DateOrder(const std::string& format) {
    std::string order;
    for (char c : format) {
        char u = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        // Only the first appearance of each letter counts, so "dd/mm/yyyy" gives "dmy". Adding 32
        // turns an ASCII capital into its small letter.
        if ((u == 'D' || u == 'M' || u == 'Y') && order.find(static_cast<char>(u + 32)) == std::string::npos)
            order += static_cast<char>(u + 32);
    }
    return order.size() == 3 ? order : std::string("mdy");
}

bool ScanDate(const std::string& s, size_t& pos, const TFormatSettings& settings, double& date) {
    int n[3];
    int digits[3];
    int count = 0;
    SkipBlanks(s, pos);
    if (!ScanNumber(s, pos, n[0], digits[0])) return false;
    count = 1;
    while (count < 3) {
        size_t save = pos;
        if (!ScanChar(s, pos, settings.DateSeparator)) break;
        SkipBlanks(s, pos);
        if (!ScanNumber(s, pos, n[count], digits[count])) {
            // Goes back to before the separator, so that a trailing one is left for the test after
            // the loop.
            pos = save;
            break;
        }
        ++count;
    }
    // A single number is no date. That is how "10:30" is turned down here when the date separator
    // is not a colon, and the caller then tries it as a time.
    if (count < 2) return false;
    // A date that ends with a separator ("31.12.2024.") is accepted as well.
    if (pos < s.size() && s[pos] == settings.DateSeparator) ++pos;

    int year, month, day;
    int yearDigits = 4;
    const std::string order = DateOrder(settings.ShortDateFormat);
    int currentYear, cm, cd;
    DecodeDate(vek::Date(), currentYear, cm, cd);
    if (count == 3) {
        // The position of a letter in the order is also the index of its number: with "dmy" the
        // year is n[2].
        int yi = static_cast<int>(order.find('y'));
        int mi = static_cast<int>(order.find('m'));
        int di = static_cast<int>(order.find('d'));
        year = n[yi];
        yearDigits = digits[yi];
        month = n[mi];
        day = n[di];
    } else {
        // A date without a year belongs to the current one, so February 29 is accepted only in a
        // leap year.
        year = currentYear;
        // Two numbers: month and day in the order the format gives them.
        if (order.find('m') < order.find('d')) {
            month = n[0];
            day = n[1];
        } else {
            day = n[0];
            month = n[1];
        }
    }
    // Decided by the digits typed, not by the value: "0030" stays the year 30.
    if (yearDigits <= 2) {
        // Two-digit years fall in the hundred years that start 50 years ago.
        const int pivot = currentYear - 50;
        // If the current year is 2024, the pivot is 1974 and the century base 1900: 80 becomes
        // 1980, while 30 becomes 1930, lies before the pivot and moves on to 2030.
        year += pivot - pivot % 100;
        if (year < pivot) year += 100;
    }
    // Tested here so that bad input gives false; EncodeDate would throw for the same values.
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        return false;
    date = EncodeDate(year, month, day);
    return true;
}

bool ScanTime(const std::string& s, size_t& pos, const TFormatSettings& settings, double& time) {
    int hour = 0, minute = 0, second = 0, msec = 0, digits;
    SkipBlanks(s, pos);
    if (!ScanNumber(s, pos, hour, digits)) return false;
    if (ScanChar(s, pos, settings.TimeSeparator)) {
        SkipBlanks(s, pos);
        if (!ScanNumber(s, pos, minute, digits)) return false;
        if (ScanChar(s, pos, settings.TimeSeparator)) {
            SkipBlanks(s, pos);
            if (!ScanNumber(s, pos, second, digits)) return false;
            if (pos < s.size() && (s[pos] == settings.DecimalSeparator || s[pos] == '.')) {
                ++pos;
                if (!ScanNumber(s, pos, msec, digits)) return false;
                while (digits < 3) msec *= 10, ++digits;
                while (digits > 3) msec /= 10, --digits;
            }
        }
    } else {
        size_t save = pos;
        SkipBlanks(s, pos);
        // An hour alone counts as a time only with a marker: "5 PM" is accepted, "5" is not.
        if (!(StartsWithNoCase(s, pos, "AM") || StartsWithNoCase(s, pos, "PM"))) {
            pos = save;
            return false;
        }
    }
    SkipBlanks(s, pos);
    if (StartsWithNoCase(s, pos, "AM") || StartsWithNoCase(s, pos, "PM")) {
        if (hour < 1 || hour > 12) return false;
        bool pm = std::toupper(static_cast<unsigned char>(s[pos])) == 'P';
        // The modulo handles twelve o'clock: 12 AM becomes 0 and 12 PM becomes 12.
        hour = hour % 12 + (pm ? 12 : 0);
        pos += 2;
    }
    // Milliseconds need no test, because the scaling above leaves at most three digits.
    if (hour > 23 || minute > 59 || second > 59) return false;
    time = EncodeTime(hour, minute, second, msec);
    return true;
}

bool TryStrToDateTimeImpl(const std::string& text, const TFormatSettings& settings, double& value) {
    size_t pos = 0;
    double date = 0;
    double time = 0;
    // The date is tried first and the time after it is optional. If there is no date, the scan
    // starts again from the beginning and the text has to be a time alone.
    if (ScanDate(text, pos, settings, date)) {
        SkipBlanks(text, pos);
        if (pos < text.size() && !ScanTime(text, pos, settings, time)) return false;
    } else {
        pos = 0;
        if (!ScanTime(text, pos, settings, time)) return false;
    }
    SkipBlanks(text, pos);
    // Text left over makes the whole input invalid, and value is not touched.
    if (pos != text.size()) return false;
    // Before day 0 the time is subtracted, the form that SplitDateTime expects: 1899-12-29 06:00
    // is -1 - 0.25 = -1.25.
    value = date >= 0 ? date + time : date - time;
    return true;
}

// Text to number without a locale: an optional sign, digits with at most one decimal separator, an optional
// exponent, blanks allowed around it.
bool ParseFloatText(const std::string& text, char decimalSeparator, double& value) {
    std::string t = Trim(text);
    std::string normal;
    size_t i = 0;
    bool negative = false;
    // The sign is kept apart because from_chars accepts no leading "+".
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    size_t mantissaDigits = 0;
    bool point = false;
    for (; i < t.size(); ++i) {
        char c = t[i];
        if (std::isdigit(static_cast<unsigned char>(c))) {
            normal += c;
            ++mantissaDigits;
        } else if (c == decimalSeparator && !point) {
            // from_chars knows only the point, whatever the locale, so "1,5" with a comma as
            // separator is passed on as "1.5".
            normal += '.';
            point = true;
        } else {
            break;
        }
    }
    // At least one digit is required, so a lone sign or separator fails, and so do words such as
    // "inf" that from_chars itself would read.
    if (mantissaDigits == 0) return false;
    if (i < t.size() && (t[i] == 'e' || t[i] == 'E')) {
        normal += 'e';
        ++i;
        if (i < t.size() && (t[i] == '+' || t[i] == '-')) normal += t[i++];
        size_t expDigits = 0;
        for (; i < t.size() && std::isdigit(static_cast<unsigned char>(t[i])); ++i, ++expDigits) normal += t[i];
        if (expDigits == 0) return false;
    }
    if (i != t.size()) return false;
    double v = 0;
    auto [ptr, ec] = std::from_chars(normal.data(), normal.data() + normal.size(), v);
    // A number outside the range of a double, such as "1e999", is refused as well and does not
    // become infinity.
    if (ec != std::errc() || ptr != normal.data() + normal.size()) return false;
    value = negative ? -v : v;
    return true;
}

}  // namespace

TFormatSettings& FormatSettings() {
    // Filled once, on the first call. The caller gets a reference to the shared object, so a
    // change made through it stays in force.
    static TFormatSettings settings = SettingsFromLocale();
    return settings;
}

double Now() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // Local time, not UTC. A leap second, reported as 60, is held at 59 because EncodeTime would
    // throw for it.
    return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
           EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec,
                      static_cast<int>(ts.tv_nsec / 1000000));
}

double Date() { return std::floor(Now()); }

double EncodeDate(int year, int month, int day) {
    if (year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
        throw EConvertError("Invalid argument to date encode");
    return static_cast<double>(DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                               kEpochOffset);
}

// Gives a fraction from 0 up to but not including 1: 06:00 is 21600000 / 86400000 = 0.25. 24:00 is
// refused, since it belongs to the next day.
double EncodeTime(int hour, int minute, int second, int msec) {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || msec < 0 || msec > 999)
        throw EConvertError("Invalid argument to time encode");
    return static_cast<double>(((hour * 60 + minute) * 60 + second) * 1000 + msec) / kMSecsPerDay;
}

void DecodeDate(double dt, int& year, int& month, int& day) {
    std::int64_t days, msecs;
    SplitDateTime(dt, days, msecs);
    CivilFromDays(days + kEpochOffset, year, month, day);
}

void DecodeTime(double dt, int& hour, int& minute, int& second, int& msec) {
    Parts p = Decompose(dt);
    hour = p.hour;
    minute = p.minute;
    second = p.second;
    msec = p.msec;
}

std::string FormatDateTime(const std::string& format, double dt) {
    return FormatDateTime(format, dt, FormatSettings());
}

std::string FormatDateTime(const std::string& format, double dt, const TFormatSettings& settings) {
    std::string out;
    Parts p = Decompose(dt);
    // An empty format means "c", the short date followed by the time unless it is midnight.
    AppendFormatted(out, format.empty() ? std::string("c") : format, p, settings, 0);
    return out;
}

std::string DateTimeToStr(double dt) { return FormatDateTime("c", dt); }
std::string DateToStr(double dt) { return FormatDateTime(FormatSettings().ShortDateFormat, dt); }
std::string TimeToStr(double dt) { return FormatDateTime(FormatSettings().LongTimeFormat, dt); }

double StrToDateTime(const std::string& text) { return StrToDateTime(text, FormatSettings()); }

double StrToDateTime(const std::string& text, const TFormatSettings& settings) {
    double value = 0;
    if (!TryStrToDateTimeImpl(text, settings, value))
        throw EConvertError("'" + text + "' is not a valid date and time");
    return value;
}

std::string IntToStr(std::int64_t v) { return std::to_string(v); }

namespace {

// The text of "%.15G" in the platform's form: the exponent as "E15" and "E-5", the current decimal separator.
void AppendFifteenDigits(std::string& out, double v) {
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 15);
    const std::string_view s(buf, static_cast<std::size_t>(result.ptr - buf));
    const std::size_t e = s.find('e');
    const std::size_t start = out.size();
    out.append(s.substr(0, e));
    if (e != std::string_view::npos) {
        out += 'E';
        std::string_view exponent = s.substr(e + 1);
        if (exponent[0] == '-') out += '-';
        const std::size_t first = exponent.find_first_not_of("+-0");
        out.append(first == std::string_view::npos ? std::string_view("0") : exponent.substr(first));
    }
    const std::size_t point = out.find('.', start);
    if (point != std::string::npos) out[point] = FormatSettings().DecimalSeparator;
}

}  // namespace

void AppendFloatText(std::string& out, double v) {
    if (std::isnan(v)) {
        out += "NAN";
        return;
    }
    if (std::isinf(v)) {
        out += v > 0 ? "INF" : "-INF";
        return;
    }
    // The shortest digits that read back as v, as "d.ddde+XX". When there are 15 or fewer, they are the digits that
    // rounding to 15 places gives too (a normal double lies far nearer to them than to any other 15-digit number),
    // so only "%.15G"'s layout is left to make; the rounding itself is the slower path, and so are the subnormal
    // numbers, whose few bits let shorter digits read back.
    if (std::fpclassify(v) == FP_SUBNORMAL) return AppendFifteenDigits(out, v);
    char buf[64];
    const auto result = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    const char* p = buf;
    const bool negative = *p == '-';
    if (negative) ++p;
    char digits[24];
    int count = 0;
    for (; *p != 'e'; ++p)
        if (*p != '.') digits[count++] = *p;
    int exponent = 0;
    std::from_chars(p + 1 + (p[1] == '+'), result.ptr, exponent);
    if (count > 15) return AppendFifteenDigits(out, v);
    if (negative) out += '-';
    const char separator = FormatSettings().DecimalSeparator;
    if (exponent < -4 || exponent >= 15) {
        out += digits[0];
        if (count > 1) {
            out += separator;
            out.append(digits + 1, static_cast<std::size_t>(count - 1));
        }
        out += 'E';
        out += std::to_string(exponent);
    } else if (exponent >= 0) {
        const int whole = exponent + 1;
        out.append(digits, static_cast<std::size_t>(std::min(count, whole)));
        if (count < whole) out.append(static_cast<std::size_t>(whole - count), '0');
        if (count > whole) {
            out += separator;
            out.append(digits + whole, static_cast<std::size_t>(count - whole));
        }
    } else {
        out += '0';
        out += separator;
        out.append(static_cast<std::size_t>(-exponent - 1), '0');
        out.append(digits, static_cast<std::size_t>(count));
    }
}

std::string FloatToStr(double v) {
    std::string text;
    AppendFloatText(text, v);
    return text;
}

bool TryStrToInt(const std::string& text, std::int64_t& value) {
    // Leading blanks are skipped, trailing ones are not: " 12" is a number, "12 " is not.
    std::string t = text.substr(std::min(text.find_first_not_of(" \t"), text.size()));
    size_t i = 0;
    bool negative = false;
    if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
    int base = 10;
    if (i < t.size() && t[i] == '$') {
        base = 16;
        ++i;
    } else if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
        base = 16;
        i += 2;
    }
    // Empty or blank text ends here, and so does a sign or prefix without digits, such as "-" or
    // "$".
    if (i >= t.size()) return false;
    // The number is read without its sign into an unsigned type, because the magnitude of the
    // smallest value, 9223372036854775808, does not fit into a signed one.
    std::uint64_t magnitude = 0;
    auto [ptr, ec] = std::from_chars(t.data() + i, t.data() + t.size(), magnitude, base);
    // Fails on any character left over and on numbers beyond 64 bits.
    if (ec != std::errc() || ptr != t.data() + t.size()) return false;
    if (base == 16) {
        // Hexadecimal gives the bit pattern: "$FFFFFFFFFFFFFFFF" is -1.
        value = static_cast<std::int64_t>(negative ? 0 - magnitude : magnitude);
        return true;
    }
    // The negative side reaches one further: "-9223372036854775808" is accepted, the same digits
    // without the sign are not.
    const std::uint64_t limit = negative ? static_cast<std::uint64_t>(INT64_MAX) + 1 : INT64_MAX;
    if (magnitude > limit) return false;
    value = negative ? static_cast<std::int64_t>(0 - magnitude) : static_cast<std::int64_t>(magnitude);
    return true;
}

std::int64_t StrToInt(const std::string& text) {
    std::int64_t value = 0;
    if (!TryStrToInt(text, value)) throw EConvertError("'" + text + "' is not a valid integer value");
    return value;
}

// Gives the default for any text that TryStrToInt refuses, including numbers that are too large,
// and does not throw for it.
std::int64_t StrToIntDef(const std::string& text, std::int64_t def) {
    std::int64_t value = 0;
    return TryStrToInt(text, value) ? value : def;
}

bool TryStrToFloat(const std::string& text, double& value) {
    return ParseFloatText(text, FormatSettings().DecimalSeparator, value);
}

double StrToFloat(const std::string& text) {
    double value = 0;
    if (!TryStrToFloat(text, value)) throw EConvertError("'" + text + "' is not a valid floating point value");
    return value;
}

}  // namespace vek
