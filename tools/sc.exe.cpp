// sc.exe: the service configuration query, answered from the systemd unit file that "INSTALL" wrote.
//
//   sc.exe qc <service>
//
// prints the configuration in the layout of the Windows tool; an unknown service gives that tool's failure text
// and a non-zero exit.
#include <iostream>
#include <string>

#include "platform/svc/UnitFile.h"

namespace {

std::string QuoteIfBlank(const std::string& word) {
    return word.find_first_of(" \t") == std::string::npos ? word : "\"" + word + "\"";
}

int QueryConfig(const std::string& name) {
    auto config = vek::ReadUnit(name);
    if (!config) {
        std::cout << "[SC] OpenService FAILED 1060:\n\n"
                  << "The specified service does not exist as an installed service.\n\n";
        return 1;
    }
    std::string binaryPath;
    for (const auto& word : config->Command) binaryPath += (binaryPath.empty() ? "" : " ") + QuoteIfBlank(word);
    std::cout << "[SC] QueryServiceConfig SUCCESS\n\n"
              << "SERVICE_NAME: " << config->Name << "\n"
              << "        TYPE               : "
              << (config->Interactive ? "110  WIN32_OWN_PROCESS (interactive)" : "10  WIN32_OWN_PROCESS ") << "\n"
              << "        START_TYPE         : " << (config->AutoStart ? "2   AUTO_START" : "3   DEMAND_START") << "\n"
              << "        ERROR_CONTROL      : 1   NORMAL\n"
              << "        BINARY_PATH_NAME   : " << binaryPath << "\n"
              << "        LOAD_ORDER_GROUP   : \n"
              << "        TAG                : 0\n"
              << "        DISPLAY_NAME       : " << config->DisplayName << "\n"
              << "        DEPENDENCIES       : \n"
              << "        SERVICE_START_NAME : LocalSystem\n";
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "qc") return QueryConfig(argv[2]);
    std::cerr << "DESCRIPTION:\n"
              << "        Queries the configuration of an installed service (from its unit file in "
              << vek::UnitDir() << ").\n"
              << "USAGE:\n"
              << "        sc.exe qc <service name>\n";
    return 1;
}
