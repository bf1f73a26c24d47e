// Text export of the database driver against the tools a user would pick instead: 1,000,000 rows x 6 columns
// written to a file by the driver's export run (T_Sybase_DataHandle::ProcessData as a task's source) and by
// `sqlite3 -separator TAB` from a SQLite object database, and by `mariadb -B -N --quick` from a MariaDB server
// over the same Unix socket, side by side and interleaved, each side first in every other round. Prints the goals,
// the medians with their ranges, the ratios of the medians (ours / theirs: below 1 is faster) and the peak memory
// of the export (a child process that does nothing else, its peak read from the kernel's counters at its end).
// Before them, the built service runs the same export as a task from the SQLite object, timed by its log lines,
// against the same sqlite3 command.
//
// Timings mean something in an optimised build only, and the MariaDB part needs root (the server starts so):
//   cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release && cmake --build build-release --target bench_db_export
//   build-release/bench/bench_db_export [ROWS] [ROUNDS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/ServiceBench.h"
#include "handles/SybaseDataHandle.h"
#include "platform/fs/Files.h"
#include "service/AppDirs.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/Databases.h"
#include "tests/support/MariaDbServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

fs::path g_dir;
const char* const kSelect = "select id, code, name, qty, price, stamp from T";

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Runs the program with stdout into the file; its wall time in seconds.
double RunTool(const std::vector<std::string>& argv, const fs::path& out) {
    vektest::ChildOptions options;
    options.stdoutFile = out;
    options.searchPath = true;
    const auto start = Clock::now();
    if (vektest::ChildProcess::Run(argv, options) != 0) {
        std::fprintf(stderr, "%s failed\n", argv[0].c_str());
        std::exit(1);
    }
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The service's side: main database VEKdata (alias VEKData), object 1 on the alias given, export row 1 with the
// whole table, task 1 into the work folder under g_dir/backup/.
struct Service {
    vek::TDatabase main;
    explicit Service(const std::string& alias) {
        BackupDir = (g_dir / "backup").string() + "/";
        LangStrings.assign(143, "%s");
        main.AliasName = "VEKData";
        main.SetDatabaseName("VEKdata");
        RunSQLScript(main, "");
        PelSQL("DELETE FROM Objects");
        PelSQL("DELETE FROM ExportType");
        PelSQL("DELETE FROM ExportLastDates");
        PelSQL("INSERT INTO Objects (id, name, handle_id, address) VALUES (1, 'Shop', 3, ?)", {vek::Variant(alias)});
        PelSQL("INSERT INTO ExportType (id, name, Command) VALUES (1, 'all', ?)",
               {vek::Variant(std::string(kSelect) + ";;;;;")});
        PelSQL("INSERT INTO ExportLastDates (ObjectID, ExportType_id, ExportTypeTask) VALUES (1, 1, 1)");
    }
    ~Service() {
        PelWorkQuery.reset();
        ScriptDatabase = nullptr;
    }
    // One export run; its wall time, with the file it wrote moved to out.
    double Export(const std::string& alias, const fs::path& out) {
        auto handle = TDataHandle::CreateHandle("Sybase");
        const THandleParams params{vek::Variant(alias), vek::Variant(""), vek::Variant(""), vek::Variant(0),
                                   vek::Variant(1), vek::Variant(1)};
        TFileList files;
        const auto start = Clock::now();
        if (handle->ProcessData(params, files) != 0 || files.size() != 1) {
            std::fprintf(stderr, "the export run failed\n");
            std::exit(1);
        }
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        fs::rename(vek::MapPath(files[0]), out);
        return seconds;
    }
};

// The peak resident memory of a child that runs one export, in MiB; -1 when the export failed.
double ExportPeakMiB(const std::string& alias) {
    const pid_t pid = fork();
    if (pid == 0) {
        {
            Service service(alias);
            service.Export(alias, g_dir / "memory.txt");
        }
        _exit(0);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? usage.ru_maxrss / 1024.0 : -1;
}

// The built service as users run it (installed as conf/ ships it, its logs on): a task from the object on alias
// SHOP to a folder, due once a round. Its times are those of its log lines as they appear: the task run from its
// "Processing Task[" line (service log) to the export's "exported" line (levelled log), and within it the export
// from the "Accessing query..." line that comes before its part runs.
class ServiceTask {
public:
    ServiceTask(const std::string& shopFile)
        : log_(installation_.LogFile()), levelled_(installation_.Root / "levelled.log") {
        vekbench::InstallAsShipped(
            installation_,
            "INSERT INTO Objects (id, name, handle_id, address) VALUES (1, 'Shop', 3, 'SHOP'), (2, 'Outbox', 2, "
            "NULL);\n"
            "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (23, 2, 'c:\\outbox');\n"
            "INSERT INTO ExportType (id, name, Command) VALUES (1, 'all', '" + std::string(kSelect) + ";;;;;');\n"
            "INSERT INTO ExportLastDates (ObjectID, ExportType_id, ExportTypeTask) VALUES (1, 1, 1);\n"
            "INSERT INTO Tasks (id, source_id, dest_id, interval_minutes, next_run) VALUES (1, 1, 2, 600, "
            "'01.01.2999 00:00:00');\n");
        vektest::WriteFile(installation_.ProgramDir / "aliases.ini",
                           vektest::ReadFile(installation_.ProgramDir / "aliases.ini") + "[SHOP]\nDriver=SQLITE\nPath=" +
                               shopFile + "\n");
        vektest::WriteFile(installation_.Root / "levelled.log", "");
        installation_.SetEnvironment("VEK_LOG_FILE", (installation_.Root / "levelled.log").string());
        fs::create_directories(Outbox());
        installation_.Install();
        installation_.Start();
        if (!log_.WaitFor(vektest::ServiceInstallation::ChainCompleted, 30s)) {
            std::fprintf(stderr, "the service did not start: %s\n", installation_.Stderr().c_str());
            std::exit(1);
        }
    }
    ~ServiceTask() { installation_.Stop(); }

    // One task run: the seconds from its start to the exported line, and of the export within it.
    std::pair<double, double> Run(const fs::path& out) {
        installation_.ExecMainDatabase("update Tasks set next_run = NULL where id = 1");
        const auto start = log_.WaitFor("Processing Task[", 60s);
        const auto accessing = start ? levelled_.WaitForText("Accessing query...", 60s) : std::nullopt;
        const auto exported = accessing ? levelled_.WaitForText(" exported", 600s) : std::nullopt;
        const auto end = exported ? log_.WaitFor("Task completed.", 600s) : std::nullopt;
        const bool idle = vektest::WaitUntil(
            [&] { return installation_.QueryMainDatabase("select status from Tasks where id = 1") == "0"; }, 60s);
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(Outbox())) files.push_back(entry.path());
        if (!end || !idle || files.size() != 1) {
            std::fprintf(stderr, "the service's task run failed: %s\n", installation_.Stderr().c_str());
            std::exit(1);
        }
        fs::rename(files[0], out);
        const auto seconds = [](const auto& from, const auto& to) {
            return std::chrono::duration<double>(to->seen - from->seen).count();
        };
        return {seconds(start, exported), seconds(accessing, exported)};
    }
    double PeakMiB() const { return vekbench::PeakKiB(installation_.Pid()) / 1024.0; }

private:
    fs::path Outbox() const { return installation_.DriveC / "outbox"; }
    vektest::ServiceInstallation installation_;
    vekbench::LogFollower log_, levelled_;
};

long Lines(const fs::path& file) {
    const std::string data = vek::ReadFileBytes(file.string());
    return static_cast<long>(std::count(data.begin(), data.end(), '\n'));
}

struct Side {
    const char* name;
    std::vector<double> ours, theirs;
};

void Report(const Side& side, long rows, const char* goal) {
    const double ours = Median(side.ours), theirs = Median(side.theirs);
    const auto [oursMin, oursMax] = std::minmax_element(side.ours.begin(), side.ours.end());
    const auto [theirsMin, theirsMax] = std::minmax_element(side.theirs.begin(), side.theirs.end());
    std::printf("%-8s ours %.3f s (%.3f-%.3f, %.0f rows/s), theirs %.3f s (%.3f-%.3f); ratio ours/theirs %.2f "
                "(goal %s)\n",
                side.name, ours, *oursMin, *oursMax, rows / ours, theirs, *theirsMin, *theirsMax, ours / theirs, goal);
}

// One round of both sides, ours first in even rounds.
template <typename Ours, typename Theirs>
void Round(Side& side, int round, Ours ours, Theirs theirs) {
    if (round % 2 == 0) side.ours.push_back(ours());
    side.theirs.push_back(theirs());
    if (round % 2 == 1) side.ours.push_back(ours());
}

}  // namespace

int main(int argc, char** argv) {
    const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    char pattern[] = "/tmp/vek-bench-export-XXXXXX";
    g_dir = mkdtemp(pattern);
    AppDir = g_dir.string() + "/";
    vek::WriteFileBytes(AppDir + "Options.ini", "[Settings]\n");
    const std::string mainFile = (g_dir / "VEKdata.sqlite").string();
    const std::string shopFile = (g_dir / "shop.sqlite").string();
    vektest::SqliteExec(mainFile, vek::ReadFileBytes(std::string(VEK_SOURCE_DIR) + "/conf/VEKdata.sqlite.sql") +
                                      "INSERT INTO Tasks (id, source_id, dest_id) VALUES (1, 1, 1);");
    const std::string table =
        "CREATE TABLE T (id INTEGER, code VARCHAR(12), name VARCHAR(40), qty INTEGER, price DOUBLE, "
        "stamp VARCHAR(19));";
    vektest::SqliteExec(shopFile, table +
                                      "WITH RECURSIVE s(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM s WHERE n < " +
                                      std::to_string(rows) +
                                      ") INSERT INTO T SELECT n, 'C-' || n, 'Customer name number ' || (n % 977), "
                                      "n % 100, (n % 10000) / 100.0, '2026-12-19 10:00:00' FROM s;");

    std::string aliases = "[VEKData]\nDriver=SQLITE\nPath=" + mainFile + "\n[SHOP]\nDriver=SQLITE\nPath=" + shopFile +
                          "\n";
    std::unique_ptr<vektest::MariaDbServer> server;
    if (geteuid() == 0) {
        server = std::make_unique<vektest::MariaDbServer>();
        server->CreateDatabase("shop", "shopuser", "shop-secret");
        server->Sql(table + "INSERT INTO T SELECT seq, concat('C-', seq), concat('Customer name number ', seq % 977), "
                            "seq % 100, (seq % 10000) / 100.0, '2026-12-19 10:00:00' FROM seq_1_to_" +
                        std::to_string(rows) + ";",
                    "shop");
        // Over the server's Unix socket, as the client tool reaches it.
        aliases += "[MSHOP]\nDriver=ODBC\nConnectionString=DRIVER={" + vektest::MariaDbServer::DriverLibrary() +
                   "};SERVER=localhost;SOCKET=" + server->Socket() +
                   ";DATABASE=shop;CHARSET=utf8mb4;UID=shopuser;PWD=shop-secret\nEmulate=first,variables\n";
    }
    vek::WriteFileBytes((g_dir / "aliases.ini").string(), aliases);
    setenv("VEK_ALIASES", (g_dir / "aliases.ini").c_str(), 1);

    std::printf("rows %ld x 6 columns, %d rounds each, interleaved\n", rows, rounds);
    std::printf("peak memory of an export run (SQLite): %.0f MiB (goal < 32 MiB)\n", ExportPeakMiB("SHOP"));
    if (server)
        std::printf("peak memory of an export run (MariaDB): %.0f MiB (goal < 32 MiB)\n", ExportPeakMiB("MSHOP"));

    Side sqlite{"SQLite", {}, {}}, mariadb{"MariaDB", {}, {}};
    Side runs{"run", {}, {}}, exports{"export", {}, {}};
    double servicePeak = 0;
    {
        ServiceTask task(shopFile);
        for (int i = 0; i < rounds; ++i) {
            std::pair<double, double> times;
            Round(
                runs, i, [&] { return (times = task.Run(g_dir / "ours.txt")).first; },
                [&] { return RunTool({"sqlite3", "-separator", "\t", shopFile, kSelect}, g_dir / "theirs.txt"); });
            exports.ours.push_back(times.second);
            exports.theirs.push_back(runs.theirs.back());
        }
        servicePeak = task.PeakMiB();
        std::printf("service  lines: ours %ld (caption row included), theirs %ld\n", Lines(g_dir / "ours.txt"),
                    Lines(g_dir / "theirs.txt"));
    }
    {
        Service service("SHOP");
        for (int i = 0; i < rounds; ++i) {
            Round(
                sqlite, i, [&] { return service.Export("SHOP", g_dir / "ours.txt"); },
                [&] { return RunTool({"sqlite3", "-separator", "\t", shopFile, kSelect}, g_dir / "theirs.txt"); });
        }
        std::printf("SQLite   lines: ours %ld (caption row included), theirs %ld\n", Lines(g_dir / "ours.txt"),
                    Lines(g_dir / "theirs.txt"));
    }
    if (server) {
        Service service("MSHOP");
        for (int i = 0; i < rounds; ++i) {
            Round(
                mariadb, i, [&] { return service.Export("MSHOP", g_dir / "ours.txt"); },
                [&] {
                    return RunTool({"mariadb", "--no-defaults", "--protocol=socket", "--socket=" + server->Socket(),
                                    "--user=shopuser", "--password=shop-secret", "--quick", "-B", "-N", "-e",
                                    std::string(kSelect), "shop"},
                                   g_dir / "theirs.txt");
                });
        }
        std::printf("MariaDB  lines: ours %ld (caption row included), theirs %ld\n", Lines(g_dir / "ours.txt"),
                    Lines(g_dir / "theirs.txt"));
    }
    std::printf("The built service, a task from the SQLite object to a folder, against sqlite3 -separator:\n");
    Report(exports, rows, "<= 1.0; from the \"Accessing query...\" line to the \"exported\" line");
    Report(runs, rows, "<= 1.2; from the \"Processing Task[\" line to the \"exported\" line");
    std::printf("peak memory of the service: %.0f MiB (VmHWM)\n", servicePeak);
    std::printf("In-process export runs (T_Sybase_DataHandle::ProcessData) against the tools:\n");
    Report(sqlite, rows, "<= 1.0");
    if (server) {
        Report(mariadb, rows, "<= 1.0");
    } else {
        std::printf("MariaDB  not measured: the server needs root\n");
    }
    server.reset();
    fs::remove_all(g_dir);
    return 0;
}
