#include "handles/DriverKit.h"

#include <cctype>

#include "platform/text/Format.h"
#include "service/VEKPelUnit.h"

std::string PhaseLine(const std::string& prefix, int entry, const std::string& argument) {
    return prefix + vek::Format(LangString(entry), {vek::Variant(argument)});
}

std::optional<std::string> OptionValue(const vek::TStrings& options, const std::string& key) {
    for (const std::string& line : options) {
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos && vek::SameText(line.substr(0, eq), key)) return line.substr(eq + 1);
    }
    return std::nullopt;
}

const char* PlainNameRefusal(const std::string& name) {
    if (name.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return "the name holds a CR, LF or NUL";
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string::npos ||
        (name.size() >= 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':'))
        return "the name leaves the work folder";
    for (unsigned char c : name)
        if (c < 0x20 || c == 0x7F) return "the name holds a control character";
    return nullptr;
}
