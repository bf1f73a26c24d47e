// Values between the engine and backends that keep dates as text or know column types only by their declaration.
#include <cctype>
#include <cmath>
#include <cstdio>

#include "platform/db/SqlConnection.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "platform/text/Text.h"

namespace vek {

namespace {

// Reads digits at pos: exactly count of them when count > 0, else one or more.
bool Digits(const std::string& s, std::size_t& pos, int count, int& value) {
    value = 0;
    int n = 0;
    while (pos < s.size() && std::isdigit(static_cast<unsigned char>(s[pos])) && (count == 0 || n < count)) {
        // pos moves past the digits read even when the result is false, so a caller trying another
        // form must put it back itself.
        value = value * 10 + (s[pos++] - '0');
        ++n;
    }
    // With a fixed count, a surplus digit stays unread: in "2024-01-155" the last 5 is left over
    // and the end check of ParseDateTimeText refuses the text.
    return count == 0 ? n > 0 : n == count;
}

// Leaves pos alone on a mismatch, which lets ParseTime probe for the optional seconds and
// fraction.
bool Char(const std::string& s, std::size_t& pos, char c) {
    if (pos < s.size() && s[pos] == c) {
        ++pos;
        return true;
    }
    return false;
}

// "hh:nn[:ss[.fff]]" at pos.
bool ParseTime(const std::string& s, std::size_t& pos, double& time) {
    int h, n, sec = 0, ms = 0;
    // The hour may have one digit ("9:05"), while minutes and seconds need exactly two.
    if (!Digits(s, pos, 0, h) || !Char(s, pos, ':') || !Digits(s, pos, 2, n)) return false;
    if (Char(s, pos, ':')) {
        if (!Digits(s, pos, 2, sec)) return false;
        if (Char(s, pos, '.')) {
            int scale = 0;
            const std::size_t start = pos;
            int fraction;
            if (!Digits(s, pos, 0, fraction)) return false;
            scale = static_cast<int>(pos - start);
            // The digit count gives the weight: ".5" is 5 * 10^2 = 500 ms, ".1234" is 1234 *
            // 10^-1, rounded to 123.
            ms = static_cast<int>(std::lround(fraction * std::pow(10.0, 3 - scale)));
            // ".9996" rounds to 1000, which is held at 999 instead of carrying into the seconds.
            if (ms > 999) ms = 999;
        }
    }
    if (h > 23 || n > 59 || sec > 59) return false;
    time = EncodeTime(h, n, sec, ms);
    return true;
}

// Turns the exception for an impossible date into false, since the parser reports bad text by its
// result.
bool Encode(int y, int m, int d, double& date) {
    try {
        date = EncodeDate(y, m, d);
        return true;
    } catch (const EConvertError&) {
        return false;
    }
}

}  // namespace

std::string IsoDateTimeText(double dateTime, TFieldType type) {
    int y, m, d, h, n, s, ms;
    DecodeDate(dateTime, y, m, d);
    DecodeTime(dateTime, h, n, s, ms);
    char buf[32];
    if (type == TFieldType::ftDate) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
    } else if (type == TFieldType::ftTime) {
        // Milliseconds are written when they are not zero, so whole seconds keep the short form.
        if (ms != 0) std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", h, n, s, ms);
        else std::snprintf(buf, sizeof buf, "%02d:%02d:%02d", h, n, s);
    } else if (ms != 0) {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03d", y, m, d, h, n, s, ms);
    } else {
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", y, m, d, h, n, s);
    }
    return buf;
}

bool ParseDateTimeText(const std::string& input, double& dateTime) {
    const std::string s = Trim(input);
    std::size_t pos = 0;
    int a, b, c;
    double date = 0, time = 0;
    bool haveDate = false;
    // An impossible date such as "2024-02-30" leaves haveDate false with pos at the end, where
    // ParseTime then finds no digits and the text is refused.
    if (Digits(s, pos, 4, a) && Char(s, pos, '-') && Digits(s, pos, 2, b) && Char(s, pos, '-') &&
        Digits(s, pos, 2, c)) {
        haveDate = Encode(a, b, c, date);
    } else {
        // The ISO attempt on "15.03.2024" has already consumed "15", so the second form must start
        // again from 0.
        pos = 0;
        if (Digits(s, pos, 2, a) && Char(s, pos, '.') && Digits(s, pos, 2, b) && Char(s, pos, '.') &&
            Digits(s, pos, 4, c)) {
            haveDate = Encode(c, b, a, date);
        } else {
            pos = 0;
        }
    }
    if (haveDate) {
        if (pos < s.size() && (s[pos] == ' ' || s[pos] == 'T')) {
            ++pos;
            if (!ParseTime(s, pos, time)) return false;
        }
    } else if (!ParseTime(s, pos, time)) {
        return false;
    }
    // Anything left over refuses the whole text, and dateTime is not touched on that path.
    if (pos != s.size()) return false;
    dateTime = date + time;
    return true;
}

TFieldType FieldTypeOfDeclaration(const std::string& declaration, int& size) {
    const std::string t = UpperCase(declaration);
    size = 0;
    auto has = [&](const char* part) { return t.find(part) != std::string::npos; };
    if (t.empty()) return TFieldType::ftUnknown;
    // The first match wins, so longer names come before those they contain: BIGINT before INT,
    // DATETIME and TIMESTAMP before DATE and TIME.
    if (has("BIGINT")) return TFieldType::ftLargeint;
    if (has("SMALLINT") || has("TINYINT")) return TFieldType::ftSmallint;
    if (has("INT")) return TFieldType::ftInteger;
    if (has("BOOL") || t == "BIT") return TFieldType::ftBoolean;
    if (has("DATETIME") || has("TIMESTAMP")) return TFieldType::ftDateTime;
    if (has("DATE")) return TFieldType::ftDate;
    if (has("TIME")) return TFieldType::ftTime;
    if (has("MONEY")) return TFieldType::ftCurrency;
    if (has("DEC") || has("NUMERIC")) return TFieldType::ftBCD;
    if (has("REAL") || has("FLOA") || has("DOUB")) return TFieldType::ftFloat;
    if (has("BLOB") || has("BINARY")) return TFieldType::ftBlob;
    if (has("CHAR") || has("STRING")) {
        const std::size_t open = t.find('(');
        // atoi stops at the first non-digit: "VARCHAR(64)" gives 64, and a declaration without a
        // parenthesis keeps 0.
        if (open != std::string::npos) size = std::atoi(t.c_str() + open + 1);
        return TFieldType::ftString;
    }
    if (has("TEXT") || has("CLOB")) return TFieldType::ftMemo;
    return TFieldType::ftUnknown;
}

std::string QuoteIdentifier(const std::string& name, char quote) {
    std::string out(1, quote);
    for (char c : name) {
        // A dot is taken as a separator, so a name that itself contains one cannot be quoted here
        // as a single identifier.
        if (c == '.') {
            out += quote;
            out += '.';
            out += quote;
        } else {
            out += c;
            if (c == quote) out += quote;
        }
    }
    return out + quote;
}

std::string QuoteLiteral(const std::string& text, bool backslashEscapes) {
    std::string out = "'";
    for (char c : text) {
        // Where backslashes escape, a text ending in one would otherwise swallow the closing
        // quote. The flag has to match the server, or the stored text gains a second backslash.
        if (c == '\\' && backslashEscapes) out += '\\';
        if (c == '\'') out += '\'';
        out += c;
    }
    return out + "'";
}

Variant ValueForField(Variant value, TFieldType type) {
    using T = Variant::Type;
    const T kind = value.type();
    if (IsIntegerType(type)) {
        // 0.5 is not whole, so kinds other than Float fail the next test and pass through
        // unchanged.
        const double f = kind == T::Float ? value.AsFloat() : 0.5;
        // 3.0 becomes the integer 3, while 2.5 stays a float. The upper bound is exclusive because
        // 2^63 itself does not fit in int64.
        if (std::nearbyint(f) == f && f >= -9223372036854775808.0 && f < 9223372036854775808.0)
            return Variant(static_cast<std::int64_t>(f));
    } else if (IsFloatType(type)) {
        if (kind == T::Integer) return Variant(value.AsFloat());
    } else if (type == TFieldType::ftBoolean) {
        if (kind == T::Integer) return Variant(value.AsInteger() != 0);
    } else if (IsDateTimeType(type)) {
        double dt;
        // Blank text becomes NULL here; the parser below would refuse it and the text would
        // remain.
        if (kind == T::Text && Trim(value.AsString()).empty()) return Variant();
        if (kind == T::Text && ParseDateTimeText(value.AsString(), dt)) return Variant::FromDateTime(dt);
        if (kind == T::Integer || kind == T::Float) return Variant::FromDateTime(value.AsFloat());
    }
    // A value that no case converts, such as an unreadable date text, is returned as it came.
    return value;
}

}  // namespace vek
