/*
 * Serves typed lookups in INI text by scanning a parsed copy of it from the front. Each public
 * read asks the subclass's Load() for the content, then goes through Find and, for single values,
 * FindValue. TIniFile parses the file again in every Load(), while TMemIniFile hands back the copy
 * made by its constructor. Found values are copied out, so no result depends on the content
 * staying alive.
 */
#include "platform/ini/IniFiles.h"

#include <climits>

#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"

namespace vek {

namespace {

// The key of a "key=value" line, or false when the line has no "=".
bool SplitLine(const std::string& line, std::string& key, std::string& value) {
    // Only the first "=" splits: "a=b=c" gives key "a" and value "b=c". Without one, both outputs
    // stay untouched.
    const size_t eq = line.find('=');
    if (eq == std::string::npos) return false;
    key = Trim(line.substr(0, eq));
    value = Trim(line.substr(eq + 1));
    return true;
}

}  // namespace

std::vector<std::string> TCustomIniFile::ReadLines(const std::string& fileName) {
    if (!FileExists(fileName)) return {};
    return ReadTextLines(fileName);
}

// Lines ahead of the first header belong to no section and are dropped. The strict form stores
// other lines raw; the lenient one stores only those with "=", trimmed around key and value.
TCustomIniFile::Content TCustomIniFile::Parse(const std::vector<std::string>& lines, bool strictHeaders) {
    Content content;
    Section* current = nullptr;
    for (const std::string& line : lines) {
        if (line.empty() || line[0] == ';') continue;
        std::string name;
        bool header = false;
        if (strictHeaders) {
            header = line[0] == '[' && line.back() == ']' && line.size() >= 2;
            if (header) name = line.substr(1, line.size() - 2);
        } else {
            // The lenient header may be indented and followed by other text: "  [ a ] ; note"
            // names section "a". A line "[abc" without "]" is treated as a possible key line
            // instead.
            const std::string t = Trim(line);
            const size_t close = t.find(']');
            header = !t.empty() && t[0] == '[' && close != std::string::npos;
            if (header) name = Trim(t.substr(1, close - 1));
        }
        if (header) {
            content.sections.push_back(Section{name, {}});
            // Taken anew after each push_back, since growth of the vector moves the sections and
            // would leave the old pointer dangling.
            current = &content.sections.back();
        } else if (current) {
            if (strictHeaders) {
                current->lines.push_back(line);
            } else {
                std::string key, value;
                if (SplitLine(line, key, value)) current->lines.push_back(key + "=" + value);
            }
        }
    }
    return content;
}

// The result points into content and is valid only while the caller keeps that alive.
const TCustomIniFile::Section* TCustomIniFile::Find(const Content& content, const std::string& section) {
    for (const Section& s : content.sections)
        if (SameText(s.name, section)) return &s;
    return nullptr;
}

bool TCustomIniFile::FindValue(const Content& content, const std::string& section, const std::string& key,
                               std::string& value) {
    const Section* s = Find(content, section);
    if (!s) return false;
    // Each line tried overwrites value, even when its key differs, so value means something only
    // when the result is true.
    for (const std::string& line : s->lines) {
        std::string k;
        if (SplitLine(line, k, value) && SameText(k, Trim(key))) {
            // One matching pair is removed: "'x'" becomes "x". The size test keeps a lone quote
            // character as it is.
            if (content.stripQuotes && value.size() >= 2 && (value[0] == '"' || value[0] == '\'') &&
                value.back() == value[0])
                value = value.substr(1, value.size() - 2);
            return true;
        }
    }
    return false;
}

std::string TCustomIniFile::ReadString(const std::string& section, const std::string& key,
                                       const std::string& def) const {
    std::string value;
    return FindValue(*Load(), section, key, value) ? value : def;
}

int TCustomIniFile::ReadInteger(const std::string& section, const std::string& key, int def) const {
    std::string text;
    std::int64_t value = 0;
    if (!FindValue(*Load(), section, key, text) || !TryStrToInt(text, value)) return def;
    // The number is parsed as 64 bits, so 3000000000 is recognised but gives the default instead
    // of being cut down to an int.
    return value >= INT_MIN && value <= INT_MAX ? static_cast<int>(value) : def;
}

bool TCustomIniFile::ReadBool(const std::string& section, const std::string& key, bool def) const {
    return ReadInteger(section, key, def ? 1 : 0) != 0;
}

bool TCustomIniFile::SectionExists(const std::string& section) const { return Find(*Load(), section) != nullptr; }

bool TCustomIniFile::ValueExists(const std::string& section, const std::string& key) const {
    std::string value;
    return FindValue(*Load(), section, key, value);
}

void TCustomIniFile::ReadSections(TStrings& sections) const {
    sections.clear();
    // The named pointer keeps the content alive through the loop; for TIniFile nothing else holds
    // it.
    const auto content = Load();
    for (const Section& s : content->sections) {
        bool seen = false;
        // Later sections of a name already listed are left out, as Find could never reach them.
        for (const std::string& name : sections) seen = seen || SameText(name, s.name);
        if (!seen) sections.push_back(s.name);
    }
}

void TCustomIniFile::ReadSection(const std::string& section, TStrings& keys) const {
    keys.clear();
    const auto content = Load();
    if (const Section* s = Find(*content, section)) {
        for (const std::string& line : s->lines) {
            std::string key, value;
            // Repeated keys are listed each time they occur, though FindValue reads only the
            // first.
            if (SplitLine(line, key, value)) keys.push_back(key);
        }
    }
}

void TCustomIniFile::ReadSectionValues(const std::string& section, TStrings& lines) const {
    lines.clear();
    const auto content = Load();
    if (const Section* s = Find(*content, section)) lines = s->lines;
}

std::shared_ptr<const TCustomIniFile::Content> TIniFile::Load() const {
    auto content = std::make_shared<Content>(Parse(ReadLines(FileName()), false));
    // Only FindValue acts on this, so ReadSectionValues still shows the quotes.
    content->stripQuotes = true;
    return content;
}

// The base is initialised first, so FileName() is ready here although the parameter has been moved
// from.
TMemIniFile::TMemIniFile(std::string fileName)
    : TCustomIniFile(std::move(fileName)), content_(std::make_shared<Content>(Parse(ReadLines(FileName()), true))) {}

}  // namespace vek
