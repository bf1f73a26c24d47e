#include "platform/text/Format.h"

#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"

namespace vek {

namespace {

[[noreturn]] void Invalid(const std::string& pattern) {
    throw EConvertError("Format '" + pattern + "' invalid or incompatible with argument");
}

// Booleans count as integers, so %d, %u, %x and '*' accept them as well.
bool IsIntegerKind(const Variant& v) {
    return v.type() == Variant::Type::Integer || v.type() == Variant::Type::Boolean;
}

bool IsNumberKind(const Variant& v) {
    return IsIntegerKind(v) || v.type() == Variant::Type::Float || v.type() == Variant::Type::DateTime;
}

// Expects a C locale in which snprintf writes '.' as the decimal sign; without a '.' the text
// stays as it is.
std::string WithDecimalSeparator(std::string s) {
    const size_t point = s.find('.');
    if (point != std::string::npos) s[point] = FormatSettings().DecimalSeparator;
    return s;
}

std::string Fixed(double v, int decimals) {
    // The largest double has 309 digits before the point; with sign and point that leaves room for
    // 88 decimals, and snprintf cuts off the rest.
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return WithDecimalSeparator(buf);
}

// "-d.dddE+ddd": as many significant digits as asked, an exponent of at least three digits.
std::string Scientific(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*E", digits > 0 ? digits - 1 : 0, v);
    std::string s = buf;
    const size_t e = s.find('E');
    // 1500 with 3 digits arrives as "1.50E+03" and gets one zero after the sign: "1.50E+003". INF
    // and NAN hold no 'E' and pass unchanged.
    if (e != std::string::npos && s.size() - e - 2 < 3) s.insert(e + 2, 3 - (s.size() - e - 2), '0');
    return WithDecimalSeparator(s);
}

// Significant digits without trailing zeros; scientific only for very large or very small numbers.
std::string General(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*G", digits, v);
    std::string s = buf;
    const size_t e = s.find('E');
    if (e != std::string::npos) {
        // Drops the plus sign and leading zeros of the exponent: "1E+20" becomes "1E20", "1E-05"
        // becomes "1E-5".
        std::string exponent = s.substr(e + 1);
        const bool negative = exponent[0] == '-';
        const size_t first = exponent.find_first_not_of("+-0");
        s = s.substr(0, e) + "E" + (negative ? "-" : "") + (first == std::string::npos ? "0" : exponent.substr(first));
    }
    return WithDecimalSeparator(s);
}

std::string Grouped(double v, int decimals) {
    std::string s = Fixed(v, decimals);
    const bool negative = !s.empty() && s[0] == '-';
    size_t end = s.find(FormatSettings().DecimalSeparator);
    if (end == std::string::npos) end = s.size();
    const size_t begin = negative ? 1 : 0;
    // Works leftwards from the decimal sign, so an insertion never shifts a place still to come:
    // "1234567.89" becomes "1234,567.89", then "1,234,567.89". Counting from after the minus keeps
    // "-123" from becoming "-,123".
    for (size_t i = end; i > begin + 3; i -= 3) s.insert(i - 3, 1, FormatSettings().ThousandSeparator);
    return s;
}

std::string Hex(std::int64_t v) {
    // A negative value that fits 32 bits shows its 32-bit pattern.
    std::uint64_t bits = v < 0 && v >= INT32_MIN ? static_cast<std::uint32_t>(v) : static_cast<std::uint64_t>(v);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%llX", static_cast<unsigned long long>(bits));
    return buf;
}

// Precision counts digits without the sign: "-5" with 3 gives "-005". The cast to int matters,
// since an unset precision of -1 would be huge as an unsigned number.
std::string ZeroPadded(std::string digits, int precision) {
    const bool negative = !digits.empty() && digits[0] == '-';
    if (negative) digits.erase(0, 1);
    if (precision > static_cast<int>(digits.size())) digits.insert(0, precision - digits.size(), '0');
    return negative ? "-" + digits : digits;
}

}  // namespace

std::string Format(const std::string& pattern, std::initializer_list<Variant> argList) {
    const std::vector<Variant> args(argList);
    std::string out;
    size_t next = 0;
    size_t i = 0;
    const size_t n = pattern.size();

    // A width, precision or index, written or taken from the next argument ("*"); either way at most
    // kMaxNumber, so that no pattern asks for more memory than that. A negative argument means none.
    constexpr int kMaxNumber = 100000;
    auto number = [&](int& value) -> bool {
        if (i < n && pattern[i] == '*') {
            ++i;
            if (next >= args.size() || !IsIntegerKind(args[next])) Invalid(pattern);
            const std::int64_t given = args[next++].AsInteger();
            if (given > kMaxNumber) Invalid(pattern);
            value = given < 0 ? -1 : static_cast<int>(given);
            return true;
        }
        if (i >= n || pattern[i] < '0' || pattern[i] > '9') return false;
        value = 0;
        while (i < n && pattern[i] >= '0' && pattern[i] <= '9') {
            value = value * 10 + (pattern[i] - '0');
            if (value > kMaxNumber) Invalid(pattern);
            ++i;
        }
        return true;
    };

    while (i < n) {
        const size_t percent = pattern.find('%', i);
        if (percent == std::string::npos) {
            out.append(pattern, i, std::string::npos);
            break;
        }
        out.append(pattern, i, percent - i);
        i = percent + 1;
        if (i < n && pattern[i] == '%') {
            out += '%';
            ++i;
            continue;
        }

        int width = -1;
        int precision = -1;
        bool left = false;
        int value = 0;
        if (number(value)) {
            if (i < n && pattern[i] == ':') {
                ++i;
                next = static_cast<size_t>(value);
            } else {
                width = value;
            }
        }
        if (width < 0) {
            if (i < n && pattern[i] == '-') {
                left = true;
                ++i;
            }
            if (number(value)) width = value;
        }
        if (i < n && pattern[i] == '.') {
            ++i;
            if (!number(precision)) precision = 0;
        }
        if (i >= n) Invalid(pattern);
        const char kind = static_cast<char>(std::tolower(static_cast<unsigned char>(pattern[i++])));
        if (next >= args.size()) Invalid(pattern);
        const Variant& arg = args[next++];

        std::string text;
        switch (kind) {
            case 'd':
                if (!IsIntegerKind(arg)) Invalid(pattern);
                text = ZeroPadded(IntToStr(arg.AsInteger()), precision);
                break;
            case 'u': {
                if (!IsIntegerKind(arg)) Invalid(pattern);
                std::int64_t v = arg.AsInteger();
                std::uint64_t bits =
                    v < 0 && v >= INT32_MIN ? static_cast<std::uint32_t>(v) : static_cast<std::uint64_t>(v);
                text = ZeroPadded(std::to_string(bits), precision);
                break;
            }
            case 'x':
                if (!IsIntegerKind(arg)) Invalid(pattern);
                text = ZeroPadded(Hex(arg.AsInteger()), precision);
                break;
            case 'e':
                if (!IsNumberKind(arg)) Invalid(pattern);
                text = Scientific(arg.AsFloat(), precision < 0 ? 15 : precision);
                break;
            case 'f':
                if (!IsNumberKind(arg)) Invalid(pattern);
                text = Fixed(arg.AsFloat(), precision < 0 ? 2 : precision);
                break;
            case 'g':
                if (!IsNumberKind(arg)) Invalid(pattern);
                text = General(arg.AsFloat(), precision < 0 || precision > 15 ? 15 : precision == 0 ? 1 : precision);
                break;
            case 'n':
                if (!IsNumberKind(arg)) Invalid(pattern);
                text = Grouped(arg.AsFloat(), precision < 0 ? 2 : precision);
                break;
            case 's':
                text = arg.AsString();
                if (precision >= 0 && static_cast<size_t>(precision) < text.size()) text.resize(precision);
                break;
            default:
                Invalid(pattern);
        }
        if (width > static_cast<int>(text.size())) {
            const std::string fill(width - text.size(), ' ');
            text = left ? text + fill : fill + text;
        }
        out += text;
    }
    return out;
}

}  // namespace vek
