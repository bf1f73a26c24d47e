// The INI readers: the input is a settings file, read through both readers with every kind of read on every
// section and key they find, and on names they do not hold.
#include "platform/ini/IniFiles.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

// TIniFile reads the file anew for every value, so only the first sections and keys are read one by one.
constexpr std::size_t kNamesRead = 6;

void ReadEverything(const vek::TCustomIniFile& ini) {
    vek::TStringList sections;
    ini.ReadSections(sections);
    if (sections.size() > kNamesRead) sections.resize(kNamesRead);
    sections.push_back("Settings");
    for (const std::string& section : sections) {
        fuzz::Check(section == "Settings" || ini.SectionExists(section), "a listed section exists");
        vek::TStringList keys, lines;
        ini.ReadSection(section, keys);
        ini.ReadSectionValues(section, lines);
        if (keys.size() > kNamesRead) keys.resize(kNamesRead);
        keys.push_back("Attempts");
        for (const std::string& key : keys) {
            ini.ValueExists(section, key);
            ini.ReadString(section, key, "default");
            ini.ReadInteger(section, key, 7);
            ini.ReadBool(section, key, true);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = fuzz::WriteScratchFile("settings.ini", fuzz::Text(data, size));
    ReadEverything(vek::TIniFile(file));
    ReadEverything(vek::TMemIniFile(file));
    return 0;
}
