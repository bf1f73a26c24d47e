#include "service/VEKPelUnit.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <vector>

#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "service/AppDirs.h"

bool UniqueNames = false;

vek::TStringList LangStrings;
std::unique_ptr<vek::TMemIniFile> LangIni;
std::string LangCaptions[5];

namespace {

bool IsSymbol(unsigned char c) {
    return (c >= 0x20 && c <= 0x2F) || (c >= 0x3A && c <= 0x3F) || (c >= 0x5B && c <= 0x5E) ||
           (c >= 0x7B && c <= 0x7E);
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string ConvertCyrillic(const std::string& text, std::uint8_t mode) {
    std::string result = text;
    if (mode == 0) return result;
    for (char& ch : result) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c >= 0xC0 && c <= 0xEF) ch = static_cast<char>(c - 64);
        else if (c >= 0xF0) ch = static_cast<char>(mode == 2 ? c - 16 : c - 64);
    }
    return result;
}

std::int32_t IntMin(std::int32_t a, std::int32_t b) { return a < b ? a : b; }
std::int32_t IntMax(std::int32_t a, std::int32_t b) { return a > b ? a : b; }

void DeleteLastChar(std::string& text) {
    if (!text.empty()) text.pop_back();
}

void ReplaceChar(std::string& text, char oldChar, char newChar) {
    for (char& c : text)
        if (c == oldChar) c = newChar;
}

namespace {

// The character an escape stands for, after its backslash; none for a character that is no escape.
bool Unescaped(char next, char& c) {
    switch (next) {
    case '-': c = '\t'; return true;
    case '.': c = '\r'; return true;
    case '_': c = '\n'; return true;
    case '0': c = '\0'; return true;
    case '\\': c = '\\'; return true;
    default: return false;
    }
}

bool NeedsEscape(char c) { return c == '\t' || c == '\n' || c == '\r' || c == '\\' || c == '\0'; }

char EscapeLetter(char c) { return c == '\t' ? '-' : c == '\n' ? '_' : c == '\r' ? '.' : c == '\0' ? '0' : '\\'; }

}  // namespace

void UnescapeText(std::string& text) {
    std::string result;
    result.reserve(text.size());
    size_t i = 0;
    // A backslash in the last place is never an escape.
    while (i + 1 < text.size()) {
        char replaced;
        if (text[i] == '\\' && Unescaped(text[i + 1], replaced)) {
            result += replaced;
            i += 2;
            continue;
        }
        result += text[i++];
    }
    if (i < text.size()) result += text[i];
    text = std::move(result);
}

void AppendEscaped(std::string& out, const std::string& text) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (!NeedsEscape(c)) continue;
        out.append(text, start, i - start);
        out += '\\';
        out += EscapeLetter(c);
        start = i + 1;
    }
    out.append(text, start, std::string::npos);
}

void EscapeText(std::string& text) {
    if (std::none_of(text.begin(), text.end(), NeedsEscape)) return;
    std::string result;
    result.reserve(text.size() + 8);
    AppendEscaped(result, text);
    text = std::move(result);
}

std::string RemoveSymbols(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text)
        if (!IsSymbol(static_cast<unsigned char>(c))) result += c;
    return result;
}

double ParseFloat(const std::string& text) {
    std::string s = text;
    const size_t point = s.find_last_of(",.");
    if (point != std::string::npos) s[point] = 'i';
    const size_t sign = s.find('-');
    if (sign != std::string::npos) s[sign] = 'm';
    s = RemoveSymbols(s);
    ReplaceChar(s, 'i', vek::FormatSettings().DecimalSeparator);
    ReplaceChar(s, 'm', '-');
    if (s.empty() || s == "-") s = "0";
    return vek::StrToFloat(s);
}

namespace {

std::string HyphenAsBlank(std::string s) {
    ReplaceChar(s, '-', ' ');
    return s;
}

}  // namespace

TNameLookup::TNameLookup(const vek::TStrings& list) {
    exact_.reserve(list.size());
    blanks_.reserve(list.size());
    bare_.reserve(list.size());
    for (const std::string& entry : list) {
        exact_.push_back(vek::AnsiUpperCase(entry));
        blanks_.push_back(HyphenAsBlank(exact_.back()));
        bare_.push_back(RemoveSymbols(blanks_.back()));
    }
}

int TNameLookup::Find(const std::string& name) const {
    // The first pass that finds an entry decides; within a pass the first entry wins.
    auto find = [](const std::vector<std::string>& forms, const std::string& wanted) {
        const auto it = std::find(forms.begin(), forms.end(), wanted);
        return it == forms.end() ? -1 : static_cast<int>(it - forms.begin());
    };
    std::string wanted = vek::AnsiUpperCase(vek::Trim(name));
    int index = find(exact_, wanted);
    if (index >= 0) return index;
    wanted = HyphenAsBlank(std::move(wanted));
    index = find(blanks_, wanted);
    if (index >= 0) return index;
    return find(bare_, RemoveSymbols(wanted));
}

int FindInList(const std::string& name, const vek::TStrings& list) { return TNameLookup(list).Find(name); }

// Every pass of FindInList that matches also matches in the last one, so one form tells whether a name is taken.
std::string TUniqueNames::EntryKey(const std::string& entry) { return RemoveSymbols(vek::AnsiUpperCase(entry)); }

std::string TUniqueNames::NameKey(const std::string& name) { return EntryKey(vek::Trim(name)); }

bool TUniqueNames::Taken(const std::string& name) const { return taken_.count(NameKey(name)) > 0; }

void TUniqueNames::Rename(std::string& item) {
    if (!Taken(item)) return;
    if (item.empty()) item = "F";
    while (!item.empty() && IsDigit(item.back())) item.pop_back();
    const std::string base = std::move(item);
    // Every name that differs from the base only in letter case and symbols counts on, under one stem, from where
    // the last one stopped: what it passed is taken still, unless Forget says otherwise.
    std::string stem = NameKey(base + "2");
    if (!stem.empty()) stem.pop_back();
    int& next = next_[stem];
    int counter = std::max(next, 2);
    while (Taken(base + std::to_string(counter))) ++counter;
    // The new name is taken only once it is added as an entry of its own.
    next = counter;
    item = base + std::to_string(counter);
}

void TUniqueNames::Add(const std::string& entry) { ++taken_[EntryKey(entry)]; }

void TUniqueNames::Forget(const std::string& entry) {
    const std::string key = EntryKey(entry);
    const auto it = taken_.find(key);
    if (it == taken_.end() || --it->second > 0) return;
    taken_.erase(it);
    // The name is free again: a stem that counted past it must count from it again.
    for (std::size_t start = key.size(); start > 0 && IsDigit(key[start - 1]) && key.size() - start < 9;) {
        --start;
        if (key[start] == '0') continue;
        const int counter = std::stoi(key.substr(start));
        const auto stem = next_.find(key.substr(0, start));
        if (counter >= 2 && stem != next_.end() && stem->second > counter) stem->second = counter;
    }
}

void CutToken(std::string& text, char delimiter, std::string& token) {
    const size_t pos = text.find(delimiter);
    if (pos == std::string::npos) {
        token = vek::Trim(text);
        text.clear();
    } else {
        token = vek::Trim(text.substr(0, pos));
        text = vek::Trim(text.substr(pos + 1));
    }
}

std::string FormatNumberMask(const std::string& mask, double number) {
    // 1. Integer and fraction mask.
    const size_t dot = mask.find('.');
    const std::string intMask = mask.substr(0, dot);
    std::string fracMask = dot == std::string::npos ? std::string() : mask.substr(dot + 1, 31);
    int decimals = static_cast<int>(fracMask.size());

    // 2. Round half away from zero with a small tolerance.
    const double scaled = number * std::pow(10.0, decimals) + (number >= 0 ? 0.500001 : -0.500001);
    if (!(scaled > -9223372036854775808.0 && scaled < 9223372036854775808.0))
        throw vek::Exception("Invalid floating point operation");
    const std::int64_t rounded = static_cast<std::int64_t>(scaled);

    // 3. Fixed notation with exactly that many decimals.
    const bool negative = rounded < 0;
    std::string digits = std::to_string(negative ? 0 - static_cast<std::uint64_t>(rounded)
                                                 : static_cast<std::uint64_t>(rounded));
    if (static_cast<int>(digits.size()) <= decimals) digits.insert(0, decimals + 1 - digits.size(), '0');
    std::string text = digits;
    if (decimals > 0) text.insert(text.size() - decimals, ".");

    // 4. Trailing zeros go where the fraction mask has "#".
    while (decimals > 0 && text.back() == '0' && fracMask.back() == '#') {
        text.pop_back();
        fracMask.pop_back();
        --decimals;
    }
    if (text.back() == '.') text.pop_back();

    // 5. to 7. The integer mask, applied from the right.
    const size_t point = text.find('.');
    const std::string intDigits = text.substr(0, point);
    const std::string fraction = point == std::string::npos ? std::string() : text.substr(point);
    std::string consumed;
    size_t left = intDigits.size();
    size_t m = intMask.size();
    while (m > 0 && left > 0) {
        const char c = intMask[m - 1];
        if (c == '#' || IsDigit(c)) consumed.insert(consumed.begin(), intDigits[--left]);
        else consumed.insert(consumed.begin(), c);
        --m;
    }
    std::string result = intDigits.substr(0, left) + consumed;
    if (left == 0 && m > 0) {
        result = intMask.substr(0, m) + result;
        const size_t first = result.find_first_of("0123456789");
        result.erase(0, first == std::string::npos ? result.size() : first);
    }

    // 8. The sign back in front.
    return (negative ? "-" : "") + result + fraction;
}

vek::TStrings& SplitFieldsEx(const std::string& text, char delimiter, char escape, vek::TStrings& target) {
    target.clear();
    std::optional<TUniqueNames> names;
    if (UniqueNames) names.emplace();
    size_t start = 0;
    for (;;) {
        const size_t end = text.find(delimiter, start);
        std::string item = text.substr(start, end == std::string::npos ? std::string::npos : end - start);

        if (names) names->Rename(item);
        if (!target.empty() && !target.back().empty() && target.back().back() == escape) {
            std::string& last = target.back();
            if (names) names->Forget(last);
            last.pop_back();
            last += delimiter;
            last += item;
            if (names) names->Add(last);
        } else {
            if (names) names->Add(item);
            target.push_back(std::move(item));
        }

        if (end == std::string::npos) break;
        start = end + 1;
    }
    return target;
}

vek::TStringList SplitFieldsEx(const std::string& text, char delimiter, char escape) {
    vek::TStringList list;
    SplitFieldsEx(text, delimiter, escape, list);
    return list;
}

vek::TStringList SplitFields(const std::string& text, char delimiter) { return SplitFieldsEx(text, delimiter, '\\'); }

void PadRight(std::string& text, std::int32_t width, char fill) {
    if (width > static_cast<std::int64_t>(text.size())) text.append(width - text.size(), fill);
    else text.resize(width > 0 ? width : 0);
}

void PadLeft(std::string& text, std::int32_t width, char fill) {
    if (width > static_cast<std::int64_t>(text.size())) text.insert(0, width - text.size(), fill);
    else text.resize(width > 0 ? width : 0);
}

void PadCenter(std::string& text, std::int32_t width, char fill) {
    if (width > static_cast<std::int64_t>(text.size())) {
        const size_t missing = width - text.size();
        text.insert(0, missing / 2, fill);
        text.append(missing - missing / 2, fill);
    } else {
        text.resize(width > 0 ? width : 0);
    }
}

// --- language strings ---

namespace {

const char* const kDefaultCaptions[5] = {"Message", "Attention!", "Error", "System Message", "Confirm"};

// An entry line's text: from its sixth character, cut before "//" with the blanks before it, escapes undone.
std::string EntryText(const std::string& line) {
    std::string text = line.size() > 5 ? line.substr(5, 10000) : std::string();
    const size_t comment = text.find("//");
    if (comment != std::string::npos) {
        text.resize(comment);
        while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n'))
            text.pop_back();
    }
    UnescapeText(text);
    return text;
}

}  // namespace

const std::string& LangString(int index) {
    if (index < 0 || static_cast<size_t>(index) >= LangStrings.size())
        throw vek::EListError("List index out of bounds (" + std::to_string(index) + ")");
    return LangStrings[index];
}

std::string GetLanguageName() { return vek::UserLanguageName(); }

void ReadLanguageSection(const std::string& section, vek::TStrings& list) {
    list.clear();
    if (!LangIni) return;
    LangIni->ReadSectionValues(section, list);
    for (std::string& entry : list) entry = EntryText(entry);
}

void LoadLanguage() {
    const std::string fileName = vek::IncludeTrailingBackslash(AppDir) + GetLanguageName() + ".lng";
    try {
        LangIni = std::make_unique<vek::TMemIniFile>(fileName);
    } catch (const vek::Exception& e) {
        // A language file that exists but cannot be read leaves the built-in captions; the service still starts.
        std::cerr << "Cannot read the language file: " << e.what() << std::endl;
        LangIni = std::make_unique<vek::TMemIniFile>(std::string());
    }
    LangStrings.clear();
    ReadLanguageSection("Strings", LangStrings);
    while (LangStrings.size() < 5) LangStrings.push_back(kDefaultCaptions[LangStrings.size()]);
    for (int i = 0; i < 5; ++i) LangCaptions[i] = LangStrings[i];
}

void InitializeUnits() {
    InitHandleDirs();
    LoadLanguage();
}

// --- the dataset-to-text exporter ---

TExportTxtOpts ExportTxtOpts;

namespace {

const std::string CrLf = "\r\n";

struct ExportField {
    vek::TField* field;
    int width;
    bool plain;    // written as its plain text value
    bool numeric;  // written as its number shows
};

ExportField GetExportField(vek::TDataSet& dataSet, int index) {
    vek::TField& field = dataSet.Fields(index);
    return {&field, field.DisplayWidth(), !field.IsNumeric() && !field.IsDateTime(), field.IsNumeric()};
}

// Appends the finished cell: brought to the field's width in fixed-width mode, between the quotes, and followed
// by the delimiter unless it belongs to the last field.
void FormatExportCell(std::string& line, std::string&& cell, bool last, const ExportField& field,
                      const TExportTxtOpts& opts) {
    if (opts.FixedWidth && field.width > 0) {
        switch (field.field->Alignment()) {
            case vek::TAlignment::taRightJustify: PadLeft(cell, field.width, ' '); break;
            case vek::TAlignment::taCenter: PadCenter(cell, field.width, ' '); break;
            default: PadRight(cell, field.width, ' '); break;
        }
    }
    line += opts.Quotes;
    line += cell;
    line += opts.Quotes;
    if (!last) line += opts.ColDelimiter;
}

bool IsFileNameField(const vek::TField& field) { return field.FieldName() == "FileName"; }

// Numbers and date-times as shown, everything else as its plain text.
std::string CellText(const vek::TField& field) {
    std::string text = field.IsNumeric() || field.IsDateTime() ? field.DisplayText() : field.AsString();
    EscapeText(text);
    return text;
}

// The cell written straight into the row from its value, between the quotes: a text escaped, a whole or floating
// point number of a numeric field as it shows (nothing in it needs an escape unless the decimal separator does).
// False, with the row as it was, for the values that take CellText's way.
bool AppendCell(std::string& row, const ExportField& field, bool numbersPlain, const std::string& quotes) {
    const vek::Variant& value = field.field->ValueRef();
    if (field.plain) {
        const std::string* text = value.TextIf();
        if (!text) return false;
        row += quotes;
        AppendEscaped(row, *text);
    } else if (field.numeric && numbersPlain && value.type() == vek::Variant::Type::Integer) {
        char digits[24];
        const auto end = std::to_chars(digits, digits + sizeof digits, value.AsInteger()).ptr;
        row += quotes;
        row.append(digits, end);
    } else if (field.numeric && numbersPlain && value.type() == vek::Variant::Type::Float) {
        row += quotes;
        vek::AppendFloatText(row, value.AsFloat());
    } else {
        return false;
    }
    row += quotes;
    return true;
}

class TextExport {
public:
    TextExport(vek::TFileWriter& file, std::uint8_t mode) : file_(file), mode_(mode) {}
    // A line of the export, through the code-page conversion.
    void Line(const std::string& text) { Raw(mode_ == 0 ? text : ConvertCyrillic(text, mode_)); }
    // A line written as it is.
    void Raw(const std::string& text) {
        file_.Write(text);
        file_.Write(CrLf);
    }

private:
    vek::TFileWriter& file_;
    std::uint8_t mode_;
};

void WriteExport(vek::TDataSet& dataSet, const vek::TStrings* headLines, const vek::TStrings* footLines,
                 const std::string& title, const TExportTxtOpts& opts, TextExport& out) {
    const int n = dataSet.FieldCount();
    if (!title.empty() && title.front() == '[' && title.back() == ']') {
        out.Line(title);
    } else if (opts.Header) {
        out.Line(title);
        out.Raw(headLines && !headLines->empty() ? std::string(title.size(), '=') : "");
        if (headLines)
            for (const std::string& line : *headLines) out.Line(line);
    }
    // The field that names the file is no cell of the file; the cell before it may be the row's last.
    int lastCell = n - 1;
    while (lastCell > 0 && IsFileNameField(dataSet.Fields(lastCell))) --lastCell;
    std::string dashes;
    if (opts.Header || opts.ColNames) {
        int width = std::min(10 * n, 80);
        if (opts.FixedWidth) {
            int sum = 0;
            for (int i = 0; i < n; ++i) sum += GetExportField(dataSet, i).width;
            if (sum > 0) width = sum + (opts.ColDelimiter.empty() ? 0 : n - 1);
        }
        dashes.assign(static_cast<std::size_t>(std::max(width, 0)), '-');
        if (opts.Header) out.Raw(dashes);
        std::string captions;
        for (int i = 0; i < n; ++i) {
            const ExportField field = GetExportField(dataSet, i);
            if (IsFileNameField(*field.field)) continue;
            std::string caption = vek::Trim(field.field->DisplayName());
            if (caption.empty()) caption = field.field->FieldName();
            EscapeText(caption);
            FormatExportCell(captions, std::move(caption), i == lastCell, field, opts);
        }
        out.Line(captions);
        if (opts.Header) out.Raw(dashes);
    }
    std::vector<ExportField> fields;
    std::vector<bool> skip;
    for (int i = 0; i < n; ++i) {
        fields.push_back(GetExportField(dataSet, i));
        skip.push_back(IsFileNameField(*fields.back().field));
    }
    if (!dataSet.IsUniDirectional() || dataSet.Bof()) dataSet.First();
    std::string escapedSeparator(1, vek::FormatSettings().DecimalSeparator);
    EscapeText(escapedSeparator);
    const bool numbersPlain = escapedSeparator.size() == 1;
    std::string row;
    while (!dataSet.Eof()) {
        row.clear();
        for (int i = 0; i < n; ++i) {
            if (skip[i]) continue;
            if (!opts.FixedWidth && AppendCell(row, fields[i], numbersPlain, opts.Quotes)) {
                if (i != lastCell) row += opts.ColDelimiter;
            } else {
                FormatExportCell(row, CellText(*fields[i].field), i == lastCell, fields[i], opts);
            }
        }
        out.Line(row);
        dataSet.Next();
    }
    if (!opts.Header) return;
    out.Raw(dashes);
    if (!opts.Totals) return;
    std::string totals;
    for (int i = 0; i < n; ++i) {
        std::string cell = static_cast<std::size_t>(i) < opts.Totals->size() ? (*opts.Totals)[i] : "";
        EscapeText(cell);
        FormatExportCell(totals, std::move(cell), i == n - 1, fields[i], opts);
    }
    out.Line(totals);
    out.Raw(dashes);
    if (footLines && !footLines->empty()) {
        out.Raw("");
        for (const std::string& line : *footLines) out.Raw(line);
    }
}

}  // namespace

void ExportDataSetToText(vek::TDataSet* dataSet, const vek::TStrings* headLines, const vek::TStrings* footLines,
                         const std::string& title, const std::string& fileName, std::string& error) {
    ExportDataSetToText(dataSet, headLines, footLines, title, fileName, error, ExportTxtOpts);
}

void ExportDataSetToText(vek::TDataSet* dataSet, const vek::TStrings* headLines, const vek::TStrings* footLines,
                         const std::string& title, const std::string& fileName, std::string& error,
                         TExportTxtOpts& opts) {
    error = LangString(11);
    if (!dataSet) return;
    std::unique_ptr<vek::TFileWriter> file;
    try {
        file = std::make_unique<vek::TFileWriter>(fileName);
    } catch (const std::exception& e) {
        error = LangString(14) + " \"" + fileName + "\"." + "\r" + LangString(15) + "(" + e.what() + ")";
        return;
    }
    const bool uniDirectional = dataSet->IsUniDirectional();
    dataSet->DisableControls();
    vek::TDataSet::TBookmark position;
    try {
        if (!uniDirectional) position = dataSet->GetBookmark();
        TextExport out(*file, opts.CyrilicSet);
        WriteExport(*dataSet, headLines, footLines, title, opts, out);
        opts.Totals = nullptr;
        error.clear();
    } catch (const std::exception& e) {
        error += "\r(" + std::string(e.what()) + ")";
    }
    dataSet->EnableControls();
    try {
        file->Close();
    } catch (const std::exception& e) {
        if (error.empty()) error = LangString(11);
        error += "\r(" + std::string(e.what()) + ")";
    }
    file.reset();
    // An incomplete file must not be delivered as an export.
    if (!error.empty()) vek::DeleteFile(fileName);
    if (!uniDirectional) {
        try {
            dataSet->GotoBookmark(position);
        } catch (const std::exception&) {
            // A dataset emptied meanwhile has no position to go back to.
        }
    }
}
