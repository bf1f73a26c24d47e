#include "platform/text/Text.h"

#include <iconv.h>
#include <locale.h>
#include <wctype.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <map>
#include <utility>

namespace vek {

namespace {

// Without the cast, bytes from 0x80 up would be negative where char is signed, and would be
// trimmed as blanks.
bool IsTrimmed(char c) { return static_cast<unsigned char>(c) <= 32; }

// Plain range checks keep the result independent of the process locale and leave bytes from 0x80
// up untouched.
char AsciiUpper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool IsAscii(const std::string& s) {
    for (char c : s)
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    return true;
}

// The value iconv_open returns on failure.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

// The iconv descriptors of one thread, one per direction, closed with the thread.
class ConverterCache {
public:
    ~ConverterCache() {
        for (auto& [key, cd] : converters_)
            if (cd != kNoConverter) iconv_close(cd);
    }
    // A failed iconv_open is cached too, so an unknown name is tried once per thread and
    // direction. Note the order: iconv_open takes the target first.
    iconv_t Get(const std::string& from, const std::string& to) {
        auto key = std::make_pair(from, to);
        auto it = converters_.find(key);
        if (it == converters_.end()) it = converters_.emplace(key, iconv_open(to.c_str(), from.c_str())).first;
        return it->second;
    }

private:
    std::map<std::pair<std::string, std::string>, iconv_t> converters_;
};

// A descriptor reset to its initial state, or kNoConverter when iconv knows no such conversion.
iconv_t Converter(const std::string& from, const std::string& to) {
    // A descriptor carries conversion state and must not be used by two threads at once, hence one
    // cache per thread.
    thread_local ConverterCache cache;
    iconv_t cd = cache.Get(from, to);
    // The last user may have stopped in mid-sequence. As the descriptor is shared within the
    // thread, a Decode callback must not start another conversion of the same direction, or it
    // would reset the one in progress.
    if (cd != kNoConverter) iconv(cd, nullptr, nullptr, nullptr, nullptr);
    return cd;
}

// Decodes bytes of a code page into code points. A byte that does not decode is handed over on its own
// (onRaw), so that callers can keep it as it was.
void Decode(const std::string& text, const std::string& codePage, const std::function<void(wchar_t)>& onChar,
            const std::function<void(char)>& onRaw) {
    iconv_t cd = Converter(codePage, "WCHAR_T");
    // With an unknown code page every byte goes to onRaw, ASCII included: AnsiUpperCase then still
    // raises a to z, while ConvertCodePage returns only question marks.
    if (cd == kNoConverter) {
        for (char c : text) onRaw(c);
        return;
    }
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    while (inLeft > 0) {
        wchar_t buffer[256];
        char* out = reinterpret_cast<char*>(buffer);
        size_t outLeft = sizeof(buffer);
        size_t rc = iconv(cd, &in, &inLeft, &out, &outLeft);
        // Saved at once, because the callbacks below call iconv themselves and may change errno.
        int err = errno;
        size_t produced = (sizeof(buffer) - outLeft) / sizeof(wchar_t);
        // Characters decoded before an error are delivered first, which keeps the output in input
        // order. When the buffer is full (E2BIG), the loop simply goes on with the rest.
        for (size_t i = 0; i < produced; ++i) onChar(buffer[i]);
        if (rc == static_cast<size_t>(-1) && err != E2BIG) {
            // EILSEQ or EINVAL (an incomplete sequence at the end): pass one byte on and go on after it.
            onRaw(*in);
            // Moving on by one byte guarantees an end to the loop. In UTF-8, 'a', 0xFF, 'b' gives
            // onChar, onRaw, onChar.
            ++in;
            --inLeft;
            iconv(cd, nullptr, nullptr, nullptr, nullptr);
        }
    }
}

// Encodes one code point; false when the code page has no character for it.
bool EncodeChar(wchar_t ch, const std::string& codePage, std::string& out) {
    iconv_t cd = Converter("WCHAR_T", codePage);
    if (cd == kNoConverter) return false;
    char* in = reinterpret_cast<char*>(&ch);
    size_t inLeft = sizeof(ch);
    char buffer[16];
    char* o = buffer;
    size_t outLeft = sizeof(buffer);
    // Nothing has been appended to out yet, so after false the caller can try another character.
    if (iconv(cd, &in, &inLeft, &o, &outLeft) == static_cast<size_t>(-1)) return false;
    // Flush any shift state of stateful encodings.
    iconv(cd, nullptr, nullptr, &o, &outLeft);
    // The length is taken after the flush, so the bytes that return to the initial state are
    // included and each character stands on its own.
    out.append(buffer, sizeof(buffer) - outLeft);
    return true;
}

locale_t Utf8Locale() {
    static locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return utf8;
}

wint_t UnicodeUpper(wint_t ch) { return Utf8Locale() ? towupper_l(ch, Utf8Locale()) : towupper(ch); }

}  // namespace

// For a text of nothing but blanks, the first loop runs to the end, the second does not start, and
// the result is empty.
std::string Trim(const std::string& s) {
    size_t begin = 0;
    size_t end = s.size();
    while (begin < end && IsTrimmed(s[begin])) ++begin;
    while (end > begin && IsTrimmed(s[end - 1])) --end;
    return s.substr(begin, end - begin);
}

std::string UpperCase(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = AsciiUpper(c);
    return r;
}

std::string LowerCase(const std::string& s) {
    std::string r = s;
    for (char& c : r) c = AsciiLower(c);
    return r;
}

std::string AnsiUpperCase(const std::string& s) {
    if (IsAscii(s)) return UpperCase(s);
    const std::string codePage = AnsiCodePage();
    std::string result;
    result.reserve(s.size());
    // Each character is mapped to one character at most, so no letter expands into two. In
    // ISO-8859-1, for example, ÿ stays, because Ÿ is not in that code page. Bytes that do not
    // decode are kept, apart from ASCII upper-casing.
    Decode(
        s, codePage,
        [&](wchar_t ch) {
            wchar_t upper = static_cast<wchar_t>(UnicodeUpper(static_cast<wint_t>(ch)));
            // A capital the code page cannot hold leaves the letter as it was.
            if (!EncodeChar(upper, codePage, result) && !EncodeChar(ch, codePage, result)) result += '?';
        },
        [&](char raw) { result += AsciiUpper(raw); });
    return result;
}

// Upper-casing ASCII never changes the length, so different sizes settle it at once. Other bytes
// must match exactly: "É" and "é" differ.
bool SameText(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (AsciiUpper(a[i]) != AsciiUpper(b[i])) return false;
    return true;
}

std::size_t FindSameText(std::string_view text, std::string_view word, std::size_t from) {
    if (word.empty()) return from <= text.size() ? from : std::string_view::npos;
    const char first = AsciiUpper(word[0]);
    for (std::size_t at = from; at + word.size() <= text.size(); ++at) {
        if (AsciiUpper(text[at]) != first) continue;
        std::size_t i = 1;
        while (i < word.size() && AsciiUpper(text[at + i]) == AsciiUpper(word[i])) ++i;
        if (i == word.size()) return at;
    }
    return std::string_view::npos;
}

std::string AnsiCodePage() {
    const char* cp = std::getenv("VEK_ANSI_CODEPAGE");
    // A variable that is set but empty counts as unset.
    return cp && *cp ? std::string(cp) : std::string("UTF-8");
}

std::string ConvertCodePage(const std::string& text, const std::string& from, const std::string& to) {
    std::string result;
    result.reserve(text.size());
    // A character missing from the target gives one "?" however many bytes it had: the three UTF-8
    // bytes of "€" become a single "?" in ISO-8859-1. Undecodable input gives one "?" per byte.
    Decode(
        text, from,
        [&](wchar_t ch) {
            if (!EncodeChar(ch, to, result)) result += '?';
        },
        [&](char) { result += '?'; });
    return result;
}

std::string AnsiToUtf8(const std::string& text) {
    const std::string cp = AnsiCodePage();
    // Text already in UTF-8 is returned as it is, without a check that it is well formed.
    if (IsAscii(text) || SameText(cp, "UTF-8") || SameText(cp, "UTF8")) return text;
    return ConvertCodePage(text, cp, "UTF-8");
}

std::string Utf8ToAnsi(const std::string& text) {
    const std::string cp = AnsiCodePage();
    if (IsAscii(text) || SameText(cp, "UTF-8") || SameText(cp, "UTF8")) return text;
    return ConvertCodePage(text, "UTF-8", cp);
}

std::wstring AnsiToWide(const std::string& text) {
    std::wstring result;
    result.reserve(text.size());
    Decode(
        text, AnsiCodePage(), [&](wchar_t ch) { result += ch; }, [&](char) { result += L'\uFFFD'; });
    return result;
}

bool IsLetterOrDigit(wchar_t ch) {
    return Utf8Locale() ? iswalnum_l(static_cast<wint_t>(ch), Utf8Locale()) != 0 : iswalnum(static_cast<wint_t>(ch)) != 0;
}

namespace {

// ISO 639-1 codes (and a few ISO 639-2 codes that locales use) with the English names of their languages.
const std::map<std::string, std::string>& LanguageNames() {
    // Built on the first call and shared afterwards. Keys must be lower case, because
    // UserLanguageName lowers the code before it looks it up.
    static const std::map<std::string, std::string> names = {
        {"af", "Afrikaans"},   {"am", "Amharic"},     {"ar", "Arabic"},       {"as", "Assamese"},
        {"az", "Azerbaijani"}, {"be", "Belarusian"},  {"bg", "Bulgarian"},    {"bn", "Bengali"},
        {"bo", "Tibetan"},     {"br", "Breton"},      {"bs", "Bosnian"},      {"ca", "Catalan"},
        {"cs", "Czech"},       {"cy", "Welsh"},       {"da", "Danish"},       {"de", "German"},
        {"el", "Greek"},       {"en", "English"},     {"eo", "Esperanto"},    {"es", "Spanish"},
        {"et", "Estonian"},    {"eu", "Basque"},      {"fa", "Persian"},      {"fi", "Finnish"},
        {"fil", "Filipino"},   {"fo", "Faroese"},     {"fr", "French"},       {"fy", "Frisian"},
        {"ga", "Irish"},       {"gd", "Scottish Gaelic"}, {"gl", "Galician"}, {"gu", "Gujarati"},
        {"he", "Hebrew"},      {"hi", "Hindi"},       {"hr", "Croatian"},     {"hu", "Hungarian"},
        {"hy", "Armenian"},    {"id", "Indonesian"},  {"is", "Icelandic"},    {"it", "Italian"},
        {"ja", "Japanese"},    {"ka", "Georgian"},    {"kk", "Kazakh"},       {"km", "Khmer"},
        {"kn", "Kannada"},     {"ko", "Korean"},      {"ky", "Kyrgyz"},       {"lb", "Luxembourgish"},
        {"lo", "Lao"},         {"lt", "Lithuanian"},  {"lv", "Latvian"},      {"mk", "Macedonian"},
        {"ml", "Malayalam"},   {"mn", "Mongolian"},   {"mr", "Marathi"},      {"ms", "Malay"},
        {"mt", "Maltese"},     {"my", "Burmese"},     {"nb", "Norwegian"},    {"ne", "Nepali"},
        {"nl", "Dutch"},       {"nn", "Norwegian"},   {"no", "Norwegian"},    {"oc", "Occitan"},
        {"pa", "Punjabi"},     {"pl", "Polish"},      {"ps", "Pashto"},       {"pt", "Portuguese"},
        {"rm", "Romansh"},     {"ro", "Romanian"},    {"ru", "Russian"},      {"sa", "Sanskrit"},
        {"se", "Sami"},        {"si", "Sinhala"},     {"sk", "Slovak"},       {"sl", "Slovenian"},
        {"sq", "Albanian"},    {"sr", "Serbian"},     {"sv", "Swedish"},      {"sw", "Swahili"},
        {"ta", "Tamil"},       {"te", "Telugu"},      {"tg", "Tajik"},        {"th", "Thai"},
        {"tk", "Turkmen"},     {"tl", "Tagalog"},     {"tr", "Turkish"},      {"tt", "Tatar"},
        {"ug", "Uyghur"},      {"uk", "Ukrainian"},   {"ur", "Urdu"},         {"uz", "Uzbek"},
        {"vi", "Vietnamese"},  {"xh", "Xhosa"},       {"yi", "Yiddish"},      {"zh", "Chinese"},
        {"zu", "Zulu"},
    };
    return names;
}

}  // namespace

std::string UserLanguageName() {
    // The variable that decides the messages' language, in the order of precedence of POSIX.
    std::string locale;
    // The first variable that is not empty decides, even if its language is unknown: LC_ALL=C
    // gives "English" although LANG may say de_DE.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(var);
        if (value && *value) {
            locale = value;
            break;
        }
    }
    // Cuts off country, encoding and variant: "pt_BR.UTF-8" gives "pt", "sr@latin" gives "sr".
    // Without a separator the whole text is the code.
    std::string code = LowerCase(locale.substr(0, locale.find_first_of("_.@-")));
    auto it = LanguageNames().find(code);
    return it != LanguageNames().end() ? it->second : std::string("English");
}

std::string PercentEncode(const std::string& text, std::string_view keep) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    // Works on bytes, so "é" in UTF-8 becomes "%C3%A9". As unsigned char, c is valid for isalnum,
    // and c >> 4 stays within 0 to 15. A '%' in the text is encoded as well unless keep holds it.
    for (unsigned char c : text) {
        if (std::isalnum(c) || keep.find(static_cast<char>(c)) != std::string_view::npos) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

}  // namespace vek
