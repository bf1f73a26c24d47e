/*
 * Builds, parses, installs and removes the systemd unit file that registers a service.
 * UnitFileText turns a TServiceConfig into text and ParseUnitFile reads that text back, so the
 * quoting and splitting helpers work in pairs: a change on one side needs the matching change on
 * the other. InstallUnit and UninstallUnit handle two things on disk, the unit file and its link
 * in the wants folder, and both paths come from UnitDir, which reads the environment at each call.
 * Nothing is kept in memory between calls, so ReadUnit reports what the file holds at that moment.
 */
#include "platform/svc/UnitFile.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/text/Exception.h"
#include "platform/text/Text.h"

extern char** environ;

namespace vek {

namespace fs = std::filesystem;

namespace {

const char* const kWantsFolder = "multi-user.target.wants";

std::string ServiceExistsText() { return "The specified service already exists."; }
std::string NoServiceText() { return "The specified service does not exist as an installed service."; }

// systemd expands "%" specifiers in a description, so "100% up" has to be written as "100%% up".
std::string EscapePercent(const std::string& s) {
    std::string out;
    for (char c : s) {
        out += c;
        if (c == '%') out += '%';
    }
    return out;
}

std::string UnescapePercent(const std::string& s) {
    std::string out;
    for (std::size_t i = 0; i < s.size(); ++i) {
        out += s[i];
        // A pair counts as one sign and its second half is skipped, so "%%%%" gives "%%"; a lone
        // "%" stays as it is.
        if (s[i] == '%' && i + 1 < s.size() && s[i + 1] == '%') ++i;
    }
    return out;
}

std::string UnitFolderOf(const std::string& serviceName) { return fs::path(UnitFilePath(serviceName)).parent_path(); }

// For a service "x" in the default folder this is
// /etc/systemd/system/multi-user.target.wants/x.service, where systemd looks for units to start
// with that target.
std::string WantsLinkPath(const std::string& serviceName) {
    return (fs::path(UnitFolderOf(serviceName)) / kWantsFolder / (serviceName + ".service")).string();
}

}  // namespace

std::string UnitDir() {
    const char* dir = std::getenv("VEK_UNIT_DIR");
    // An empty variable counts as unset; otherwise the unit path would become relative to the
    // current folder.
    return dir && *dir ? dir : "/etc/systemd/system";
}

std::string UnitFilePath(const std::string& serviceName) {
    return (fs::path(UnitDir()) / (serviceName + ".service")).string();
}

std::vector<std::string> ServiceEnvironment() {
    std::vector<std::string> result;
    bool haveUnitDir = false;
    for (char** e = environ; e && *e; ++e) {
        std::string entry = *e;
        if (entry.rfind("VEK_", 0) != 0) continue;
        std::string name = entry.substr(0, entry.find('='));
        // The whole name is compared, so VEK_DB_PASSWORD_FILE still passes.
        if (name == "VEK_DB_PASSWORD") continue;
        if (name == "VEK_UNIT_DIR") haveUnitDir = true;
        result.push_back(entry);
    }
    // sc.exe, run by the service itself, must read the unit file from the folder it was installed into.
    if (!haveUnitDir) result.push_back("VEK_UNIT_DIR=" + UnitDir());
    return result;
}

namespace {

// dollars: a word of ExecStart=, where systemd expands "$NAME" and reads "$$" as "$".
std::string QuoteWord(const std::string& word, bool dollars) {
    // An empty word needs quotes too, or it would vanish from the line. "%" and "$" force none,
    // because the loop below treats them the same way with or without quotes.
    bool plain = !word.empty() && word.find_first_of(" \t\n\"'\\;") == std::string::npos;
    std::string out = plain ? "" : "\"";
    for (char c : word) {
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\n': out += "\\n"; break;
            case '\t': out += "\\t"; break;
            case '%': out += "%%"; break;
            case '$': out += dollars ? "$$" : "$"; break;
            default: out += c;
        }
    }
    return plain ? out : out + "\"";
}

std::vector<std::string> SplitWords(const std::string& line, bool dollars) {
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word at all: a pair of quotes with nothing inside yields
    // an empty word, while extra blanks yield none.
    bool inWord = false;
    char quote = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        // Tested before quotes and blanks, so doubled signs collapse inside quotes as well. A
        // single sign falls through and is kept.
        if ((c == '%' || (dollars && c == '$')) && i + 1 < line.size() && line[i + 1] == c) {
            word += c;
            inWord = true;
            ++i;
        } else if (c == '\\' && i + 1 < line.size()) {
            // Taking the next character here keeps it from the tests below, so an escaped quote
            // does not close the group. This undoes the escapes that QuoteWord writes.
            char next = line[++i];
            word += next == 'n' ? '\n' : next == 't' ? '\t' : next;
            inWord = true;
        } else if (quote) {
            // Only the kind of quote that opened the group closes it; the other kind is plain text
            // inside.
            if (c == quote) quote = 0;
            else word += c;
        } else if (c == '"' || c == '\'') {
            quote = c;
            inWord = true;
        } else if (c == ' ' || c == '\t') {
            if (inWord) words.push_back(word);
            word.clear();
            inWord = false;
        } else {
            word += c;
            inWord = true;
        }
    }
    // The last word has no blank after it to push it. An unclosed quote ends here too, with the
    // text gathered so far.
    if (inWord) words.push_back(word);
    return words;
}

}  // namespace

std::string QuoteUnitWord(const std::string& word) { return QuoteWord(word, false); }
std::vector<std::string> SplitUnitCommand(const std::string& line) { return SplitWords(line, false); }
std::string QuoteExecWord(const std::string& word) { return QuoteWord(word, true); }
std::vector<std::string> SplitExecCommand(const std::string& line) { return SplitWords(line, true); }

std::string UnitFileText(const TServiceConfig& config) {
    std::ostringstream out;
    out << "# Written by \"" << (config.Command.empty() ? config.Name : config.Command.front())
        << " INSTALL\"; \"UNINSTALL\" removes it.\n";
    out << "[Unit]\n";
    out << "Description=" << EscapePercent(config.DisplayName) << "\n";
    out << "After=network-online.target\n";
    out << "Wants=network-online.target\n\n";
    out << "[Service]\n";
    out << "Type=simple\n";
    out << "ExecStart=";
    for (std::size_t i = 0; i < config.Command.size(); ++i) out << (i ? " " : "") << QuoteExecWord(config.Command[i]);
    out << "\n";
    if (!config.WorkingDirectory.empty()) {
        // systemd makes the state folder before it changes into it.
        out << "StateDirectory=" << config.Name << "\n";
        out << "WorkingDirectory=" << QuoteUnitWord(config.WorkingDirectory) << "\n";
    }
    // One line per assignment; ParseUnitFile appends them line by line, which restores the order.
    for (const auto& assignment : config.Environment) out << "Environment=" << QuoteUnitWord(assignment) << "\n";
    // systemd ignores keys that begin with "X-", so the flag can travel in the file for
    // ParseUnitFile.
    if (config.Interactive) out << "X-VEK-Interactive=yes\n";
    if (config.AutoStart) out << "\n[Install]\nWantedBy=multi-user.target\n";
    return out.str();
}

TServiceConfig ParseUnitFile(const std::string& serviceName, const std::string& text) {
    TServiceConfig config;
    config.Name = serviceName;
    // The struct defaults to true, but a file without a WantedBy line means no automatic start, so
    // the flag has to begin as false.
    config.AutoStart = false;
    std::istringstream in(text);
    std::string line, section;
    while (std::getline(in, line)) {
        line = Trim(line);
        if (line.empty() || line[0] == '#' || line[0] == ';') continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            continue;
        }
        // Only the first "=" divides key from value: "Environment=VEK_A=1" gives the key
        // "Environment" and the value "VEK_A=1".
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = Trim(line.substr(0, eq));
        std::string value = Trim(line.substr(eq + 1));
        if (section == "Unit" && key == "Description") {
            config.DisplayName = UnescapePercent(value);
        } else if (section == "Service" && key == "ExecStart") {
            config.Command = SplitExecCommand(value);
        } else if (section == "Service" && key == "WorkingDirectory") {
            auto words = SplitUnitCommand(value);
            config.WorkingDirectory = words.empty() ? "" : words.front();
        } else if (section == "Service" && key == "Environment") {
            for (auto& assignment : SplitUnitCommand(value)) config.Environment.push_back(assignment);
        } else if (section == "Service" && key == "X-VEK-Interactive") {
            config.Interactive = value == "yes" || value == "true" || value == "1";
        } else if (section == "Install" && key == "WantedBy") {
            config.AutoStart = !value.empty();
        }
    }
    return config;
}

void InstallUnit(const TServiceConfig& config) {
    std::string path = UnitFilePath(config.Name);
    std::error_code ec;
    if (fs::exists(path, ec)) throw Exception(ServiceExistsText());
    // The error is not examined here: without the folder, opening the temporary file fails and
    // raises the exception.
    fs::create_directories(UnitFolderOf(config.Name), ec);

    // The text goes to a second name in the same folder and is then renamed, so a reader never
    // finds a half-written unit under the real name.
    std::string temp = path + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << UnitFileText(config);
        // Closing flushes the buffer, so a full disk shows in the stream state tested next instead
        // of being lost in the destructor.
        out.close();
        if (!out) {
            fs::remove(temp, ec);
            throw Exception("Cannot write " + path + ".");
        }
    }
    fs::rename(temp, path, ec);
    if (ec) {
        fs::remove(temp, ec);
        throw Exception("Cannot write " + path + ": " + ec.message());
    }
    if (config.AutoStart) {
        std::string link = WantsLinkPath(config.Name);
        fs::create_directories(fs::path(link).parent_path(), ec);
        // create_symlink fails when the name is taken, so a link left by an earlier installation
        // has to go first.
        fs::remove(link, ec);
        fs::create_symlink(path, link, ec);
        if (ec) {
            // Takes the unit file back; otherwise the next attempt would be refused because the
            // service already exists.
            fs::remove(path, ec);
            throw Exception("Cannot link " + link + ": " + ec.message());
        }
    }
}

void UninstallUnit(const std::string& serviceName) {
    std::string path = UnitFilePath(serviceName);
    std::error_code ec;
    if (!fs::exists(path, ec)) throw Exception(NoServiceText());
    // The link goes before its target, so stopping in between leaves no dangling link. A service
    // without automatic start has no link, and remove does not count that as an error.
    fs::remove(WantsLinkPath(serviceName), ec);
    if (!fs::remove(path, ec) || ec) throw Exception("Cannot remove " + path + ": " + ec.message());
}

std::optional<TServiceConfig> ReadUnit(const std::string& serviceName) {
    std::ifstream in(UnitFilePath(serviceName), std::ios::binary);
    // A file that exists but cannot be opened is reported as not installed too.
    if (!in) return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    return ParseUnitFile(serviceName, text.str());
}

}  // namespace vek
