// Logs in to an FTP server, takes the listing of its login folder as the FTP source driver does, reads every
// entry back and prints how far the process's resident memory grew on the way, at its peak:
//
//     listing_peak HOST:PORT   ->   "entries N files F folders D grew KIB"
//
// (exit status 0; 2 when the listing did not come). D counts the folders in the directory tree.
//
// Run as a program of its own so that the peak is this process's alone. The service log goes to the drive C
// that VEK_DRIVE_C names.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

#include "ftp/DMFtpClientUnit.h"
#include "platform/loop/Loop.h"

// Under AddressSanitizer freed blocks wait in a quarantine of up to 256 MiB before they are used again; that
// would show as growth of this process that a build without it does not have.
extern "C" const char* __asan_default_options() { return "quarantine_size_mb=0"; }

namespace {

// A field of /proc/self/status in KiB, such as "VmRSS" or "VmHWM".
long StatusKiB(const std::string& field) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind(field + ":", 0) == 0) return std::stol(line.substr(field.size() + 1));
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: listing_peak HOST:PORT\n");
        return 1;
    }
    TDMFtpClient module;
    // The peak counts from here ("5" resets it).
    std::ofstream("/proc/self/clear_refs") << "5";
    const long before = StatusKiB("VmRSS");

    auto pump = [](const std::function<bool()>& done, std::chrono::seconds limit) {
        return vek::Loop::Main().RunUntil(done, limit);
    };
    module.EnableTimer();
    module.NetFtpClient->Login(argv[1], "u", "p", "");
    pump([&] { return module.Finished; }, std::chrono::seconds(60));
    if (!module.NetFtpClient->LoggedIn()) return 2;
    module.NetFtpClient->ChangeDir("/");
    // Not bounded by the module's 10 s: a build with sanitizers parses a long listing slowly.
    module.EnableDirsTimer();
    const TNetFtpClient& client = *module.NetFtpClient;
    pump([&] { return module.DirsFinished || !client.ListingFailure().empty() || !client.Connected(); },
         std::chrono::seconds(600));
    if (!module.DirsFinished) return 2;

    long entries = 0, files = 0;
    for (const TNetFtpFileInfo& entry : module.NetFtpDirTree->FileList.Entries()) {
        ++entries;
        files += entry.FileType == ekFile;
    }
    const long folders = module.NetFtpDirTree->RootNode()->Count();
    std::printf("entries %ld files %ld folders %ld grew %ld\n", entries, files, folders, StatusKiB("VmHWM") - before);
    return 0;
}
