// Per-task cost of a scheduler tick of the built service at 100 and at 10,000 due tasks.
//
// Each size has an installation of its own, as conf/ ships it (Options.ini with a tick every second), with its
// SQLite main database on the disk under /tmp. Every task is due on every tick (interval 0) and moves files from
// an empty folder into a folder, so a tick runs each task once and then rebuilds the list. A tick's length is the
// time from its first "Processing Task[0]..." line to the next tick's, less the timer's period of one second (the
// timer starts anew when a tick ends); each round starts each service once and takes the median of its ticks. The
// sizes take turns, the one that goes first alternating from round to round; at the end the goal, the ratio of
// the per-task costs (10,000 against 100: median, min-max of the rounds) and the services' peak memory are
// printed. Run it from a Release build: build/bench/bench_tick_scale [rounds]
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/ServiceBench.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

struct Size {
    int tasks;
    int ticks;  // measured per start of the service
    std::unique_ptr<vektest::ServiceInstallation> installation;
    std::vector<double> perTask;  // seconds, the median of each start's ticks
    long peakKiB = 0;
};

void Install(Size& size) {
    size.installation = std::make_unique<vektest::ServiceInstallation>();
    std::string sql = "INSERT INTO Objects (id, name, handle_id) VALUES (1, 'In', 2), (2, 'Out', 2);\n"
                      "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (22, 1, 'c:\\in'), "
                      "(23, 2, 'c:\\out');\nBEGIN;\n";
    for (int id = 1; id <= size.tasks; ++id)
        sql += "INSERT INTO Tasks (id, source_id, dest_id, interval_minutes) VALUES (" + std::to_string(id) +
               ", 1, 2, 0);\n";
    sql += "COMMIT;\n";
    vekbench::InstallAsShipped(*size.installation, sql);
    fs::create_directories(size.installation->DriveC / "in");
    fs::create_directories(size.installation->DriveC / "out");
    size.installation->Install();
}

// Starts the service, measures its ticks, stops it; false when a tick did not come.
bool Measure(Size& size) {
    vektest::ServiceInstallation& installation = *size.installation;
    fs::remove(installation.LogFile());
    vekbench::LogFollower log(installation.LogFile());
    installation.Start();
    // A tick of 10,000 tasks on a disk takes a while; a generous bound only guards against a stalled service.
    const auto bound = std::chrono::milliseconds(30000 + size.tasks * 50);
    std::vector<vekbench::Clock::time_point> starts;
    for (int i = 0; i <= size.ticks; ++i) {
        const auto line = log.WaitFor("Processing Task[0]...", bound);
        if (!line) {
            installation.Stop();
            return false;
        }
        starts.push_back(line->seen);
    }
    size.peakKiB = std::max(size.peakKiB, vekbench::PeakKiB(installation.Pid()));
    installation.Stop(SIGTERM, 60s);
    std::vector<double> perTask;
    for (int i = 0; i < size.ticks; ++i)
        perTask.push_back((std::chrono::duration<double>(starts[i + 1] - starts[i]).count() - 1.0) / size.tasks);
    size.perTask.push_back(vekbench::SpreadOf(perTask).median);
    for (double& seconds : perTask) seconds *= 1e3;
    std::printf("  %6d tasks, %d ticks: %s ms per task\n", size.tasks, size.ticks,
                vekbench::Format(vekbench::SpreadOf(perTask), "%.3f").c_str());
    std::fflush(stdout);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    Size small{100, 7, nullptr, {}, 0}, large{10000, 2, nullptr, {}, 0};
    Install(small);
    Install(large);
    for (int round = 0; round < rounds; ++round) {
        std::printf("round %d:\n", round + 1);
        for (Size* size : round % 2 ? std::vector<Size*>{&large, &small} : std::vector<Size*>{&small, &large}) {
            if (!Measure(*size)) {
                std::fprintf(stderr, "the service with %d tasks did not tick: %s\n", size->tasks,
                             size->installation->Stderr().c_str());
                return 1;
            }
        }
    }
    // The ratios of the rounds, pair by pair.
    std::vector<double> ratio;
    for (std::size_t i = 0; i < small.perTask.size() && i < large.perTask.size(); ++i)
        ratio.push_back(large.perTask[i] / small.perTask[i]);
    for (std::vector<double>* v : {&small.perTask, &large.perTask})
        for (double& seconds : *v) seconds *= 1e3;
    std::printf("\nPer-task cost of a tick with due tasks (main database on %s):\n",
                small.installation->Root.parent_path().c_str());
    std::printf("  100 tasks:    %s ms per task, peak memory %ld KiB\n",
                vekbench::Format(vekbench::SpreadOf(small.perTask), "%.3f").c_str(), small.peakKiB);
    std::printf("  10,000 tasks: %s ms per task, peak memory %ld KiB\n",
                vekbench::Format(vekbench::SpreadOf(large.perTask), "%.3f").c_str(), large.peakKiB);
    std::printf("  goal: per task at 10,000 tasks <= 1.2x per task at 100 tasks\n");
    std::printf("  ratio (10,000 / 100): %s\n", vekbench::Format(vekbench::SpreadOf(ratio), "%.2f").c_str());
    return 0;
}
