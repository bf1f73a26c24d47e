// Folder tasks of the built service between a network share and local folders, against smbclient on the same Samba
// server (127.0.0.1, the share's user through VEK_SMB_CREDENTIALS and smbclient -A alike):
//   - get: task 1 moves the files of the share folder "in" into its work folder: copies made durable, then the
//     sources deleted on the share. Timed from the task's "Processing Task[" line to its "Sleeping..." line (its
//     source side). smbclient: "mget *; del *" into a local folder, then `sync -f` of that folder's file system,
//     since nothing may be deleted before its copy is on disk.
//   - put: task 2 delivers the files of its work folder to the share folder "out" (never replacing) and archives
//     them. Timed from its "<<<UPLOAD>>>" line to its "Task completed." line (its destination side). smbclient:
//     "mput *".
// The service runs as installed from conf/; its folders and smbclient's local folder are on the same disk, the
// share's folder on that disk too. One file of 1 GiB, then 1,000 files of 1 MiB; the side that goes first
// alternates from round to round.
//
// Run as root (smbd, and a network namespace of its own) from a Release build:
//   cmake -S . -B build-rel -DCMAKE_BUILD_TYPE=Release && cmake --build build-rel -j8 --target bench_smb_transfer
//   build-rel/bench/bench_smb_transfer [--rounds N] [--big-mib N] [--files N]
// Prints each round, then per set and way the goal, the ratio (smbclient time / service time: median, min-max)
// and the peak memory of each side (the service's VmHWM and that of its share workers, added up; smbclient's from
// wait4).
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ServiceBench.h"
#include "tests/support/Children.h"
#include "tests/support/SambaServer.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vektest::SambaServer;

constexpr std::uint64_t MiB = 1 << 20;

struct Options {
    int rounds = 3;
    int bigMiB = 1024;
    int files = 1000;
};

struct FileSet {
    std::string title;
    int count;
    std::uint64_t size;
};

void GiveToShareUser(const fs::path& dir) {
    const passwd* user = getpwnam(SambaServer::User);
    if (!user || chown(dir.c_str(), user->pw_uid, user->pw_gid) != 0) std::perror("chown");
}

void MakeMaster(const fs::path& dir, const FileSet& set) {
    fs::remove_all(dir);
    fs::create_directories(dir);
    std::vector<char> block(MiB);
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>((i * 2654435761u) >> 13);
    for (int i = 0; i < set.count; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "f%05d.bin", i);
        std::ofstream out(dir / name, std::ios::binary);
        for (std::uint64_t written = 0; written < set.size; written += MiB) {
            block[0] = static_cast<char>(written / MiB);
            out.write(block.data(), static_cast<std::streamsize>(std::min<std::uint64_t>(MiB, set.size - written)));
        }
    }
    vekbench::SyncFileSystem(dir);
}

void Empty(const fs::path& dir) {
    std::error_code ec;
    fs::remove_all(dir, ec);
    fs::create_directories(dir);
    GiveToShareUser(dir);
}

// A fresh folder of hard links to the master files: the same bytes on disk, no data copied.
void LinkFrom(const fs::path& master, const fs::path& dir) {
    Empty(dir);
    for (const auto& entry : fs::directory_iterator(master))
        fs::create_hard_link(entry.path(), dir / entry.path().filename());
}

// The peak memory of the service's share workers (its children started for share copies), added up.
long WorkersPeakKiB(pid_t service) {
    long sum = 0;
    for (const pid_t worker : vektest::ChildrenWith(service, "--vek-share-worker")) sum += vekbench::PeakKiB(worker);
    return sum;
}

std::size_t Count(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) n += entry.is_regular_file();
    return n;
}

class Bench {
public:
    Bench(const Options& o, SambaServer& server) : o_(o), server_(server), log_(installation_.LogFile()) {
        const fs::path credentials = installation_.Root / "smb-credentials";
        vektest::WriteFile(credentials, std::string("username = ") + SambaServer::User +
                                            "\npassword = " + SambaServer::Password + "\n");
        installation_.SetEnvironment("VEK_SMB_CREDENTIALS", credentials.string());
        credentials_ = credentials.string();
        vekbench::InstallAsShipped(
            installation_,
            "INSERT INTO Objects (id, name, handle_id) VALUES (1, 'Share in', 2), (2, 'Outbox', 2), (3, 'Inbox', 2), "
            "(4, 'Share out', 2);\n"
            "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (22, 1, '\\\\127.0.0.1\\share\\in'), "
            "(23, 2, 'c:\\outbox'), (22, 3, 'c:\\inbox'), (23, 4, '\\\\127.0.0.1\\share\\out');\n"
            // Due once: each round makes one of them due again.
            "INSERT INTO Tasks (id, source_id, dest_id, interval_minutes, next_run) VALUES "
            "(1, 1, 2, 600, '01.01.2999 00:00:00'), (2, 3, 4, 600, '01.01.2999 00:00:00');\n");
        for (const fs::path& folder : {Inbox(), Outbox(), ClientLocal()}) fs::create_directories(folder);
        installation_.Install();
        installation_.Start();
        if (!log_.WaitFor(vektest::ServiceInstallation::ChainCompleted, 30s))
            throw std::runtime_error("the service did not start: " + installation_.Stderr());
    }
    ~Bench() { installation_.Stop(); }

    fs::path Master() const { return installation_.Root / "master"; }

    // Seconds of the timed side of one run of the task, or a negative value when it failed.
    double Service(bool get, const FileSet& set) {
        const int task = get ? 1 : 2;
        const fs::path work = installation_.DriveC / "temp" / ("Task_" + std::to_string(task));
        if (get) {
            LinkFrom(Master(), In());
        } else {
            LinkFrom(Master(), Inbox());
            Empty(Out());
        }
        installation_.ExecMainDatabase("update Tasks set next_run = NULL where id = " + std::to_string(task));
        const auto start = log_.WaitFor("Processing Task[", 60s);
        const auto sleeping = start ? log_.WaitFor("Sleeping...", 600s) : std::nullopt;
        const auto upload = sleeping ? log_.WaitFor("<<<UPLOAD>>>", 60s) : std::nullopt;
        const auto end = upload ? log_.WaitFor("Task completed.", 600s) : std::nullopt;
        const bool idle = vektest::WaitUntil(
            [&] {
                return installation_.QueryMainDatabase("select status from Tasks where id = " +
                                                       std::to_string(task)) == "0";
            },
            60s);
        const std::size_t n = static_cast<std::size_t>(set.count);
        const bool whole = get ? Count(Outbox()) == n && Count(In()) == 0 : Count(Out()) == n && Count(Inbox()) == 0;
        Empty(Outbox());
        Empty(work);
        if (!end || !idle || !whole) return -1;
        const auto& from = get ? start : upload;
        const auto& to = get ? sleeping : end;
        return std::chrono::duration<double>(to->seen - from->seen).count();
    }

    double Client(bool get, const FileSet& set) {
        const std::string local = (get ? ClientLocal() : Master()).string();
        std::string commands;
        if (get) {
            LinkFrom(Master(), In());
            Empty(ClientLocal());
            commands = "cd in; lcd " + local + "; prompt; mget *; del *";
        } else {
            Empty(Out());
            commands = "cd out; lcd " + local + "; prompt; mput *";
        }
        std::string line = "smbclient //127.0.0.1/share -A '" + credentials_ + "' -c '" + commands + "' >/dev/null 2>&1";
        if (get) line += " && sync -f '" + local + "'";
        const vekbench::ShellRun run = vekbench::RunShell(line);
        clientPeakKiB_ = std::max(clientPeakKiB_, run.peakKiB);
        const std::size_t n = static_cast<std::size_t>(set.count);
        const bool whole = get ? Count(ClientLocal()) == n && Count(In()) == 0 : Count(Out()) == n;
        return run.ok && whole ? run.seconds : -1;
    }

    bool Compare(const FileSet& set) {
        MakeMaster(Master(), set);
        const double mib = static_cast<double>(set.count) * static_cast<double>(set.size) / MiB;
        for (const bool get : {true, false}) {
            const char* client = get ? "mget+sync+del" : "mput";
            std::printf("%s, %s (%.0f MiB):\n", set.title.c_str(), get ? "share -> folder" : "folder -> share", mib);
            std::vector<double> ours, theirs, ratio;
            for (int round = 0; round < o_.rounds; ++round) {
                double s = 0, c = 0;
                for (int turn = 0; turn < 2; ++turn) {
                    const bool serviceNow = (round + turn) % 2 == 0;
                    const double t = serviceNow ? Service(get, set) : Client(get, set);
                    if (t < 0) {
                        std::fprintf(stderr, "round %d: the %s failed\n%s\n", round + 1,
                                     serviceNow ? "service" : "smbclient", installation_.Stderr().c_str());
                        return false;
                    }
                    (serviceNow ? s : c) = t;
                    std::printf("  round %d %-14s %8.3f s  %8.1f MiB/s\n", round + 1, serviceNow ? "service" : client,
                                t, mib / t);
                    std::fflush(stdout);
                }
                ours.push_back(s);
                theirs.push_back(c);
                ratio.push_back(c / s);
            }
            std::printf("  service %s s, %s %s s\n", vekbench::Format(vekbench::SpreadOf(ours), "%.3f").c_str(), client,
                        vekbench::Format(vekbench::SpreadOf(theirs), "%.3f").c_str());
            std::printf("  goal: service >= 1.00x the throughput of smbclient %s\n", client);
            std::printf("  ratio (%s time / service time): %s\n", client,
                        vekbench::Format(vekbench::SpreadOf(ratio), "%.2fx").c_str());
            std::printf("  peak memory: service %ld KiB + its share workers %ld KiB (VmHWM), smbclient %ld KiB (wait4)\n\n",
                        vekbench::PeakKiB(installation_.Pid()), WorkersPeakKiB(installation_.Pid()), clientPeakKiB_);
            std::fflush(stdout);
        }
        return true;
    }

private:
    fs::path In() const { return server_.ShareDir() / "in"; }
    fs::path Out() const { return server_.ShareDir() / "out"; }
    fs::path Inbox() const { return installation_.DriveC / "inbox"; }
    fs::path Outbox() const { return installation_.DriveC / "outbox"; }
    fs::path ClientLocal() const { return installation_.Root / "smbclient-local"; }

    Options o_;
    SambaServer& server_;
    vektest::ServiceInstallation installation_;
    vekbench::LogFollower log_;
    std::string credentials_;
    long clientPeakKiB_ = 0;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (key == "--rounds") o.rounds = std::max(1, value);
        else if (key == "--big-mib") o.bigMiB = value;
        else if (key == "--files") o.files = value;
        else {
            std::fprintf(stderr, "unknown option %s\n", argv[i]);
            std::exit(2);
        }
    }
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    const Options o = Parse(argc, argv);
    if (!SambaServer::EnterPrivateNetwork()) {
        std::fprintf(stderr, "run as root: the benchmark starts smbd in a network namespace of its own\n");
        return 1;
    }
    SambaServer server;
    server.Start();
    Bench bench(o, server);
    bool ok = true;
    if (o.bigMiB > 0) ok = bench.Compare({"One big file", 1, static_cast<std::uint64_t>(o.bigMiB) * MiB});
    if (ok && o.files > 0) ok = bench.Compare({"Many files", o.files, MiB});
    fs::remove_all(bench.Master());
    return ok ? 0 : 1;
}
