// Throughput of a folder-to-folder task against what an operator would do by hand: the folder driver's source run
// (inbox -> work folder) and destination run (work folder -> outbox, work copy -> archive), in-process on a SQLite
// main database, against `mv` into the work folder, `cp -p` into the outbox, `mv` into the archive and `sync`.
// Both sides run in one process, in turns, on the same disk; the order alternates from round to round.
//
//   build/bench/bench_folder_move [--files N] [--file-kib N] [--big-mib N] [--rounds N] [--dir PATH]
//
// Defaults: 10000 files of 4 KiB, then one file of 2048 MiB (--big-mib 0 skips it; 64 makes a quick run), five
// rounds each, under /var/tmp. Prints each round, the medians and the ratio of our throughput to the shell's.
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "handles/FileDataHandle.h"
#include "service/VEKPelSQL.h"
#include "tests/support/Databases.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
    int files = 10000;
    int fileKiB = 4;
    int bigMiB = 2048;
    int rounds = 5;
    fs::path dir = "/var/tmp";
};

// inbox/, outbox/ and the task's work folder below one root; the main database's folder objects point there.
struct Folders {
    fs::path root;
    fs::path Inbox() const { return root / "in"; }
    fs::path Outbox() const { return root / "out"; }
    fs::path Work() const { return root / "backup" / "Task_1"; }
    void Reset() const {
        fs::remove_all(root / "backup");
        fs::remove_all(Inbox());
        fs::remove_all(Outbox());
        fs::create_directories(Inbox());
        fs::create_directories(Outbox());
        fs::create_directories(Work() / "Archive");
    }
};

std::string Content(std::size_t size, unsigned seed) {
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        seed = seed * 1103515245u + 12345u;
        bytes[i] = static_cast<char>(seed >> 16);
    }
    return bytes;
}

// Fills the inbox: `count` files of `size` bytes, or one file copied from `master`; then everything is synced so
// that the timed part does not pay for the set-up's writes.
void Fill(const Folders& f, int count, std::size_t size, const fs::path& master) {
    f.Reset();
    if (!master.empty()) {
        fs::copy_file(master, f.Inbox() / "big.dat");
    } else {
        const std::string bytes = Content(size, 7);
        for (int i = 0; i < count; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "f%05d.dat", i);
            std::ofstream(f.Inbox() / name, std::ios::binary).write(bytes.data(), static_cast<long>(bytes.size()));
        }
    }
    ::sync();
}

THandleParams Params(int direction, int objectId) {
    return {vek::Variant(), vek::Variant(), vek::Variant(""), vek::Variant(direction), vek::Variant(objectId),
            vek::Variant(1)};
}

double Ours(const Folders&) {
    const auto start = Clock::now();
    TFileList files;
    T_File_DataHandle source;
    if (source.ProcessData(Params(0, 1), files) != 0) std::fprintf(stderr, "source run failed\n");
    T_File_DataHandle destination;
    if (destination.ProcessData(Params(1, 2), files) != 0) std::fprintf(stderr, "destination run failed\n");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Shell(const Folders& f) {
    const std::string in = f.Inbox(), out = f.Outbox(), work = f.Work();
    const std::string script = "mv '" + in + "'/* '" + work + "'/ && cp -p '" + work + "'/*.dat '" + out +
                               "'/ && mv '" + work + "'/*.dat '" + work + "'/Archive/ && sync";
    const auto start = Clock::now();
    if (std::system(script.c_str()) != 0) std::fprintf(stderr, "shell run failed\n");
    return std::chrono::duration<double>(Clock::now() - start).count();
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Rounds of both sides in alternating order; prints the medians and the throughput ratio (shell time / ours).
void Compare(const char* title, const Folders& f, const Options& o, int count, std::size_t size,
             const fs::path& master) {
    const double mib = static_cast<double>(count) * static_cast<double>(size) / (1024.0 * 1024.0);
    std::vector<double> ours, shell;
    std::printf("%s (%d x %zu bytes, %.0f MiB):\n", title, count, size, mib);
    for (int round = 0; round < o.rounds; ++round) {
        for (int turn = 0; turn < 2; ++turn) {
            const bool oursNow = (round + turn) % 2 == 0;
            Fill(f, count, size, master);
            const double s = oursNow ? Ours(f) : Shell(f);
            (oursNow ? ours : shell).push_back(s);
            std::printf("  round %d %-14s %8.3f s\n", round + 1, oursNow ? "folder driver" : "cp+mv+sync", s);
            std::fflush(stdout);
        }
    }
    const double a = Median(ours), b = Median(shell);
    std::printf("  median: folder driver %.3f s (%.1f MiB/s), cp+mv+sync %.3f s (%.1f MiB/s)\n", a, mib / a, b,
                mib / b);
    std::printf("  throughput ratio (folder driver / cp+mv+sync): %.2fx\n\n", b / a);
}

Options Parse(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string key = argv[i];
        const char* value = argv[i + 1];
        if (key == "--files") o.files = std::atoi(value);
        else if (key == "--file-kib") o.fileKiB = std::atoi(value);
        else if (key == "--big-mib") o.bigMiB = std::atoi(value);
        else if (key == "--rounds") o.rounds = std::max(1, std::atoi(value));
        else if (key == "--dir") o.dir = value;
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
    std::string pattern = (o.dir / "vek-bench-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        return 1;
    }
    const Folders f{pattern};

    // Main database: object 1 (source folder) and object 2 (destination folder), task 1 between them.
    const std::string mainFile = (f.root / "VEKdata.sqlite").string();
    vektest::MakeMainDatabase(mainFile);
    vektest::SqliteExec(mainFile,
                        "INSERT INTO Objects (id, name, handle_id) VALUES (1, 'Inbox', 2), (2, 'Outbox', 2);"
                        "INSERT INTO Tasks (id, source_id, dest_id) VALUES (1, 1, 2);"
                        "INSERT INTO SvoObjectsStn (Svoistvo, Glava, Stoinost) VALUES (22, 1, '" +
                            f.Inbox().string() + "'), (23, 2, '" + f.Outbox().string() + "');");
    vektest::AliasesFile aliases;
    aliases.AddSqlite("VEKData", mainFile);
    vek::TDatabase main;
    main.AliasName = "VEKData";
    main.SetDatabaseName("VEKdata");
    RunSQLScript(main, "");
    BackupDir = (f.root / "backup").string() + "/";

    if (o.files > 0) Compare("Small files", f, o, o.files, static_cast<std::size_t>(o.fileKiB) * 1024, {});
    if (o.bigMiB > 0) {
        const fs::path master = f.root / "master.dat";
        {
            const std::string chunk = Content(1 << 20, 11);
            std::ofstream out(master, std::ios::binary);
            for (int i = 0; i < o.bigMiB; ++i) out.write(chunk.data(), static_cast<long>(chunk.size()));
        }
        Compare("One big file", f, o, 1, static_cast<std::size_t>(o.bigMiB) << 20, master);
    }
    PelWorkQuery.reset();
    ScriptDatabase = nullptr;
    fs::remove_all(f.root);
    return 0;
}
