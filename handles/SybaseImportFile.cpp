// An import file, as both loads read it: its lines as a stream, its header, its names and its values.
#include "handles/SybaseImportFile.h"

#include "platform/fs/Files.h"
#include "platform/text/Exception.h"
#include "service/VEKPelUnit.h"

// ---- header, names and values ----

bool ReadImportHeader(TImportLineReader& reader, bool useFirst, TImportHeader& header, std::string& error) {
    header = TImportHeader();
    std::string line;
    bool found = false;
    while (!found && reader.ReadLine(line)) found = !line.empty();
    if (!found) {
        error = LangString(24);
        return false;
    }
    std::string skipped;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        header.Bracketed = true;
        const std::string inner = line.substr(1, line.size() - 2);
        const vek::TStringList items = SplitFields(inner, ';');
        header.Table = vek::Trim(items[0]);
        if (items.size() >= 2) header.Procedure = vek::Trim(items[1]);
        for (const std::string& item : items) useFirst = useFirst || vek::SameText(item, "$USE FIRST");
        if (useFirst) {
            header.NamesLine = inner;
            reader.ReadLine(skipped);
        } else if (!reader.ReadLine(header.NamesLine)) {
            error = "List index out of bounds (" + std::to_string(reader.LineCount()) + ")";
            return false;
        }
    } else {
        header.NamesLine = line;
        reader.ReadLine(skipped);
    }
    if (header.NamesLine.empty()) {
        error = LangString(24);
        return false;
    }
    return true;
}

bool IsImportIdentifier(const std::string& name) {
    const std::wstring chars = vek::AnsiToWide(name);
    if (chars.empty()) return false;
    int dots = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const wchar_t c = chars[i];
        if (c == L'.') {
            if (++dots > 1 || i == 0 || i + 1 == chars.size()) return false;
        } else if (!(vek::IsLetterOrDigit(c) || c == L'_' || c == L'$' || c == L'#')) {
            return false;
        }
    }
    return true;
}

std::string ShownName(const std::string& name) {
    constexpr std::size_t shown = 64;
    std::string text;
    for (char c : name.substr(0, shown)) text += static_cast<unsigned char>(c) < 32 ? '?' : c;
    return name.size() > shown ? text + "..." : text;
}

void SplitImportValues(const std::string& line, vek::TStrings& values) {
    values.clear();
    std::string value;
    std::size_t backslashes = 0;  // the run of backslashes just before the current character
    for (const char c : line) {
        if (c == '\t') {
            if (backslashes % 2 == 0) {
                values.push_back(std::move(value));
                value.clear();
            } else {
                value.back() = '\t';
            }
            backslashes = 0;
            continue;
        }
        backslashes = c == '\\' ? backslashes + 1 : 0;
        value += c;
    }
    values.push_back(std::move(value));
}

vek::TStringList SplitImportNames(const std::string& namesLine) {
    vek::TStringList names;
    SplitImportValues(namesLine, names);
    TUniqueNames taken;
    for (std::string& name : names) {
        UnescapeText(name);
        taken.Rename(name);
        taken.Add(name);
    }
    return names;
}

bool ReadImportRow(TImportLineReader& reader, std::string& line, vek::TStrings& values) {
    while (reader.ReadLine(line)) {
        if (vek::Trim(line).empty()) continue;
        SplitImportValues(line, values);
        return true;
    }
    return false;
}

std::string ImportValue(const vek::TStrings& values, int k) {
    std::string value = k >= 0 && k < static_cast<int>(values.size()) ? values[k] : "";
    UnescapeText(value);
    return value;
}
