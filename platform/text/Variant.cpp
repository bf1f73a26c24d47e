/*
 * Converts a tagged value at the moment it is read and leaves the held value untouched. The
 * readers ask type() which alternative is active and then take exactly that one with std::get, so
 * type() and the order of alternatives in value_ have to change together. Text goes through the
 * parsers of the text library, numbers and Booleans convert directly, and an unassigned value
 * reads as zero, false or the empty text.
 */
#include "platform/text/Variant.h"

#include <cmath>

#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "platform/text/Text.h"

namespace vek {

namespace {

// With the default rounding mode 2.5 gives 2 and 3.5 gives 4; nearbyint follows the thread's
// current mode.
std::int64_t RoundToInteger(double v) {
    // Round half to even, as the platform's variant conversion does.
    const double r = std::nearbyint(v);
    // The test is negated so that NaN, for which both comparisons are false, is refused too. The
    // upper bound is exclusive because 2^63 exists as a double but not as an int64, and casting it
    // would be undefined.
    if (!(r >= -9223372036854775808.0 && r < 9223372036854775808.0))
        throw EConvertError("'" + FloatToStr(v) + "' is not a valid integer value");
    return static_cast<std::int64_t>(r);
}

}  // namespace

// The wrapper struct keeps a date-time apart from a plain Float of the same number: type(),
// AsString and == tell them apart.
Variant Variant::FromDateTime(double days) {
    Variant v;
    v.value_ = DateTimeValue{days};
    return v;
}

Variant::Type Variant::type() const {
    // The case numbers are positions in value_'s alternative list; monostate, at 0, falls to the
    // default.
    switch (value_.index()) {
        case 1: return Type::Integer;
        case 2: return Type::Float;
        case 3: return Type::Text;
        case 4: return Type::Boolean;
        case 5: return Type::DateTime;
        default: return Type::Unassigned;
    }
}

std::int64_t Variant::AsInteger() const {
    switch (type()) {
        case Type::Unassigned: return 0;
        case Type::Integer: return std::get<std::int64_t>(value_);
        case Type::Float: return RoundToInteger(std::get<double>(value_));
        case Type::Boolean: return std::get<bool>(value_) ? 1 : 0;
        case Type::DateTime: return RoundToInteger(std::get<DateTimeValue>(value_).days);
        case Type::Text: {
            const std::string& text = std::get<std::string>(value_);
            std::int64_t i = 0;
            // The integer parser goes first so that large whole numbers keep all their digits; a
            // double is exact only up to 2^53. "2.5" fails here and is then rounded to 2.
            if (TryStrToInt(text, i)) return i;
            double f = 0;
            if (TryStrToFloat(text, f)) return RoundToInteger(f);
            throw EConvertError("'" + text + "' is not a valid integer value");
        }
    }
    return 0;
}

double Variant::AsFloat() const {
    switch (type()) {
        case Type::Unassigned: return 0;
        case Type::Integer: return static_cast<double>(std::get<std::int64_t>(value_));
        case Type::Float: return std::get<double>(value_);
        case Type::Boolean: return std::get<bool>(value_) ? 1 : 0;
        case Type::DateTime: return std::get<DateTimeValue>(value_).days;
        case Type::Text: {
            const std::string& text = std::get<std::string>(value_);
            double f = 0;
            if (TryStrToFloat(text, f)) return f;
            std::int64_t i = 0;
            // A second chance for integer spellings that the float parser turns down.
            if (TryStrToInt(text, i)) return static_cast<double>(i);
            throw EConvertError("'" + text + "' is not a valid floating point value");
        }
    }
    return 0;
}

std::string Variant::AsString() const {
    switch (type()) {
        case Type::Unassigned: return "";
        case Type::Integer: return IntToStr(std::get<std::int64_t>(value_));
        case Type::Float: return FloatToStr(std::get<double>(value_));
        case Type::Boolean: return std::get<bool>(value_) ? "True" : "False";
        case Type::DateTime: return DateTimeToStr(std::get<DateTimeValue>(value_).days);
        case Type::Text: return std::get<std::string>(value_);
    }
    return "";
}

bool Variant::AsBoolean() const {
    switch (type()) {
        case Type::Unassigned: return false;
        case Type::Integer: return std::get<std::int64_t>(value_) != 0;
        case Type::Float: return std::get<double>(value_) != 0;
        case Type::Boolean: return std::get<bool>(value_);
        case Type::DateTime: return std::get<DateTimeValue>(value_).days != 0;
        case Type::Text: {
            const std::string& text = std::get<std::string>(value_);
            // Only the comparisons use the trimmed text; the error message quotes the text as
            // held.
            const std::string t = Trim(text);
            if (SameText(t, "True")) return true;
            if (SameText(t, "False")) return false;
            std::int64_t i = 0;
            if (TryStrToInt(t, i)) return i != 0;
            double f = 0;
            if (TryStrToFloat(t, f)) return f != 0;
            throw EConvertError("'" + text + "' is not a valid boolean value");
        }
    }
    return false;
}

double Variant::AsDateTime() const {
    switch (type()) {
        case Type::Unassigned: return 0;
        case Type::Text: return StrToDateTime(std::get<std::string>(value_));
        // Numbers count as days, so Integer 2 is day 2 and True is day 1.
        default: return AsFloat();
    }
}

}  // namespace vek
