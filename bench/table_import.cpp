// Loading an import file of 200,000 rows x 6 columns into an object database, in-process through the database
// destination's run (connect, load phase, archive), against the tools an operator would pick instead:
//   SQLite:  the table import into ImportData against `sqlite3` with `.mode tabs` and `.import` of the same rows
//   MariaDB: the table import into ImportData against `mariadb` with `LOAD DATA LOCAL INFILE` of the same rows
// and, beside them, the per-line decoder loading of the same rows (one DecodeLine call per line). The contenders
// run interleaved, round after round; at the end it prints the medians, the ratios of the medians and the peak
// memory that the first import of the file added to the process.
//
// Files and the SQLite databases lie in /dev/shm when it exists (else /tmp). MariaDB runs on a server of the
// bench's own (mariadbd, as the tests start it; skipped when it cannot start).
// Run: build/bench/bench_table_import [rounds] [rows]   (build with -DCMAKE_BUILD_TYPE=Release for figures)
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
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
#include "tests/support/ChildProcess.h"
#include "tests/support/MariaDbServer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

fs::path g_dir;
int g_rows = 200000;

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

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

long CurrentRssKiB() {
    std::ifstream in("/proc/self/statm");
    long pages = 0, resident = 0;
    in >> pages >> resident;
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The rows: six text columns of about 10 characters each.
std::string DataRows() {
    std::string rows;
    rows.reserve(static_cast<std::size_t>(g_rows) * 70);
    for (int r = 0; r < g_rows; ++r) {
        for (int c = 0; c < 6; ++c) {
            if (c) rows += '\t';
            rows += "v" + std::to_string(r) + "-" + std::to_string(c) + "xyz";
        }
        rows += '\n';
    }
    return rows;
}

int RunProgram(const std::vector<std::string>& args, const fs::path& input = "/dev/null") {
    vektest::ChildOptions options;
    options.stdinFile = input;
    options.stdoutFile = g_dir / "tool.out";
    options.stderrToStdout = true;
    options.searchPath = true;
    try {
        return vektest::ChildProcess::Run(args, options);
    } catch (const std::exception&) {
        return -1;
    }
}

double Seconds(const std::function<void()>& work) {
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// The service's side: a main database with task 1 from object 1 (which carries the loading settings) to the
// database object 2 on the alias; one run of the destination handle per call.
class Service {
public:
    Service() {
        const fs::path main = g_dir / "VEKdata.sqlite";
        fs::remove(main);
        SqliteExec(main, ReadFile(fs::path(VEK_SOURCE_DIR) / "conf" / "VEKdata.sqlite.sql") +
                             "INSERT INTO Objects (id, name, handle_id) VALUES (1, 'Inbox', 2), (2, 'Shop', 3);"
                             "INSERT INTO Tasks (id, source_id, dest_id) VALUES (1, 1, 2);"
                             "INSERT INTO RegFunctions (ID, name) VALUES (1, 'DecodeLine');");
        aliases_ += "[VEKData]\nDriver=SQLITE\nPath=" + main.string() + "\n";
        WriteAliases();
        AppDir = (g_dir / "app").string() + "/";
        BackupDir = (g_dir / "backup").string() + "/";
        fs::create_directories(AppDir);
        vek::WriteFileBytes(AppDir + "Options.ini", "[Settings]\n");
        LangStrings.assign(143, "%s");
        VEKDM = &dm_;
        RunSQLScript(dm_.MainDatabase, "");
    }
    void AddAlias(const std::string& section) {
        aliases_ += section;
        WriteAliases();
    }
    // The loading choice of the task's source: property 31 (table import) or 30 (decoder DecodeLine).
    void Mode(bool tableImport) {
        PelSQL("DELETE FROM SvoObjectsStn");
        PelSQL(tableImport ? "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (31, 1, '1')"
                           : "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (30, 1, '1')");
    }
    // Loads the file (copied into the work folder first, outside the timing) into the alias; its seconds.
    double Load(const std::string& alias, const std::string& text) {
        const std::string work = BackupDir + "Task_1/";
        fs::remove_all(work);
        fs::create_directories(work);
        vek::WriteFileBytes(work + "rows.txt", text);
        TFileList files{work + "rows.txt"};
        auto handle = TDataHandle::CreateHandle("Sybase");
        const THandleParams params{vek::Variant(alias), vek::Variant(""), vek::Variant(""), vek::Variant(1),
                                   vek::Variant(2), vek::Variant(1)};
        std::int32_t result = 0;
        const double s = Seconds([&] { result = handle->ProcessData(params, files); });
        if (result != 0) {
            std::fprintf(stderr, "the load into %s failed\n", alias.c_str());
            std::exit(1);
        }
        return s;
    }

private:
    void WriteAliases() {
        vek::WriteFileBytes((g_dir / "aliases.ini").string(), aliases_);
        setenv("VEK_ALIASES", (g_dir / "aliases.ini").c_str(), 1);
    }
    std::string aliases_;
    TVEKDM dm_;
};

void Report(const char* what, const std::vector<double>& ours, const std::vector<double>& theirs,
            const char* tool) {
    const double a = Median(ours), b = Median(theirs);
    std::printf("%-34s %8.3f s   %-26s %8.3f s   ratio %.2f\n", what, a, tool, b, b > 0 ? a / b : 0);
}

}  // namespace

int main(int argc, char** argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
    if (argc > 2) g_rows = std::atoi(argv[2]);
    const fs::path base = fs::is_directory("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
    char pattern[64];
    std::snprintf(pattern, sizeof pattern, "%s/vek-bench-import-XXXXXX", base.c_str());
    if (!mkdtemp(pattern)) return 1;
    g_dir = pattern;

    const std::string rows = DataRows();
    const std::string importFile = "[ImportData]\nF1\tF2\tF3\tF4\tF5\tF6\n" + rows;
    vek::WriteFileBytes((g_dir / "rows.tsv").string(), rows);
    const std::string schema = ReadFile(fs::path(VEK_SOURCE_DIR) / "conf/objectdb/Shop.sqlite.sql");
    const fs::path shop = g_dir / "shop.sqlite", plain = g_dir / "plain.sqlite";
    SqliteExec(shop, schema);
    SqliteExec(plain, "CREATE TABLE Rows6 (F1 VARCHAR(255), F2 VARCHAR(255), F3 VARCHAR(255), F4 VARCHAR(255), "
                      "F5 VARCHAR(255), F6 VARCHAR(255));");

    Service service;
    service.AddAlias("[SHOP]\nDriver=SQLITE\nPath=" + shop.string() + "\nExtensions=" + VEK_OBJECTDB_EXTENSION + "\n");

    std::unique_ptr<vektest::MariaDbServer> server;
    try {
        server = std::make_unique<vektest::MariaDbServer>();
        server->CreateDatabase("shop", "shop", "secret");
        server->SqlFile((fs::path(VEK_SOURCE_DIR) / "conf/objectdb/Shop.mariadb.sql").string(),
                        "shop");
        server->Sql("SET GLOBAL local_infile = 1; CREATE TABLE shop.Rows6 (F1 VARCHAR(255), F2 VARCHAR(255), "
                    "F3 VARCHAR(255), F4 VARCHAR(255), F5 VARCHAR(255), F6 VARCHAR(255)) ENGINE = InnoDB;");
        service.AddAlias("[MSHOP]\nDriver=ODBC\nConnectionString=" +
                         server->ConnectionString("shop", "UID=shop;PWD=secret;") + "\nEmulate=first,variables\n");
    } catch (const std::exception& e) {
        std::fprintf(stderr, "MariaDB skipped: %s\n", e.what());
        server.reset();
    }

    // The first import of the file shows what reading it costs in memory.
    service.Mode(true);
    const long before = CurrentRssKiB();
    service.Load("SHOP", importFile);
    const long peakGrowth = PeakRssKiB() - before;

    std::map<std::string, std::vector<double>> t;
    for (int round = 0; round < rounds; ++round) {
        SqliteExec(shop, "DELETE FROM ImportData; DELETE FROM DecodedLines;");
        SqliteExec(plain, "DELETE FROM Rows6;");
        service.Mode(true);
        t["sqlite import"].push_back(service.Load("SHOP", importFile));
        t["sqlite3 .import"].push_back(Seconds([&] {
            if (RunProgram({"sqlite3", plain.string(), ".mode tabs", ".import " + (g_dir / "rows.tsv").string() +
                                                                      " Rows6"}) != 0)
                std::fprintf(stderr, "sqlite3 failed: %s\n", ReadFile(g_dir / "tool.out").c_str());
        }));
        service.Mode(false);
        t["sqlite per-line"].push_back(service.Load("SHOP", rows));
        if (server) {
            server->Sql("DELETE FROM ImportData; DELETE FROM DecodedLines; DELETE FROM Rows6;", "shop");
            service.Mode(true);
            t["mariadb import"].push_back(service.Load("MSHOP", importFile));
            t["LOAD DATA LOCAL INFILE"].push_back(Seconds([&] {
                const std::string sql = "LOAD DATA LOCAL INFILE '" + (g_dir / "rows.tsv").string() +
                                        "' INTO TABLE Rows6 FIELDS TERMINATED BY '\\t' LINES TERMINATED BY '\\n'";
                if (RunProgram({"mariadb", "--no-defaults", "--protocol=tcp", "--host=127.0.0.1",
                                "--port=" + std::to_string(server->Port()), "--user=shop", "--password=secret",
                                "--local-infile=1", "shop", "-e", sql}) != 0)
                    std::fprintf(stderr, "mariadb failed: %s\n", ReadFile(g_dir / "tool.out").c_str());
            }));
            service.Mode(false);
            t["mariadb per-line"].push_back(service.Load("MSHOP", rows));
        }
    }

    std::printf("%d rows x 6 columns, %d rounds, medians:\n", g_rows, rounds);
    Report("table import (SQLite)", t["sqlite import"], t["sqlite3 .import"], "sqlite3 .import");
    Report("per-line decoder (SQLite)", t["sqlite per-line"], t["sqlite3 .import"], "sqlite3 .import");
    if (server) {
        Report("table import (MariaDB)", t["mariadb import"], t["LOAD DATA LOCAL INFILE"], "LOAD DATA LOCAL INFILE");
        Report("per-line decoder (MariaDB)", t["mariadb per-line"], t["LOAD DATA LOCAL INFILE"],
               "LOAD DATA LOCAL INFILE");
    }
    std::printf("peak memory added by the first import: %.1f MiB (file %.1f MiB)\n", peakGrowth / 1024.0,
                importFile.size() / 1048576.0);
    server.reset();
    VEKDM = nullptr;
    PelWorkQuery.reset();
    fs::remove_all(g_dir);
    return 0;
}
