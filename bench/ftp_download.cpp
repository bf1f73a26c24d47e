// Download throughput of the FTP client against curl, both fetching the same file from a vsftpd on 127.0.0.1 in
// active mode and transfer type A. The client is driven as the FTP source driver drives it: log in, change
// folder and wait for the listing, download and wait for the transfer's status, log out.
//
// Run as root (vsftpd starts only so): build/bench/bench_ftp_download. At the end it prints both throughputs,
// their ratio and the client's peak memory after a small and after the large download.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "ftp/DMFtpClientUnit.h"
#include "platform/loop/Loop.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1024 * 1024;

fs::path g_dir;
std::uint16_t g_port = 0;
pid_t g_server = -1;
std::map<std::string, double> g_bestMiBps;  // by benchmark name
std::map<std::int64_t, long> g_peakKiB;      // the client's peak RSS after downloading a file of that size

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

std::uint16_t FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

// Text lines with LF ends, written through a small buffer.
void MakeFile(const fs::path& path, std::int64_t size) {
    std::ofstream out(path, std::ios::binary);
    std::string chunk;
    std::uint32_t seed = 12345;
    while (chunk.size() < static_cast<std::size_t>(kMiB)) {
        for (int i = 0; i < 71; ++i) {
            seed = seed * 1103515245u + 12345u;
            chunk += static_cast<char>('A' + (seed >> 16) % 58);
        }
        chunk += '\n';
    }
    for (std::int64_t left = size; left > 0; left -= kMiB)
        out.write(chunk.data(), static_cast<std::streamsize>(std::min<std::int64_t>(left, kMiB)));
}

pid_t Spawn(const std::vector<std::string>& args, bool ownGroup) {
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (ownGroup) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (g_dir / "spawn.err").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    return pid;
}

bool StartServer() {
    fs::create_directories(g_dir / "root");
    fs::create_directories(g_dir / "empty");
    fs::permissions(g_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    g_port = FreePort();
    std::ofstream(g_dir / "vsftpd.conf") << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                                         << "listen_port=" << g_port << "\n"
                                         << "background=NO\nanonymous_enable=YES\nno_anon_password=YES\n"
                                         << "anon_root=" << (g_dir / "root").string() << "\n"
                                         << "local_enable=NO\nwrite_enable=NO\nport_enable=YES\npasv_enable=NO\n"
                                         << "connect_from_port_20=NO\nseccomp_sandbox=NO\n"
                                         << "secure_chroot_dir=" << (g_dir / "empty").string() << "\n"
                                         << "xferlog_enable=NO\ndirmessage_enable=NO\n";
    g_server = Spawn({"/usr/sbin/vsftpd", (g_dir / "vsftpd.conf").string()}, true);
    if (g_server <= 0) return false;
    for (int i = 0; i < 100; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(g_port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (up) return true;
        usleep(50000);
    }
    return false;
}

void StopServer() {
    if (g_server > 0) {
        kill(-g_server, SIGTERM);
        waitpid(g_server, nullptr, 0);
    }
}

std::string FileName(std::int64_t mib) { return "file" + std::to_string(mib) + ".txt"; }

void Pump(const std::function<bool()>& done) { vek::Loop::Main().RunUntil(done, std::chrono::minutes(10)); }

// One download as the source driver makes it; false when any step failed.
bool DownloadWithClient(const std::string& remote, const std::string& local) {
    TDMFtpClient dm;
    dm.EnableTimer();
    dm.NetFtpClient->Login("127.0.0.1:" + std::to_string(g_port), "anonymous", "bench@", "");
    Pump([&] { return dm.Finished; });
    if (!dm.NetFtpClient->Connected()) return false;
    dm.NetFtpClient->ChangeDir("/");
    dm.EnableDirsTimer();
    Pump([&] { return dm.DirsFinished || dm.DirsTimedOut; });
    if (!dm.DirsFinished) return false;
    dm.EnableTimer();
    if (!dm.NetFtpClient->Retrieve(remote, local, rmReplace, 0)) return false;
    Pump([&] { return dm.Finished || dm.TimedOut; });
    bool ok = !dm.TimedOut;
    dm.NetFtpClient->Logout();
    return ok;
}

void Report(benchmark::State& state, const std::string& key, std::int64_t bytes, double seconds) {
    state.SetIterationTime(seconds);
    double mibps = static_cast<double>(bytes) / kMiB / seconds;
    double& best = g_bestMiBps[key];
    best = std::max(best, mibps);
}

void BM_VekClient(benchmark::State& state) {
    std::int64_t mib = state.range(0);
    fs::path local = g_dir / "drive" / "client.out";
    for (auto _ : state) {
        auto start = Clock::now();
        bool ok = DownloadWithClient(FileName(mib), "c:\\client.out");
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::error_code ec;
        if (!ok || fs::file_size(local, ec) != static_cast<std::uintmax_t>(mib * kMiB)) {
            state.SkipWithError("download failed");
            return;
        }
        fs::remove(local);
        Report(state, "client" + std::to_string(mib), mib * kMiB, seconds);
    }
    state.SetBytesProcessed(state.iterations() * mib * kMiB);
    g_peakKiB[mib] = PeakRssKiB();
}

void BM_Curl(benchmark::State& state) {
    std::int64_t mib = state.range(0);
    fs::path local = g_dir / "curl.out";
    std::string url = "ftp://127.0.0.1:" + std::to_string(g_port) + "/" + FileName(mib) + ";type=A";
    for (auto _ : state) {
        auto start = Clock::now();
        pid_t pid = Spawn({"/usr/bin/curl", "-s", "-S", "--ftp-port", "127.0.0.1", "-o", local.string(), url}, false);
        int status = 0;
        waitpid(pid, &status, 0);
        double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        if (pid <= 0 || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("curl failed");
            return;
        }
        fs::remove(local);
        Report(state, "curl" + std::to_string(mib), mib * kMiB, seconds);
    }
    state.SetBytesProcessed(state.iterations() * mib * kMiB);
}

BENCHMARK(BM_VekClient)->Arg(32)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Curl)->Arg(256)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VekClient)->Arg(256)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    char pattern[] = "/tmp/vek-bench-ftp-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    g_dir = pattern;
    fs::create_directories(g_dir / "drive");
    setenv("VEK_DRIVE_C", (g_dir / "drive").c_str(), 1);
    if (!StartServer()) {
        std::fprintf(stderr, "vsftpd did not start (it needs root); see %s\n", (g_dir / "spawn.err").c_str());
        StopServer();
        return 1;
    }
    for (std::int64_t mib : {32, 256}) MakeFile(g_dir / "root" / FileName(mib), mib * kMiB);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    StopServer();

    double client = g_bestMiBps["client256"];
    double curl = g_bestMiBps["curl256"];
    std::printf("\n256 MiB in active mode, type A, best of 5:\n");
    std::printf("  client  %8.1f MiB/s\n  curl    %8.1f MiB/s\n  ratio   %8.2f (goal >= 0.90)\n", client, curl,
                curl > 0 ? client / curl : 0.0);
    std::printf("  client peak memory: %ld KiB after 32 MiB, %ld KiB after 256 MiB\n", g_peakKiB[32], g_peakKiB[256]);
    fs::remove_all(g_dir);
    return 0;
}
