// The text routines that read import files, export masks and language entries: escapes, symbols, numbers with
// either decimal point, list look-up, tokens, number masks, field splitting (with and without renaming), padding
// and Cyrillic recoding. The first byte picks the delimiter, the second the width and fill of the padding; the
// rest is the text, whose first line also serves as the name to look up and as the number mask.
#include "platform/text/Exception.h"
#include "service/VEKPelUnit.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// Renaming compares each item with all before it, again for every new name, so the item count is kept small.
constexpr std::size_t kRenamedBytes = 256;

void Escapes(const std::string& text) {
    std::string escaped = text;
    EscapeText(escaped);
    std::string back = escaped;
    UnescapeText(back);
    fuzz::Check(back == text, "UnescapeText undoes EscapeText");
    std::string unescaped = text;
    UnescapeText(unescaped);
    fuzz::Check(unescaped.size() <= text.size(), "unescaping never lengthens");
}

void Numbers(const std::string& text, const std::string& mask) {
    double number = 0;
    try {
        number = ParseFloat(text);
    } catch (const vek::Exception&) {
    }
    for (double value : {number, 1234.5678, -0.5}) {
        try {
            FormatNumberMask(mask, value);
        } catch (const vek::Exception&) {
        }
    }
}

void Fields(const std::string& text, char delimiter, const std::string& name) {
    vek::TStringList items = SplitFields(text, delimiter);
    fuzz::Check(!items.empty(), "a split gives at least one item");
    FindInList(name, items);
    UniqueNames = true;
    vek::TStringList renamed = SplitFieldsEx(text.substr(0, kRenamedBytes), delimiter, '\\');
    UniqueNames = false;
    std::string rest = text, token;
    for (std::size_t cuts = 0; !rest.empty(); ++cuts) {
        std::size_t before = rest.size();
        CutToken(rest, delimiter, token);
        fuzz::Check(rest.size() < before, "CutToken takes something off");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const char delimiter = static_cast<char>(data[0]);
    const std::int32_t width = static_cast<std::int32_t>(data[1] % 64) - 8;
    const std::string text = fuzz::Text(data + 2, size - 2);
    const std::string first = text.substr(0, text.find('\n'));

    Escapes(text);
    RemoveSymbols(text);
    Numbers(text, first.substr(0, 64));
    Fields(text, delimiter, first);
    for (std::uint8_t mode = 0; mode < 3; ++mode)
        fuzz::Check(ConvertCyrillic(text, mode).size() == text.size(), "recoding keeps the length");
    std::string right = text, left = text, centre = text;
    PadRight(right, width, '*');
    PadLeft(left, width, '*');
    PadCenter(centre, width, '*');
    fuzz::Check(right.size() == left.size() && left.size() == centre.size(), "the three paddings agree in length");
    return 0;
}
