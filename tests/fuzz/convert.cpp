// Format patterns (the language file's entries are patterns), number and date conversion of outside texts, and
// the unscrambling of stored passwords with offsets read from the settings. The input is the text; it serves as
// the pattern, the number, the date, the date format, the offsets setting and the scrambled password.
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "platform/text/Format.h"
#include "platform/text/Variant.h"
#include "service/VEKServTasks.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

template <class Fn>
void Tolerating(Fn&& fn) {
    try {
        fn();
    } catch (const vek::Exception&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::Text(data, size);

    // A width or precision may come from an argument ("*"), and an argument may be as large as a 64-bit integer.
    Tolerating([&] {
        vek::Format(text, {vek::Variant("name"), vek::Variant(42), vek::Variant(2.5),
                           vek::Variant(std::int64_t{10000000000}), vek::Variant("tail")});
    });
    Tolerating([&] { vek::Format(text, {}); });

    std::int64_t integer = 0;
    if (vek::TryStrToInt(text, integer)) fuzz::Check(vek::StrToInt(text) == integer, "StrToInt agrees with TryStrToInt");
    double number = 0;
    if (vek::TryStrToFloat(text, number)) vek::FloatToStr(number);
    Tolerating([&] { vek::Variant(text).AsInteger(); });
    Tolerating([&] { vek::Variant(text).AsFloat(); });
    Tolerating([&] { vek::Variant(text).AsBoolean(); });

    Tolerating([&] { vek::DateTimeToStr(vek::StrToDateTime(text)); });
    for (double when : {45000.5, -700000.25, 2958465.999})
        Tolerating([&] { vek::FormatDateTime(text.substr(0, 256), when); });

    const TScrambleOffsets offsets = ParseScrambleOffsets(text).value_or(TScrambleOffsets{});
    fuzz::Check(UnscrambleText(text, offsets).size() == text.size(), "unscrambling keeps the length");
    return 0;
}
