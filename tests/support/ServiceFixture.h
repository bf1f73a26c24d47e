// End-to-end fixture: the built VEKService as a process, in an installation of its own.
//
// ServiceInstallation makes a folder tree under /tmp:
//   "VEK Service/"  the program folder (AppDir): a copy of bin/VEKService, Options.ini, VEKdata.sql, English.lng,
//                   aliases.ini; the name has a blank, so sc.exe prints the path in double quotes
//   drive-c/        VEK_DRIVE_C: the service log C:\VEKServLog.txt, the work folders under c:\temp
//   units/          VEK_UNIT_DIR: the unit file of "INSTALL", read back by sc.exe
//   windows/        VEK_WINDOWS_DIR: the window sockets of the status notifier
//   work/           the service's current directory (GetVEKConf.bat, VEKServConf.set)
//   VEKdata.sqlite  the main database (alias VEKData), made from conf/VEKdata.sqlite.sql
// Start() runs the service with that environment; Stop() sends SIGTERM and waits. Watcher runs bin/vekwatch and
// collects what it prints. Everything started is stopped and the tree removed when the objects go.
#pragma once

#include <signal.h>
#include <sqlite3.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/WaitUntil.h"

namespace vektest {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

inline void WriteFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

inline fs::path SourceDir() { return VEK_SOURCE_DIR; }
inline fs::path BinaryDir() { return fs::path(VEK_BINARY_DIR) / "bin"; }

// How long a test's statement on the main database waits while the service's statement holds its lock.
inline constexpr int BusyTimeoutMs = 10000;

// The stored form of a password: the service's unscrambler with its default offsets turns it back.
inline std::string Scrambled(const std::string& password) {
    if (password.size() <= 2) return password;
    std::string stored = password;
    for (std::size_t i = 0; i + 3 <= password.size(); i += 3) {
        stored[i] = static_cast<char>(password[i + 2] + 7);
        stored[i + 1] = static_cast<char>(password[i] + 5);
        stored[i + 2] = static_cast<char>(password[i + 1] + 3);
    }
    return stored;
}

// A text as an SQL literal.
inline std::string Quoted(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) quoted += c == '\'' ? std::string("''") : std::string(1, c);
    return quoted + "'";
}

// The sample start-up script: proves that it ran on the main database by counting its runs.
inline std::string SampleScript() {
    return "create table if not exists ScriptRuns (id integer primary key, note varchar(20))\r\n"
           "insert into ScriptRuns (note) values ('started')\r\n";
}

class ServiceInstallation {
public:
    explicit ServiceInstallation(const std::string& programFolder = "VEK Service") {
        char pattern[] = "/tmp/vek-e2e-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        Root = pattern;
        ProgramDir = Root / programFolder;
        DriveC = Root / "drive-c";
        UnitDir = Root / "units";
        WindowsDir = Root / "windows";
        WorkDir = Root / "work";
        Database = Root / "VEKdata.sqlite";
        for (const auto& dir : {ProgramDir, DriveC, UnitDir, WindowsDir, WorkDir}) fs::create_directories(dir);
        fs::copy_file(BinaryDir() / "VEKService", Program());
        fs::copy_file(SourceDir() / "conf" / "English.lng", ProgramDir / "English.lng");
        WriteFile(ProgramDir / "aliases.ini", "[VEKData]\nDriver=SQLITE\nPath=" + Database.string() + "\n");
        WriteOptions("NoSvcTmr=1\n");
        WriteScript(SampleScript());
        CreateMainDatabase();
    }

    ~ServiceInstallation() {
        service_.Kill();
        std::error_code ec;
        fs::remove_all(Root, ec);
    }

    fs::path Root, ProgramDir, DriveC, UnitDir, WindowsDir, WorkDir, Database;
    fs::path Program() const { return ProgramDir / "VEKService"; }
    fs::path LogFile() const { return DriveC / "VEKServLog.txt"; }
    fs::path StdoutFile() const { return Root / "service.out"; }
    fs::path StderrFile() const { return Root / "service.err"; }

    // Options.ini in the program folder: section "Settings" with these lines.
    void WriteOptions(const std::string& settingsLines) {
        WriteFile(ProgramDir / "Options.ini", "[Settings]\r\n" + settingsLines);
    }
    void WriteScript(const std::string& text) { WriteFile(ProgramDir / "VEKdata.sql", text); }
    void RemoveScript() { fs::remove(ProgramDir / "VEKdata.sql"); }

    // A fresh main database from the reference schema, with extra statements after it.
    void CreateMainDatabase(const std::string& extraSql = "") {
        // The write-ahead log of an earlier database must not be read into the new one.
        for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(Database.string() + suffix);
        sqlite3* db = nullptr;
        if (sqlite3_open(Database.c_str(), &db) != SQLITE_OK) throw std::runtime_error("sqlite3_open");
        std::string sql = ReadFile(SourceDir() / "conf" / "VEKdata.sqlite.sql") + "\n" + extraSql;
        char* error = nullptr;
        int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        std::string message = error ? error : "";
        sqlite3_free(error);
        sqlite3_close(db);
        if (rc != SQLITE_OK) throw std::runtime_error("schema: " + message);
    }

    // Runs statements on the main database as another program would while the service works with it; the
    // error's text, empty after success.
    std::string ExecMainDatabase(const std::string& sql, int busyTimeoutMs = BusyTimeoutMs) const {
        sqlite3* db = nullptr;
        if (sqlite3_open(Database.c_str(), &db) != SQLITE_OK) {
            sqlite3_close(db);
            return "cannot open " + Database.string();
        }
        sqlite3_busy_timeout(db, busyTimeoutMs);
        char* error = nullptr;
        const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error);
        std::string message = rc == SQLITE_OK ? "" : error ? error : sqlite3_errmsg(db);
        sqlite3_free(error);
        sqlite3_close(db);
        return message;
    }

    // The first column of the first row of a query on the main database, as text; empty when there is none.
    // The running service writes to it, so a read waits for its statement to end.
    std::string QueryMainDatabase(const std::string& sql) const {
        sqlite3* db = nullptr;
        std::string result;
        if (sqlite3_open_v2(Database.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_busy_timeout(db, BusyTimeoutMs);
            sqlite3_stmt* statement = nullptr;
            if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
                sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_text(statement, 0)) {
                result = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            }
            sqlite3_finalize(statement);
        }
        sqlite3_close(db);
        return result;
    }

    // Another program's write transaction on the main database, open for as long as the object lives (or until
    // Release): the service's reads go on, its writes wait out their busy time and fail.
    class WriteLock {
    public:
        explicit WriteLock(const fs::path& database) {
            if (sqlite3_open(database.c_str(), &db_) != SQLITE_OK) {
                sqlite3_close(db_);
                throw std::runtime_error("cannot open " + database.string());
            }
            sqlite3_busy_timeout(db_, BusyTimeoutMs);
            if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) {
                const std::string error = sqlite3_errmsg(db_);
                sqlite3_close(db_);
                throw std::runtime_error("BEGIN IMMEDIATE: " + error);
            }
        }
        ~WriteLock() { Release(); }
        WriteLock(const WriteLock&) = delete;
        WriteLock& operator=(const WriteLock&) = delete;
        void Release() {
            if (!db_) return;
            sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
            sqlite3_close(db_);
            db_ = nullptr;
        }

    private:
        sqlite3* db_ = nullptr;
    };
    std::unique_ptr<WriteLock> LockMainDatabase() const { return std::make_unique<WriteLock>(Database); }

    // The environment of every program the test runs: the stand-in settings of this installation, the built tools
    // on PATH, and the sanitizers' wish to fail loudly.
    std::vector<std::string> Environment() const {
        std::vector<std::string> env = {
            "VEK_DRIVE_C=" + DriveC.string(),
            "VEK_UNIT_DIR=" + UnitDir.string(),
            "VEK_WINDOWS_DIR=" + WindowsDir.string(),
            "VEK_ALIASES=" + (ProgramDir / "aliases.ini").string(),
            "PATH=" + BinaryDir().string() + ":/usr/local/bin:/usr/bin:/bin",
            "HOME=" + Root.string(),
            "LANG=C.UTF-8",
        };
        for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"}) {
            if (const char* value = getenv(name)) env.push_back(std::string(name) + "=" + value);
        }
        for (const auto& [name, value] : extraEnvironment_) env.push_back(name + "=" + value);
        return env;
    }
    void SetEnvironment(const std::string& name, const std::string& value) { extraEnvironment_[name] = value; }
    // A program of this installation: its environment, the work folder as its current directory.
    ChildOptions Options(const fs::path& outFile, const fs::path& errFile) const {
        ChildOptions options;
        options.env = Environment();
        options.cwd = WorkDir;
        options.stdoutFile = outFile;
        options.stderrFile = errFile;
        return options;
    }

    // Runs a program of this installation to its end; its exit status, stdout and stderr.
    struct RunResult {
        int status;
        std::string out, err;
    };
    RunResult Run(const std::vector<std::string>& argv) const {
        ChildProcess process;
        fs::path out = Root / "run.out", err = Root / "run.err";
        process.Start(argv, Options(out, err));
        int status = process.Wait(60s);
        return {status, ReadFile(out), ReadFile(err)};
    }
    RunResult Service(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {Program().string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv);
    }
    RunResult Sc(const std::vector<std::string>& args) const {
        std::vector<std::string> argv = {(BinaryDir() / "sc.exe").string()};
        argv.insert(argv.end(), args.begin(), args.end());
        return Run(argv);
    }
    void Install() {
        auto result = Service({"INSTALL", "SILENT"});
        if (result.status != 0) throw std::runtime_error("INSTALL failed: " + result.err);
    }

    // The service in the foreground, as systemd would run it.
    void Start() {
        service_.Start({Program().string()}, Options(StdoutFile(), StderrFile()));
    }
    bool Running() { return service_.Running(); }
    pid_t Pid() const { return service_.Pid(); }
    // SIGTERM (or another signal) and the exit status; -1 when it did not end in time.
    int Stop(int signo = SIGTERM, std::chrono::milliseconds timeout = 10s) { return service_.Signal(signo, timeout); }
    std::string Stderr() const { return ReadFile(StderrFile()); }

    // The service log's lines without their CR LF.
    std::vector<std::string> LogLines() const {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(LogFile()));
        std::string line;
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            lines.push_back(line);
        }
        return lines;
    }
    // The messages of the log lines: the text after "]: ".
    std::vector<std::string> LogMessages() const {
        std::vector<std::string> messages;
        for (const auto& line : LogLines()) {
            auto pos = line.find("]: ");
            messages.push_back(pos == std::string::npos ? line : line.substr(pos + 3));
        }
        return messages;
    }
    int CountLog(const std::string& message) const {
        int n = 0;
        for (const auto& m : LogMessages()) n += m == message;
        return n;
    }
    bool WaitForLog(const std::string& message, std::chrono::milliseconds timeout, int count = 1) const {
        return WaitUntil([&] { return CountLog(message) >= count; }, timeout);
    }

    // The chain's last line: the configuration step has run about six seconds after the start.
    static constexpr const char* ChainCompleted = "Reading service configuration completed.";
    static constexpr std::chrono::milliseconds ChainTimeout{20s};

private:
    ChildProcess service_;
    std::map<std::string, std::string> extraEnvironment_;
};

// bin/vekwatch with the installation's window folder: a window of class "TMainForm" that prints each text.
class Watcher {
public:
    explicit Watcher(const ServiceInstallation& installation, bool hang = false) : dir_(installation.WindowsDir) {
        std::vector<std::string> argv = {(BinaryDir() / "vekwatch").string()};
        if (hang) argv.push_back("--hang");
        ChildOptions options = installation.Options("", installation.Root / "watch.err");
        options.cwd = installation.Root;
        options.stdoutPipe = true;
        process_.Start(argv, options);
        if (!WaitUntil([&] { return HasWindow(); }, 10s)) throw std::runtime_error("vekwatch made no window");
        opened_ = Clock::now();
    }

    Clock::time_point Opened() const { return opened_; }
    std::vector<std::pair<Clock::time_point, std::string>> Received() { return process_.Output(); }
    std::vector<std::string> Texts() {
        std::vector<std::string> texts;
        for (const auto& [time, text] : process_.Output()) texts.push_back(text);
        return texts;
    }
    bool WaitForTexts(std::size_t count, std::chrono::milliseconds timeout) {
        return WaitUntil([&] { return process_.Output().size() >= count; }, timeout);
    }
    int Stop() { return process_.Signal(SIGTERM, 5s); }

private:
    bool HasWindow() const {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir_, ec)) {
            if (entry.path().filename().string().rfind("TMainForm#", 0) == 0) return true;
        }
        return false;
    }

    fs::path dir_;
    ChildProcess process_;
    Clock::time_point opened_;
};

}  // namespace vektest
