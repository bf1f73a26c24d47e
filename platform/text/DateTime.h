// The process-wide format settings and the date-time and number texts built from them.
//
// A date-time is a double: days since 30 Dec 1899, the fraction being the time of day. Format strings follow
// the usual tokens: d dd m mm yy yyyy h hh n nn s ss z zzz, "m" after "h" meaning minutes, "/" and ":" the
// separators of the settings, and text in single or double quotes copied as it stands.
#pragma once

#include <cstdint>
#include <string>

namespace vek {

struct TFormatSettings {
    char DecimalSeparator = '.';
    char ThousandSeparator = ',';
    char DateSeparator = '/';
    char TimeSeparator = ':';
    std::string ShortDateFormat = "mm/dd/yyyy";
    std::string LongTimeFormat = "hh:nn:ss";
    std::string ShortTimeFormat = "hh:nn";
};

// The settings every conversion without explicit settings uses. At start they follow the system's locale.
TFormatSettings& FormatSettings();

double Now();
double Date();  // today, 00:00
double EncodeDate(int year, int month, int day);                 // raises EConvertError on a bad date
double EncodeTime(int hour, int minute, int second, int msec);   // raises EConvertError on a bad time
void DecodeDate(double dt, int& year, int& month, int& day);
void DecodeTime(double dt, int& hour, int& minute, int& second, int& msec);

std::string FormatDateTime(const std::string& format, double dt);
std::string FormatDateTime(const std::string& format, double dt, const TFormatSettings& settings);
// Short date format, a blank and the long time format; the time part is left out at 00:00:00.000.
std::string DateTimeToStr(double dt);
std::string DateToStr(double dt);
std::string TimeToStr(double dt);
// Parses a date, optionally followed by a time, in the order of the short date format; raises EConvertError.
double StrToDateTime(const std::string& text);
double StrToDateTime(const std::string& text, const TFormatSettings& settings);

std::string IntToStr(std::int64_t v);
std::string FloatToStr(double v);  // up to 15 significant digits, the current decimal separator, no grouping
void AppendFloatText(std::string& out, double v);  // FloatToStr's text appended
// Decimal, or hexadecimal after "$" or "0x"; leading blanks are allowed, trailing ones are not.
bool TryStrToInt(const std::string& text, std::int64_t& value);
std::int64_t StrToInt(const std::string& text);            // raises EConvertError "'x' is not a valid integer value"
std::int64_t StrToIntDef(const std::string& text, std::int64_t def);
bool TryStrToFloat(const std::string& text, double& value);
double StrToFloat(const std::string& text);                // raises "'x' is not a valid floating point value"

}  // namespace vek
