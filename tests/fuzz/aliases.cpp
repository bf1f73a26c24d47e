// The aliases file: the input is the file; every section it names (the first few), and an alias it does not
// name, is read as the database engine reads an alias before it connects. A definition read is one the engine
// can connect with.
#include "platform/db/SqlConnection.h"
#include "platform/ini/IniFiles.h"
#include "platform/text/Exception.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

constexpr std::size_t kAliasesRead = 6;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = fuzz::WriteScratchFile("aliases.ini", fuzz::Text(data, size));
    vek::TStringList aliases;
    vek::TIniFile(file).ReadSections(aliases);
    if (aliases.size() > kAliasesRead) aliases.resize(kAliasesRead);
    aliases.push_back("VEKData");
    for (const std::string& alias : aliases) {
        if (alias.empty()) continue;  // the engine refuses an empty alias before it reads the file
        try {
            const vek::AliasDefinition def = vek::ReadAliasDefinition(file, alias);
            if (def.odbc) {
                fuzz::Check(!def.dsn.empty() || !def.connectionString.empty(), "an ODBC alias names its source");
            } else {
                fuzz::Check(!def.path.empty(), "a SQLite alias has a path");
                for (const std::string& extension : def.extensions)
                    fuzz::Check(!extension.empty(), "an extension has a path");
            }
        } catch (const vek::EDatabaseError&) {
        }
    }
    return 0;
}
