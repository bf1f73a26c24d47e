// INI settings files: sections of "key=value" lines.
//
// Section and key names compare without regard to letter case; of two sections (or keys) of the same name the
// first counts. Lines that are empty or start with ";" are skipped. A missing file reads as an empty one: every
// read then gives its default. Paths go through MapPath (platform/fs).
//
// TIniFile reads the file anew on every call, so a change on disk takes effect with the next read; a section
// header is a line whose first non-blank character is "[" (the name runs to the first "]"), and a value in
// matching quotes loses them. TMemIniFile reads the whole file once, when it is made; a section header is a line
// whose first character is "[" and whose last is "]", and the other lines of a section are kept as they stand,
// so that ReadSectionValues gives them raw and in file order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/text/Text.h"

namespace vek {

class TCustomIniFile {
public:
    explicit TCustomIniFile(std::string fileName) : fileName_(std::move(fileName)) {}
    virtual ~TCustomIniFile() = default;
    const std::string& FileName() const { return fileName_; }

    // The value after "=", blanks around it removed; the default when the key is missing.
    std::string ReadString(const std::string& section, const std::string& key, const std::string& def) const;
    // Decimal, or hexadecimal after "$" or "0x"; the default for a missing key, an empty value or anything else.
    int ReadInteger(const std::string& section, const std::string& key, int def) const;
    // Read as an integer: 0 false, any other integer true, the default otherwise ("False" included).
    bool ReadBool(const std::string& section, const std::string& key, bool def) const;
    bool SectionExists(const std::string& section) const;
    bool ValueExists(const std::string& section, const std::string& key) const;
    // The names of the sections, in file order.
    void ReadSections(TStrings& sections) const;
    // The key names of a section, in file order.
    void ReadSection(const std::string& section, TStrings& keys) const;
    // The lines of a section in file order: "key=value" for TIniFile, the raw lines for TMemIniFile.
    void ReadSectionValues(const std::string& section, TStrings& lines) const;

protected:
    struct Section {
        std::string name;
        std::vector<std::string> lines;
    };
    struct Content {
        std::vector<Section> sections;
        bool stripQuotes = false;
    };
    virtual std::shared_ptr<const Content> Load() const = 0;
    // Splits the file's lines into sections: strict headers ("[" first and "]" last) or lenient ones.
    static Content Parse(const std::vector<std::string>& lines, bool strictHeaders);
    static std::vector<std::string> ReadLines(const std::string& fileName);

private:
    static const Section* Find(const Content& content, const std::string& section);
    static bool FindValue(const Content& content, const std::string& section, const std::string& key,
                          std::string& value);
    std::string fileName_;
};

class TIniFile : public TCustomIniFile {
public:
    explicit TIniFile(std::string fileName) : TCustomIniFile(std::move(fileName)) {}

protected:
    std::shared_ptr<const Content> Load() const override;
};

class TMemIniFile : public TCustomIniFile {
public:
    explicit TMemIniFile(std::string fileName);

protected:
    std::shared_ptr<const Content> Load() const override { return content_; }

private:
    std::shared_ptr<const Content> content_;
};

}  // namespace vek
