// A value of one of a few kinds, as the database routines, the task list and the handle parameters hold it.
//
// Unassigned reads as 0 and as the empty text. Text that is no number raises EConvertError when read as one.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace vek {

class Variant {
public:
    enum class Type { Unassigned, Integer, Float, Text, Boolean, DateTime };

    Variant() = default;
    Variant(int v) : value_(static_cast<std::int64_t>(v)) {}
    Variant(std::int64_t v) : value_(v) {}
    Variant(double v) : value_(v) {}
    Variant(bool v) : value_(v) {}
    Variant(std::string v) : value_(std::move(v)) {}
    Variant(const char* v) : value_(std::string(v)) {}
    // Days since 30 Dec 1899, fraction = time of day.
    static Variant FromDateTime(double days);

    Type type() const;
    bool IsUnassigned() const { return type() == Type::Unassigned; }

    std::int64_t AsInteger() const;   // floats are rounded, texts parsed (decimal, "$"/"0x" hex)
    double AsFloat() const;           // texts parsed with the current decimal separator
    std::string AsString() const;     // floats as FloatToStr, Booleans "True"/"False", date-times as DateTimeToStr
    bool AsBoolean() const;           // numbers: non-zero; texts: "True"/"False" without regard to case, or a number
    double AsDateTime() const;        // texts parsed with StrToDateTime
    // The text it holds, without a copy; none when it holds no text.
    const std::string* TextIf() const { return std::get_if<std::string>(&value_); }
    std::string* TextIf() { return std::get_if<std::string>(&value_); }

    bool operator==(const Variant& other) const = default;

private:
    struct DateTimeValue {
        double days;
        bool operator==(const DateTimeValue&) const = default;
    };
    std::variant<std::monostate, std::int64_t, double, std::string, bool, DateTimeValue> value_;
};

}  // namespace vek
