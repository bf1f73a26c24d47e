// Per-task cost of a scheduler tick at 100 and at 10,000 tasks, in-process on a SQLite main database.
//
// Due ticks: every task is due on every tick (interval 0) and moves files from an empty source folder into a
// folder, so a tick runs each task once and then rebuilds the list. Idle ticks: the view lists the same number of
// tasks, none of them due, so the tick only rebuilds. The sizes run interleaved, round after round; at the end
// the medians per task and their ratio (10,000 against 100) are printed.
//
// The main database and the drive folder lie in /dev/shm when it exists (else /tmp), so that the figures show the
// service's own work rather than the disk's syncs. Run: build/bench/bench_tick_scale [rounds]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "platform/db/Database.h"
#include "service/AppDirs.h"
#include "service/VEKPelSQL.h"
#include "service/VEKServMain.h"
#include "tests/support/Databases.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_dir;

// A main database with n tasks from the folder object 1 (an empty folder) to the folder object 2; due on every
// tick, or never (inactive).
std::string MakeMainDatabase(int n, bool due) {
    const std::string alias = "Main" + std::to_string(n) + (due ? "Due" : "Idle");
    const fs::path file = g_dir / (alias + ".sqlite");
    vektest::MakeMainDatabase(file.string());
    std::string sql = "INSERT INTO Objects (id, name, handle_id) VALUES (1, 'In', 2), (2, 'Out', 2);\n"
           "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (22, 1, 'c:\\in'), (23, 2, 'c:\\out');\n"
           "BEGIN;\n";
    for (int id = 1; id <= n; ++id)
        sql += "INSERT INTO Tasks (id, source_id, dest_id, active, interval_minutes) VALUES (" + std::to_string(id) +
               ", 1, 2, " + (due ? "1" : "0") + ", 0);\n";
    sql += "COMMIT;\n";
    vektest::SqliteExec(file.string(), sql);
    std::ofstream(g_dir / "aliases.ini", std::ios::app) << "[" << alias << "]\nDriver=SQLITE\nPath=" << file.string()
                                                        << "\n";
    return alias;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// One tick on the main database of that alias, after a rebuild that loads its list; seconds per task.
double TickPerTask(vek::TDatabase& main, const std::string& alias, int n) {
    main.Close();
    main.AliasName = alias;
    RunSQLScript(main, "");
    TVEKService service;
    service.RefreshView();
    const auto start = Clock::now();
    service.MainTimerTimer();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    service.v_Tasks.Close();
    // The service log grows by a dozen lines per task; keep the folder small between rounds.
    fs::remove(g_dir / "drive-c" / "VEKServLog.txt");
    return seconds / n;
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    const fs::path base = fs::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    std::string pattern = (base / "vek-bench-tick-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    g_dir = pattern;
    fs::create_directories(g_dir / "drive-c" / "in");
    fs::create_directories(g_dir / "drive-c" / "out");
    setenv("VEK_DRIVE_C", (g_dir / "drive-c").c_str(), 1);
    setenv("VEK_ALIASES", (g_dir / "aliases.ini").c_str(), 1);
    AppDir = g_dir.string() + "/";
    BackupDir = (g_dir / "backup").string() + "/";
    OptAttempts = 5;

    const std::vector<int> sizes = {100, 10000};
    std::map<int, std::string> dueAlias, idleAlias;
    for (int n : sizes) {
        dueAlias[n] = MakeMainDatabase(n, true);
        idleAlias[n] = MakeMainDatabase(n, false);
    }
    vek::TDatabase main;
    main.SetDatabaseName("VEKdata");

    std::map<int, std::vector<double>> due, idle;
    for (int round = 0; round < rounds; ++round) {
        for (int n : sizes) {
            due[n].push_back(TickPerTask(main, dueAlias[n], n));
            idle[n].push_back(TickPerTask(main, idleAlias[n], n));
        }
        std::printf("round %d: due %.3f / %.3f ms per task, idle %.4f / %.4f ms per task (100 / 10,000)\n",
                    round + 1, due[100].back() * 1e3, due[10000].back() * 1e3, idle[100].back() * 1e3,
                    idle[10000].back() * 1e3);
        std::fflush(stdout);
    }
    main.Close();
    PelWorkQuery.reset();

    const double due100 = Median(due[100]), due10k = Median(due[10000]);
    const double idle100 = Median(idle[100]), idle10k = Median(idle[10000]);
    std::printf("\nPer-task cost of a tick, median of %d rounds (folder %s):\n", rounds, g_dir.c_str());
    std::printf("  %-22s %12s %12s %8s\n", "", "100 tasks", "10,000 tasks", "ratio");
    std::printf("  %-22s %9.3f ms %9.3f ms %8.2f (goal <= 1.20)\n", "due (empty folders)", due100 * 1e3,
                due10k * 1e3, due10k / due100);
    std::printf("  %-22s %9.4f ms %9.4f ms %8.2f\n", "idle (rebuild only)", idle100 * 1e3, idle10k * 1e3,
                idle10k / idle100);
    fs::remove_all(g_dir);
    return 0;
}
