// Loading a file of 200,000 rows x 6 columns into an object database through the database destination's run
// (connect, load phase, archive), against the tools an operator would pick instead, each side loading the same
// rows into a table of the same shape:
//   table import into ImportData (six texts, Session, an auto-increment key) against `sqlite3 .import` and
//     `mariadb -e "LOAD DATA LOCAL INFILE ... SET Session = ..."` into a table of those columns;
//   per-line decoder loading (one DecodeLine call per line, which stores the file name and the line in
//     DecodedLines) against the same tools loading each line whole into a table of DecodedLines' columns.
// Every load runs in a child process of its own (ours forked, the tools spawned), so that its peak memory is the
// kernel's count for that process alone (wait4). The sides alternate which goes first, round after round; at the
// end it prints each pair's goal, the medians with their ranges, the ratio of the medians and the peaks.
//
// Files and databases lie in a folder under /tmp; MariaDB runs on a server of the bench's own (mariadbd, as the
// tests start it; skipped when it cannot start), reached by both sides over its Unix socket.
// Run: build-rel/bench/bench_table_import [rounds] [rows] [part of a pair's name]   (build with -DCMAKE_BUILD_TYPE=Release for figures)
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "handles/SybaseDataHandle.h"
#include "platform/fs/Files.h"
#include "service/AppDirs.h"
#include "service/VEKDMUnit.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"
#include "tests/support/MariaDbServer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_dir;
int g_rows = 200000;
std::string g_aliases;

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void SqliteExec(const fs::path& file, const std::string& sql) {
    sqlite3* db = nullptr;
    char* error = nullptr;
    if (sqlite3_open(file.c_str(), &db) != SQLITE_OK || sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error)) {
        std::fprintf(stderr, "%s: %s\n", file.c_str(), error ? error : sqlite3_errmsg(db));
        std::exit(1);
    }
    sqlite3_close(db);
}

// The rows, six text columns of about 10 characters each, after the header lines; the file's size. The bench keeps
// no copy: what it holds when it forks would count in the peak of every side.
std::size_t WriteRows(const fs::path& file, const std::string& header) {
    std::ofstream out(file, std::ios::binary);
    out << header;
    for (int r = 0; r < g_rows; ++r) {
        for (int c = 0; c < 6; ++c) out << (c ? "\t" : "") << 'v' << r << '-' << c << "xyz";
        out << '\n';
    }
    out.close();
    return fs::file_size(file);
}

// One load: its wall time and the peak resident memory of the process that made it.
struct Run {
    double seconds = 0;
    double peakMiB = 0;
};

Run Waited(pid_t pid, Clock::time_point start, const char* what) {
    int status = 0;
    rusage usage{};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "%s failed (see %s)\n", what, (g_dir / "tool.out").c_str());
        std::exit(1);
    }
    return {std::chrono::duration<double>(Clock::now() - start).count(), usage.ru_maxrss / 1024.0};
}

// A tool with its output into tool.out. Forked and not spawned: a child that shares the bench's memory until its
// exec would count the bench's peak as its own.
Run Tool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::string out = (g_dir / "tool.out").string();
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        const int in = open("/dev/null", O_RDONLY);
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || fd < 0 || dup2(in, 0) < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
        execvp(argv[0], argv.data());
        _exit(127);
    }
    return Waited(pid, start, argv[0]);
}

// The service's side, made afresh in the child that loads: a main database with task 1 from object 1 (which
// carries the loading choice) to the database object 2 on the alias; one run of the destination handle.
class Service {
public:
    explicit Service(bool tableImport) {
        const fs::path main = g_dir / "VEKdata.sqlite";
        fs::remove(main);
        SqliteExec(main, ReadFile(fs::path(VEK_SOURCE_DIR) / "conf" / "VEKdata.sqlite.sql") +
                             "INSERT INTO Objects (id, name, handle_id) VALUES (1, 'Inbox', 2), (2, 'Shop', 3);"
                             "INSERT INTO Tasks (id, source_id, dest_id) VALUES (1, 1, 2);"
                             "INSERT INTO RegFunctions (ID, name) VALUES (1, 'DecodeLine');" +
                             (tableImport ? "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (31, 1, '1');"
                                          : "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (30, 1, '1');"));
        vek::WriteFileBytes((g_dir / "aliases.ini").string(),
                            "[VEKData]\nDriver=SQLITE\nPath=" + main.string() + "\n" + g_aliases);
        setenv("VEK_ALIASES", (g_dir / "aliases.ini").c_str(), 1);
        AppDir = (g_dir / "app").string() + "/";
        BackupDir = (g_dir / "backup").string() + "/";
        fs::create_directories(AppDir);
        vek::WriteFileBytes(AppDir + "Options.ini", "[Settings]\n");
        LangStrings.assign(143, "%s");
        VEKDM = &dm_;
        RunSQLScript(dm_.MainDatabase, "");
    }
    ~Service() {
        VEKDM = nullptr;
        PelWorkQuery.reset();
    }
    // Loads the file of the work folder into the alias; false when the run reports a failure.
    bool Load(const std::string& alias, const std::string& file) {
        TFileList files{file};
        auto handle = TDataHandle::CreateHandle("Sybase");
        const THandleParams params{vek::Variant(alias), vek::Variant(""), vek::Variant(""), vek::Variant(1),
                                   vek::Variant(2), vek::Variant(1)};
        return handle->ProcessData(params, files) == 0;
    }

private:
    TVEKDM dm_;
};

// Our load of the text in a forked child, timed from the run's start to its end (the child's set-up of its main
// database and its exit are not counted).
Run Ours(const std::string& alias, bool tableImport, const fs::path& file) {
    const std::string work = (g_dir / "backup" / "Task_1").string() + "/";
    fs::remove_all(work);
    fs::create_directories(work);
    fs::copy_file(file, work + "rows.txt");
    int pipeFds[2];
    if (pipe(pipeFds) != 0) std::exit(1);
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid == 0) {
        close(pipeFds[0]);
        bool ok = false;
        double seconds = 0;
        {
            Service service(tableImport);
            const auto begin = Clock::now();
            ok = service.Load(alias, work + "rows.txt");
            seconds = std::chrono::duration<double>(Clock::now() - begin).count();
        }
        const bool written = write(pipeFds[1], &seconds, sizeof seconds) == sizeof seconds;
        _exit(ok && written ? 0 : 1);
    }
    close(pipeFds[1]);
    double seconds = 0;
    const bool read = ::read(pipeFds[0], &seconds, sizeof seconds) == sizeof seconds;
    close(pipeFds[0]);
    Run run = Waited(pid, start, tableImport ? "the table import" : "the per-line load");
    if (!read) std::exit(1);
    run.seconds = seconds;
    return run;
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

struct Pair {
    std::string what, tool, goal;
    std::function<void()> reset;  // empties both sides' tables, outside the timing
    std::function<Run()> ours, theirs;
    std::vector<Run> oursRuns, theirsRuns;
};

std::vector<double> Field(const std::vector<Run>& runs, double Run::*field) {
    std::vector<double> values;
    for (const Run& run : runs) values.push_back(run.*field);
    return values;
}

void Report(const Pair& pair) {
    const std::vector<double> a = Field(pair.oursRuns, &Run::seconds), b = Field(pair.theirsRuns, &Run::seconds);
    std::vector<double> ratios;
    for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) ratios.push_back(a[i] / b[i]);
    const auto [lo, hi] = std::minmax_element(ratios.begin(), ratios.end());
    std::printf("%s, goal %s\n", pair.what.c_str(), pair.goal.c_str());
    std::printf("  ours %.3f s (%.3f-%.3f), %s %.3f s (%.3f-%.3f): ratio %.2f (rounds %.2f-%.2f)\n", Median(a),
                *std::min_element(a.begin(), a.end()), *std::max_element(a.begin(), a.end()), pair.tool.c_str(),
                Median(b), *std::min_element(b.begin(), b.end()), *std::max_element(b.begin(), b.end()),
                Median(a) / Median(b), *lo, *hi);
    const std::vector<double> pa = Field(pair.oursRuns, &Run::peakMiB), pb = Field(pair.theirsRuns, &Run::peakMiB);
    std::printf("  peak memory: ours %.1f MiB, %s %.1f MiB\n", *std::max_element(pa.begin(), pa.end()),
                pair.tool.c_str(), *std::max_element(pb.begin(), pb.end()));
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (argc > 2) g_rows = std::atoi(argv[2]);
    char pattern[] = "/tmp/vek-bench-import-XXXXXX";
    if (!mkdtemp(pattern)) return 1;
    g_dir = pattern;

    const std::string rowsFile = (g_dir / "rows.txt").string();
    const fs::path importFile = g_dir / "import.txt";
    const std::size_t rowsSize = WriteRows(rowsFile, "");
    const std::size_t importSize = WriteRows(importFile, "[ImportData]\nF1\tF2\tF3\tF4\tF5\tF6\n");
    // The tools' tables have the columns of ours. sqlite3 .import fills every column of its target from the file,
    // so it loads into a view of the file's columns whose trigger adds the others, as LOAD DATA's SET does.
    const std::string schema = ReadFile(fs::path(VEK_SOURCE_DIR) / "conf/objectdb/Shop.sqlite.sql");
    const fs::path shop = g_dir / "shop.sqlite", plain = g_dir / "plain.sqlite";
    SqliteExec(shop, schema);
    SqliteExec(plain,
               "CREATE TABLE Rows6 (F1 VARCHAR(255), F2 VARCHAR(255), F3 VARCHAR(255), F4 VARCHAR(255), "
               "F5 VARCHAR(255), F6 VARCHAR(255), Session INTEGER, Id INTEGER PRIMARY KEY AUTOINCREMENT);"
               "CREATE VIEW Rows6In AS SELECT F1, F2, F3, F4, F5, F6 FROM Rows6;"
               "CREATE TRIGGER Rows6Insert INSTEAD OF INSERT ON Rows6In BEGIN INSERT INTO Rows6 "
               "(F1, F2, F3, F4, F5, F6, Session) VALUES (NEW.F1, NEW.F2, NEW.F3, NEW.F4, NEW.F5, NEW.F6, 4711); END;"
               "CREATE TABLE LineRows (Id INTEGER PRIMARY KEY AUTOINCREMENT, FileName VARCHAR(255), Line TEXT);"
               "CREATE VIEW LineRowsIn AS SELECT Line FROM LineRows;"
               "CREATE TRIGGER LineRowsInsert INSTEAD OF INSERT ON LineRowsIn BEGIN INSERT INTO LineRows (FileName, Line) "
               "VALUES ('rows.txt', NEW.Line); END;");
    g_aliases = "[SHOP]\nDriver=SQLITE\nPath=" + shop.string() + "\nExtensions=" + VEK_OBJECTDB_EXTENSION + "\n";

    std::unique_ptr<vektest::MariaDbServer> server;
    try {
        server = std::make_unique<vektest::MariaDbServer>();
        server->CreateDatabase("shop", "shop", "secret");
        server->SqlFile((fs::path(VEK_SOURCE_DIR) / "conf/objectdb/Shop.mariadb.sql").string(), "shop");
        server->Sql("SET GLOBAL local_infile = 1; CREATE TABLE shop.Rows6 (F1 VARCHAR(255), F2 VARCHAR(255), "
                    "F3 VARCHAR(255), F4 VARCHAR(255), F5 VARCHAR(255), F6 VARCHAR(255), Session INT, "
                    "Id INT AUTO_INCREMENT PRIMARY KEY) ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;"
                    "CREATE TABLE shop.LineRows (Id INT AUTO_INCREMENT PRIMARY KEY, FileName VARCHAR(255), Line TEXT) "
                    "ENGINE = InnoDB DEFAULT CHARSET = utf8mb4;");
        g_aliases += "[MSHOP]\nDriver=ODBC\nConnectionString=DRIVER={" + vektest::MariaDbServer::DriverLibrary() +
                     "};SERVER=localhost;SOCKET=" + server->Socket() +
                     ";DATABASE=shop;CHARSET=utf8mb4;UID=shop;PWD=secret\nEmulate=first,variables\n";
    } catch (const std::exception& e) {
        std::fprintf(stderr, "MariaDB skipped: %s\n", e.what());
        server.reset();
    }

    auto sqlite3Import = [&](const std::string& view, std::vector<std::string> modes) {
        std::vector<std::string> args{"sqlite3", plain.string()};
        args.insert(args.end(), modes.begin(), modes.end());
        args.push_back(".import " + rowsFile + " " + view);
        return Tool(args);
    };
    auto loadData = [&](const std::string& into) {
        return Tool({"mariadb", "--no-defaults", "--protocol=socket", "--socket=" + server->Socket(), "--user=shop",
                     "--password=secret", "--local-infile=1", "shop", "-e",
                     "LOAD DATA LOCAL INFILE '" + rowsFile + "' INTO TABLE " + into});
    };
    std::vector<Pair> pairs;
    pairs.push_back({"table import into ImportData (SQLite)", "sqlite3 .import", "none set",
                     [&] {
                         SqliteExec(shop, "DELETE FROM ImportData; DELETE FROM sqlite_sequence;");
                         SqliteExec(plain, "DELETE FROM Rows6; DELETE FROM sqlite_sequence;");
                     },
                     [&] { return Ours("SHOP", true, importFile); },
                     [&] { return sqlite3Import("Rows6In", {".mode tabs"}); }, {}, {}});
    pairs.push_back({"per-line decoder into DecodedLines (SQLite)", "sqlite3 .import", "none set",
                     [&] {
                         SqliteExec(shop, "DELETE FROM DecodedLines; DELETE FROM sqlite_sequence;");
                         SqliteExec(plain, "DELETE FROM LineRows; DELETE FROM sqlite_sequence;");
                     },
                     [&] { return Ours("SHOP", false, rowsFile); },
                     [&] { return sqlite3Import("LineRowsIn", {".mode ascii", ".separator \"\\001\" \"\\n\""}); }, {}, {}});
    if (server) {
        pairs.push_back({"table import into ImportData (MariaDB)", "LOAD DATA LOCAL INFILE", "none set",
                         [&] { server->Sql("TRUNCATE ImportData; TRUNCATE Rows6;", "shop"); },
                         [&] { return Ours("MSHOP", true, importFile); },
                         [&] {
                             return loadData("Rows6 FIELDS TERMINATED BY '\\t' LINES TERMINATED BY '\\n' "
                                             "(F1, F2, F3, F4, F5, F6) SET Session = 4711");
                         },
                         {}, {}});
        pairs.push_back({"per-line decoder into DecodedLines (MariaDB)", "LOAD DATA LOCAL INFILE", "<= 10x",
                         [&] { server->Sql("TRUNCATE DecodedLines; TRUNCATE LineRows;", "shop"); },
                         [&] { return Ours("MSHOP", false, rowsFile); },
                         [&] {
                             return loadData("LineRows FIELDS TERMINATED BY '\\0' ESCAPED BY '' LINES TERMINATED BY "
                                             "'\\n' (Line) SET FileName = 'rows.txt'");
                         },
                         {}, {}});
    }

    if (argc > 3)
        pairs.erase(std::remove_if(pairs.begin(), pairs.end(),
                                   [&](const Pair& pair) { return pair.what.find(argv[3]) == std::string::npos; }),
                    pairs.end());
    std::printf("%d rows x 6 columns, %d rounds, sides alternating\n", g_rows, rounds);
    for (int round = 0; round < rounds; ++round) {
        for (Pair& pair : pairs) {
            for (int side = 0; side < 2; ++side) {
                pair.reset();
                if ((side == 0) == (round % 2 == 0)) {
                    pair.oursRuns.push_back(pair.ours());
                } else {
                    pair.theirsRuns.push_back(pair.theirs());
                }
            }
        }
    }
    for (const Pair& pair : pairs) Report(pair);
    std::printf("file: %.1f MiB of rows (%.1f MiB as an import file)\n", rowsSize / 1048576.0,
                importSize / 1048576.0);
    server.reset();
    fs::remove_all(g_dir);
    return 0;
}
