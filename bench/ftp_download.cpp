// Download throughput of the FTP client against curl, both fetching the same file from a vsftpd on 127.0.0.1 in
// active mode and transfer type A. The client is driven as the FTP source driver drives it: log in, change
// folder and wait for the listing, download and wait for the transfer's status, log out.
//
// Two servers: one that sends the file as it lies (vsftpd's default), and one that converts line ends in type A
// (ascii_download_enable), so that every LF of the file arrives as CR LF. Each round downloads the 256 MiB file
// once with curl and once with the client, from each server, one right after the other, the side that goes first
// alternating; the program prints the goal, the median throughputs, the rounds' client/curl ratios (median,
// min-max), and the client's peak memory after a small
// and after the large download. Throughputs count the file's own size, so both tools are measured on the same work
// (curl turns CR LF back into LF; the client keeps what the server sends).
//
// Run as root (vsftpd starts only so), optimised: build/bench/bench_ftp_download [rounds], 5 by default.
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ftp/DMFtpClientUnit.h"
#include "platform/loop/Loop.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr std::int64_t kMiB = 1024 * 1024;

fs::path g_dir;
// The servers: the file as it lies, and line ends converted.
struct Server {
    std::string name;
    bool convertsLineEnds;
    std::uint16_t port = 0;
    std::shared_ptr<vektest::ChildProcess> process = std::make_shared<vektest::ChildProcess>();
};
std::vector<Server> g_servers = {{"as it lies", false}, {"line ends converted", true}};

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Text lines of 72 bytes with LF ends, written through a small buffer.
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

// Output into the benchmark's folder: stdout dropped, stderr kept in spawn.err.
vektest::ChildOptions SpawnOptions(bool ownSession) {
    vektest::ChildOptions options;
    options.stderrFile = g_dir / "spawn.err";
    options.appendOutput = true;
    options.ownSession = ownSession;
    return options;
}

bool StartServer(Server& server) {
    fs::create_directories(g_dir / "root");
    fs::create_directories(g_dir / "empty");
    fs::permissions(g_dir, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    server.port = vektest::FreePort();
    const fs::path conf = g_dir / ("vsftpd-" + std::to_string(server.port) + ".conf");
    std::ofstream(conf) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\n"
                        << "listen_port=" << server.port << "\n"
                        << "background=NO\nanonymous_enable=YES\nno_anon_password=YES\n"
                        << "anon_root=" << (g_dir / "root").string() << "\n"
                        << "local_enable=NO\nwrite_enable=NO\nport_enable=YES\npasv_enable=NO\n"
                        << "connect_from_port_20=NO\nseccomp_sandbox=NO\n"
                        << "secure_chroot_dir=" << (g_dir / "empty").string() << "\n"
                        << "xferlog_enable=NO\ndirmessage_enable=NO\n"
                        << "ascii_download_enable=" << (server.convertsLineEnds ? "YES" : "NO") << "\n";
    try {
        server.process->Start({"/usr/sbin/vsftpd", conf.string()}, SpawnOptions(true));
    } catch (const std::exception&) {
        return false;
    }
    for (int i = 0; i < 100; ++i) {
        int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(server.port);
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool up = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        if (up) return true;
        usleep(50000);
    }
    return false;
}

void StopServers() {
    for (Server& server : g_servers) {
        server.process->Signal(SIGTERM, std::chrono::seconds(10));
    }
}

std::string FileName(std::int64_t mib) { return "file" + std::to_string(mib) + ".txt"; }

void Pump(const std::function<bool()>& done) { vek::Loop::Main().RunUntil(done, std::chrono::minutes(10)); }

// One download as the source driver makes it; false when any step failed.
bool DownloadWithClient(const Server& server, const std::string& remote, const std::string& local) {
    TDMFtpClient dm;
    dm.EnableTimer();
    dm.NetFtpClient->Login("127.0.0.1:" + std::to_string(server.port), "anonymous", "bench@", "");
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

// The size a download of a file of that many MiB has on disk: a converting server adds a CR before each LF (each
// MiB of the file holds kMiB / 72 whole lines), and curl takes it away again.
std::uintmax_t DownloadedSize(std::int64_t mib, bool convertedLineEnds) {
    return static_cast<std::uintmax_t>(mib * kMiB + (convertedLineEnds ? mib * (kMiB / 72) : 0));
}

// Seconds for one download by the client, or a negative value when it failed.
double ClientRound(const Server& server, std::int64_t mib) {
    const fs::path local = g_dir / "drive" / "client.out";
    const auto start = Clock::now();
    const bool ok = DownloadWithClient(server, FileName(mib), "c:\\client.out");
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::error_code ec;
    const bool whole = fs::file_size(local, ec) == DownloadedSize(mib, server.convertsLineEnds);
    fs::remove(local, ec);
    return ok && whole ? seconds : -1;
}

double CurlRound(const Server& server, std::int64_t mib) {
    const fs::path local = g_dir / "curl.out";
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port) + "/" + FileName(mib) + ";type=A";
    const auto start = Clock::now();
    int status = -1;
    try {
        status = vektest::ChildProcess::Run(
            {"/usr/bin/curl", "-s", "-S", "--ftp-port", "127.0.0.1", "-o", local.string(), url}, SpawnOptions(false));
    } catch (const std::exception&) {
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::error_code ec;
    const bool whole = fs::file_size(local, ec) == DownloadedSize(mib, false);
    fs::remove(local, ec);
    return status == 0 && whole ? seconds : -1;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n == 0 ? 0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    char pattern[] = "/tmp/vek-bench-ftp-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    g_dir = pattern;
    fs::create_directories(g_dir / "drive");
    setenv("VEK_DRIVE_C", (g_dir / "drive").c_str(), 1);
    for (Server& server : g_servers) {
        if (!StartServer(server)) {
            std::fprintf(stderr, "vsftpd did not start (it needs root); see %s\n", (g_dir / "spawn.err").c_str());
            StopServers();
            return 1;
        }
    }
    constexpr std::int64_t kSmall = 32, kLarge = 256;
    for (std::int64_t mib : {kSmall, kLarge}) MakeFile(g_dir / "root" / FileName(mib), mib * kMiB);

    if (ClientRound(g_servers[0], kSmall) < 0) {
        std::fprintf(stderr, "the client's download of %s failed\n", FileName(kSmall).c_str());
        StopServers();
        return 1;
    }
    const long peakSmall = PeakRssKiB();
    const double mib = static_cast<double>(kLarge);
    std::map<std::string, std::vector<double>> client, curl, ratio;  // MiB/s and client/curl, by server
    for (int round = 1; round <= rounds; ++round) {
        for (const Server& server : g_servers) {
            // The side that goes first alternates from round to round.
            double c = 0, v = 0;
            if (round % 2) {
                c = CurlRound(server, kLarge);
                v = ClientRound(server, kLarge);
            } else {
                v = ClientRound(server, kLarge);
                c = CurlRound(server, kLarge);
            }
            if (c <= 0 || v <= 0) {
                std::fprintf(stderr, "round %d, server %s: %s failed\n", round, server.name.c_str(),
                             c <= 0 ? "curl" : "the client");
                StopServers();
                return 1;
            }
            curl[server.name].push_back(mib / c);
            client[server.name].push_back(mib / v);
            ratio[server.name].push_back(c / v);
            std::printf("round %d, %-20s curl %8.1f MiB/s  client %8.1f MiB/s  ratio %5.2f\n", round,
                        server.name.c_str(), mib / c, mib / v, c / v);
            std::fflush(stdout);
        }
    }
    const long peakLarge = PeakRssKiB();
    StopServers();

    std::printf("\n%lld MiB in active mode, type A, medians of %d interleaved rounds:\n",
                static_cast<long long>(kLarge), rounds);
    std::printf("  goal: the client's throughput >= 0.90x curl's, its peak memory independent of the file size\n");
    std::printf("  %-20s %14s %14s   %s\n", "server", "curl", "client", "client/curl: median (min-max)");
    for (const Server& server : g_servers) {
        const auto& r = ratio[server.name];
        std::printf("  %-20s %8.1f MiB/s %8.1f MiB/s   %.2fx (%.2fx-%.2fx)\n", server.name.c_str(),
                    Median(curl[server.name]), Median(client[server.name]), Median(r),
                    *std::min_element(r.begin(), r.end()), *std::max_element(r.begin(), r.end()));
    }
    std::printf("  client peak memory (this process, ru_maxrss): %ld KiB after %lld MiB, %ld KiB after %lld MiB\n",
                peakSmall, static_cast<long long>(kSmall), peakLarge, static_cast<long long>(kLarge));
    fs::remove_all(g_dir);
    return 0;
}
