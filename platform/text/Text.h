// Byte-string helpers: trimming, upper-casing and the code-page conversion of the ANSI code page.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vek {

// The platform's string lists (TStrings, TStringList) are plain vectors of byte strings.
using TStrings = std::vector<std::string>;
using TStringList = TStrings;

std::string Trim(const std::string& s);        // removes characters 0 to 32 at both ends
std::string UpperCase(const std::string& s);   // A to Z only
std::string LowerCase(const std::string& s);
// Locale-aware: letters of the ANSI code page are upper-cased too (through iconv and towupper).
std::string AnsiUpperCase(const std::string& s);
bool SameText(const std::string& a, const std::string& b);  // ASCII, without regard to case
// The position of the first occurrence of word at or after from, ASCII letters compared without regard to case
// (so positions are those of the text itself, whatever its code page); npos when there is none.
std::size_t FindSameText(std::string_view text, std::string_view word, std::size_t from = 0);

// The ANSI code page: VEK_ANSI_CODEPAGE ("CP1251", "WINDOWS-1252", ...), UTF-8 when unset.
std::string AnsiCodePage();
// Converts between two iconv code-page names; characters that do not convert become "?".
std::string ConvertCodePage(const std::string& text, const std::string& from, const std::string& to);
std::string AnsiToUtf8(const std::string& text);
std::string Utf8ToAnsi(const std::string& text);
// The text's characters in the ANSI code page; a byte that does not decode stands as U+FFFD.
std::wstring AnsiToWide(const std::string& text);
// A letter or a digit of any script.
bool IsLetterOrDigit(wchar_t ch);

// Letters and digits stay, and the characters of `keep`; every other byte becomes "%XX".
std::string PercentEncode(const std::string& text, std::string_view keep);

// The English name of the user's language from LC_ALL, LC_MESSAGES or LANG, else "English".
std::string UserLanguageName();

}  // namespace vek
