// Throughput of the file routines on a network share against smbclient, on one Samba server on 127.0.0.1:
// moving files from the share into a local folder as the folder source does (copies made durable together, then
// the sources deleted on the share) against smbclient "mget *; del *", and delivering them to the share as the
// folder destination does (copy without replacing) against smbclient "mput *". One file of 1 GiB, and 1,000 files of 1 MiB. The rounds
// interleave the two tools; each takes a fresh connection, as a task run does.
//
// Run as root (smbd, and a network namespace of its own) from an optimised build:
//   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release && cmake --build build-release -j6 --target bench_smb_transfer
//   build-release/bench/bench_smb_transfer [rounds]
// It prints the median throughput of each tool and the ratio ours / smbclient.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "platform/fs/Files.h"
#include "platform/fs/Smb.h"
#include "tests/support/SambaServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using vektest::SambaServer;

constexpr std::uint64_t MiB = 1 << 20;

struct FileSet {
    std::string name;
    int count;
    std::uint64_t size;
};

void MakeMaster(const fs::path& dir, const FileSet& set) {
    fs::create_directories(dir);
    std::vector<char> block(MiB);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (int i = 0; i < set.count; ++i) {
        std::ofstream out(dir / ("f" + std::to_string(i) + ".bin"), std::ios::binary);
        for (std::uint64_t written = 0; written < set.size; written += MiB) {
            block[0] = static_cast<char>(written / MiB);
            out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(MiB, set.size - written)));
        }
    }
}

void GiveToShareUser(const fs::path& dir) {
    const passwd* user = getpwnam(SambaServer::User);
    if (!user || chown(dir.c_str(), user->pw_uid, user->pw_gid) != 0) std::perror("chown");
}

// A fresh folder holding hard links to the master files (no data copied), owned by the share's user.
void LinkFrom(const fs::path& master, const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    for (const auto& entry : fs::directory_iterator(master)) fs::create_hard_link(entry.path(), dir / entry.path().filename());
    GiveToShareUser(dir);
}

void EmptyFolder(const fs::path& dir) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    GiveToShareUser(dir);
}

std::vector<std::string> Names(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

double Seconds(const std::function<bool()>& step) {
    const auto start = Clock::now();
    if (!step()) {
        std::fprintf(stderr, "a step failed: %s\n", vek::LastFileErrorText().c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

bool Smbclient(const fs::path& credentials, const std::string& commands) {
    const std::string line = "smbclient //127.0.0.1/share -A '" + credentials.string() + "' -c '" + commands +
                             "' >/dev/null 2>&1";
    return std::system(line.c_str()) == 0;
}

// As the folder source moves its files: each target name must be free, the copies are made durable together,
// then the sources are deleted.
bool OursGet(const std::vector<std::string>& names, const fs::path& local) {
    vek::smb::ForgetConnections();
    vek::TCopyBatch copies;
    for (const auto& name : names) {
        const std::string target = (local / name).string();
        if (vek::FileExists(target) || !copies.Add(SambaServer::Unc("in\\" + name), target)) return false;
    }
    if (copies.Commit() != names.size()) return false;
    for (const auto& name : names)
        if (!vek::DeleteFile(SambaServer::Unc("in\\" + name))) return false;
    return true;
}

// As the folder destination delivers its files: each target name must be free, then the copy.
bool OursPut(const std::vector<std::string>& names, const fs::path& local) {
    vek::smb::ForgetConnections();
    vek::TCopyBatch copies;
    for (const auto& name : names) {
        const std::string target = SambaServer::Unc("out\\" + name);
        if (vek::FileExists(target) || !copies.Add((local / name).string(), target)) return false;
    }
    return copies.Commit() == names.size();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    if (!SambaServer::EnterPrivateNetwork()) {
        std::fprintf(stderr, "run as root: the benchmark starts smbd in a network namespace of its own\n");
        return 1;
    }
    SambaServer server;
    server.Start();
    const fs::path work = server.Root() / "bench";
    const fs::path credentials = server.Root() / "credentials";
    std::ofstream(credentials) << "username = " << SambaServer::User << "\npassword = " << SambaServer::Password << "\n";
    setenv("VEK_SMB_CREDENTIALS", credentials.c_str(), 1);

    std::printf("%-22s %-5s %12s %12s %8s\n", "files", "way", "ours MiB/s", "smbclient", "ratio");
    for (const FileSet& set : {FileSet{"1 x 1 GiB", 1, 1024 * MiB}, FileSet{"1000 x 1 MiB", 1000, MiB}}) {
        const fs::path master = work / "master";
        fs::remove_all(work);
        MakeMaster(master, set);
        const std::vector<std::string> names = Names(master);
        const double mib = static_cast<double>(set.count) * static_cast<double>(set.size) / MiB;
        const fs::path in = server.ShareDir() / "in", out = server.ShareDir() / "out", local = work / "local";

        std::vector<double> oursGet, theirsGet, oursPut, theirsPut;
        for (int round = 0; round < rounds; ++round) {
            // Alternate which tool goes first, so that neither always meets a warm or a cold cache.
            auto get = [&](bool ours) {
                LinkFrom(master, in);
                EmptyFolder(local);
                const double s = Seconds([&] {
                    return ours ? OursGet(names, local)
                                : Smbclient(credentials, "cd in; lcd " + local.string() + "; prompt; mget *; del *");
                });
                if (Names(local) != names || !Names(in).empty()) {
                    std::fprintf(stderr, "the move from the share is incomplete\n");
                    std::exit(1);
                }
                (ours ? oursGet : theirsGet).push_back(mib / s);
            };
            auto put = [&](bool ours) {
                EmptyFolder(out);
                const double s = Seconds([&] {
                    return ours ? OursPut(names, master)
                                : Smbclient(credentials, "cd out; lcd " + master.string() + "; prompt; mput *");
                });
                if (Names(out) != names) {
                    std::fprintf(stderr, "the delivery to the share is incomplete\n");
                    std::exit(1);
                }
                (ours ? oursPut : theirsPut).push_back(mib / s);
            };
            const bool oursFirst = round % 2 == 0;
            get(oursFirst);
            get(!oursFirst);
            put(oursFirst);
            put(!oursFirst);
        }
        std::printf("%-22s %-5s %12.1f %12.1f %8.2f\n", set.name.c_str(), "get", Median(oursGet), Median(theirsGet),
                    Median(oursGet) / Median(theirsGet));
        std::printf("%-22s %-5s %12.1f %12.1f %8.2f\n", set.name.c_str(), "put", Median(oursPut), Median(theirsPut),
                    Median(oursPut) / Median(theirsPut));
        std::fflush(stdout);
    }
    fs::remove_all(work);
    return 0;
}
