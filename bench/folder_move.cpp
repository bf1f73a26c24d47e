// A folder-to-folder task of the built service against what an operator would do by hand: the service, installed
// as conf/ ships it, moves each file of its inbox through the task's work folder into the outbox and archives the
// work copy; the shell copies the files into an outbox (`cp -p`), moves them into an archive (`mv`) and waits for
// their file system (`sync -f`). Both sides work in one folder tree on the same disk, in turns, the side that goes
// first alternating from round to round. The service's time is that of the task run, from its "Processing Task["
// line to its "Task completed." line in the service log (the pause between the sides included, as users get it).
//
//   build/bench/bench_folder_move [--files N] [--file-kib N] [--big-mib N] [--rounds N]
//
// Defaults: 10000 files of 4 KiB, five rounds; --big-mib N adds rounds with one file of N MiB. Run it from a
// Release build. Prints each round, then the goal, the ratio (shell time / service time: median, min-max) and the
// peak memory of each side.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/ServiceBench.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vekbench::Clock;

struct Options {
    int files = 10000;
    int fileKiB = 4;
    int bigMiB = 0;
    int rounds = 5;
};

std::string Content(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// `count` files of `size` bytes, or one copy of `master`; on disk before the timed part starts.
void Fill(const fs::path& inbox, int count, std::size_t size, const fs::path& master) {
    fs::create_directories(inbox);
    if (!master.empty()) {
        fs::copy_file(master, inbox / "big.dat");
    } else {
        const std::string bytes = Content(size, 7);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%05d.dat", i);
            std::ofstream(inbox / name, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
        }
    }
    vekbench::SyncFileSystem(inbox);
}

std::size_t Count(const fs::path& folder) {
    std::size_t n = 0;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(folder, ec)) n += entry.is_regular_file();
    return n;
}

void Empty(const fs::path& folder) {
    std::error_code ec;
    fs::remove_all(folder, ec);
    fs::create_directories(folder);
}

class Bench {
public:
    explicit Bench(const Options& o) : o_(o), log_(installation_.LogFile()) {
        vekbench::InstallAsShipped(
            installation_,
            "INSERT INTO Objects (id, name, handle_id) VALUES (1, 'Inbox', 2), (2, 'Outbox', 2);\n"
            "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (22, 1, 'c:\\inbox'), "
            "(23, 2, 'c:\\outbox');\n"
            // Due once: each round makes it due again.
            "INSERT INTO Tasks (id, source_id, dest_id, interval_minutes, next_run) VALUES (1, 1, 2, 600, "
            "'01.01.2999 00:00:00');\n");
        for (const fs::path& folder : {Inbox(), Outbox(), ShellIn(), ShellOut(), ShellArchive()})
            fs::create_directories(folder);
        installation_.Install();
        installation_.Start();
        if (!log_.WaitFor(vektest::ServiceInstallation::ChainCompleted, 30s))
            throw std::runtime_error("the service did not start: " + installation_.Stderr());
    }
    ~Bench() { installation_.Stop(); }

    // Seconds of one task run over the filled inbox, or a negative value when it failed.
    double Service(int count, std::size_t size, const fs::path& master) {
        Fill(Inbox(), count, size, master);
        installation_.ExecMainDatabase("update Tasks set next_run = NULL where id = 1");
        const auto start = log_.WaitFor("Processing Task[", 60s);
        const auto sleeping = start ? log_.WaitFor("Sleeping...", 600s) : std::nullopt;
        const auto upload = sleeping ? log_.WaitFor("<<<UPLOAD>>>", 60s) : std::nullopt;
        const auto end = upload ? log_.WaitFor("Task completed.", 600s) : std::nullopt;
        // The tick writes the next run and the idle status after its line; the next round waits for them.
        const bool idle = vektest::WaitUntil([&] { return installation_.QueryMainDatabase(
                                                              "select status from Tasks where id = 1") == "0"; },
                                             60s);
        const bool whole = Count(Outbox()) == static_cast<std::size_t>(count) &&
                           Count(installation_.DriveC / "temp" / "Task_1" / "Archive") ==
                               static_cast<std::size_t>(count) &&
                           Count(Inbox()) == 0;
        Empty(Outbox());
        Empty(installation_.DriveC / "temp" / "Task_1");
        if (!end || !idle || !whole) return -1;
        auto seconds = [](const auto& from, const auto& to) {
            return std::chrono::duration<double>(to->seen - from->seen).count();
        };
        std::printf("    (source side %.3f s, pause %.3f s, destination side %.3f s)\n", seconds(start, sleeping),
                    seconds(sleeping, upload), seconds(upload, end));
        return seconds(start, end);
    }

    double Shell(int count, std::size_t size, const fs::path& master) {
        Fill(ShellIn(), count, size, master);
        const std::string in = ShellIn(), out = ShellOut(), archive = ShellArchive();
        const vekbench::ShellRun run = vekbench::RunShell("cp -p '" + in + "'/* '" + out + "'/ && mv '" + in +
                                                          "'/* '" + archive + "'/ && sync -f '" + out + "'");
        shellPeakKiB_ = std::max(shellPeakKiB_, run.peakKiB);
        const bool whole = Count(ShellOut()) == static_cast<std::size_t>(count) &&
                           Count(ShellArchive()) == static_cast<std::size_t>(count);
        Empty(ShellOut());
        Empty(ShellArchive());
        return run.ok && whole ? run.seconds : -1;
    }

    // Rounds of both sides; prints the goal, the ratio and the peak memory.
    bool Compare(const char* title, int count, std::size_t size, const fs::path& master) {
        const double mib = static_cast<double>(count) * static_cast<double>(size) / (1024.0 * 1024.0);
        std::vector<double> ours, shell, ratio;
        std::printf("%s (%d x %zu bytes, %.0f MiB):\n", title, count, size, mib);
        for (int round = 0; round < o_.rounds; ++round) {
            double s = 0, c = 0;
            for (int turn = 0; turn < 2; ++turn) {
                const bool serviceNow = (round + turn) % 2 == 0;
                const double t = serviceNow ? Service(count, size, master) : Shell(count, size, master);
                if (t < 0) {
                    std::fprintf(stderr, "round %d: the %s failed\n", round + 1, serviceNow ? "service" : "shell");
                    return false;
                }
                (serviceNow ? s : c) = t;
                std::printf("  round %d %-12s %8.3f s\n", round + 1, serviceNow ? "service" : "cp+mv+sync", t);
                std::fflush(stdout);
            }
            ours.push_back(s);
            shell.push_back(c);
            ratio.push_back(c / s);
        }
        std::printf("  service    %s s, cp+mv+sync %s s\n", vekbench::Format(vekbench::SpreadOf(ours), "%.3f").c_str(),
                    vekbench::Format(vekbench::SpreadOf(shell), "%.3f").c_str());
        std::printf("  goal: service >= 0.70x the throughput of cp + mv + sync\n");
        std::printf("  ratio (cp+mv+sync time / service time): %s\n",
                    vekbench::Format(vekbench::SpreadOf(ratio), "%.2fx").c_str());
        std::printf("  peak memory: service %ld KiB (VmHWM), cp+mv+sync %ld KiB (largest process)\n\n",
                    vekbench::PeakKiB(installation_.Pid()), shellPeakKiB_);
        std::fflush(stdout);
        return true;
    }

    fs::path Root() const { return installation_.Root; }

private:
    fs::path Inbox() const { return installation_.DriveC / "inbox"; }
    fs::path Outbox() const { return installation_.DriveC / "outbox"; }
    fs::path ShellIn() const { return installation_.Root / "shell" / "in"; }
    fs::path ShellOut() const { return installation_.Root / "shell" / "out"; }
    fs::path ShellArchive() const { return installation_.Root / "shell" / "archive"; }

    Options o_;
    vektest::ServiceInstallation installation_;
    vekbench::LogFollower log_;
    long shellPeakKiB_ = 0;
};

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--files") o.files = std::atoi(value);
        else if (key == "--file-kib") o.fileKiB = std::atoi(value);
        else if (key == "--big-mib") o.bigMiB = std::atoi(value);
        else if (key == "--rounds") o.rounds = std::max(1, std::atoi(value));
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
    Bench bench(o);
    std::printf("Folder tree: %s\n\n", bench.Root().c_str());
    bool ok = true;
    if (o.files > 0) ok = bench.Compare("Small files", o.files, static_cast<std::size_t>(o.fileKiB) * 1024, {});
    if (ok && o.bigMiB > 0) {
        const fs::path master = bench.Root() / "master.dat";
        {
            const std::string chunk = Content(1 << 20, 11);
            std::ofstream out(master, std::ios::binary);
            for (int i = 0; i < o.bigMiB; ++i) out.write(chunk.data(), static_cast<long>(chunk.size()));
        }
        ok = bench.Compare("One big file", 1, static_cast<std::size_t>(o.bigMiB) << 20, master);
    }
    return ok ? 0 : 1;
}
