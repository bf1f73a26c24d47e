// The text routines that read import files, export masks and language entries: escapes, symbols, numbers with
// either decimal point, list look-up, tokens, number masks, field splitting (with and without renaming), padding
// and Cyrillic recoding. The first byte picks the delimiter, the second the width and fill of the padding; the
// rest is the text, whose first line also serves as the name to look up and as the number mask.
#include "platform/text/Exception.h"
#include "service/VEKPelUnit.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// The renaming as it is written, which looks each item up among all before it again for every new name, is
// compared on the first bytes only.
constexpr std::size_t kRenamedBytes = 64;

vek::TStringList RenamedAsWritten(const std::string& text, char delimiter) {
    vek::TStringList items;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find(delimiter, start);
        std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // FindInList on the list so far, which stays as it is while the item is renamed.
        const TNameLookup taken(items);
        for (int counter = 2; taken.Find(item) >= 0; ++counter) {
            if (item.empty()) item = "F";
            while (!item.empty() && item.back() >= '0' && item.back() <= '9') item.pop_back();
            item += std::to_string(counter);
        }
        if (!items.empty() && !items.back().empty() && items.back().back() == '\\') {
            items.back().back() = delimiter;
            items.back() += item;
        } else {
            items.push_back(std::move(item));
        }
        if (end == std::string::npos) return items;
        start = end + 1;
    }
}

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
    SplitFieldsEx(text, delimiter, '\\');
    const vek::TStringList renamed = SplitFieldsEx(text.substr(0, kRenamedBytes), delimiter, '\\');
    UniqueNames = false;
    fuzz::Check(renamed == RenamedAsWritten(text.substr(0, kRenamedBytes), delimiter), "renaming renames as written");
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
