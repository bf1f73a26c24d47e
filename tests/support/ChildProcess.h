// A child process of a test or a benchmark: a program with its arguments, its own environment, current directory
// and standard files, stopped (SIGKILL) and reaped when the object goes.
//
//     vektest::ChildOptions options;
//     options.stdoutPipe = true;
//     vektest::ChildProcess server;
//     server.Start({"/usr/bin/python3", "-u", "server.py"}, options);
//     vektest::WaitUntil([&] { return !server.Output().empty(); }, 20s);
//     server.Signal(SIGTERM, 5s);
//
//     int status = vektest::ChildProcess::Run({"/usr/bin/mariadb", "-e", "select 1"});
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "tests/support/WaitUntil.h"

extern char** environ;

namespace vektest {

struct ChildOptions {
    std::vector<std::string> env;           // "NAME=value" each; empty: the caller's environment
    std::filesystem::path cwd;              // empty: the caller's current directory
    std::filesystem::path stdinFile;        // empty: /dev/null
    std::filesystem::path stdoutFile;       // empty: /dev/null (unless stdoutPipe)
    std::filesystem::path stderrFile;       // empty: the caller's stderr (unless stderrToStdout)
    bool stdoutPipe = false;                // stdout is read line by line into Output()
    bool stderrToStdout = false;            // stderr goes where stdout goes
    bool appendOutput = false;              // the output files are appended to, not truncated
    bool ownSession = false;                // a session of its own: signals reach every process of it
    bool searchPath = false;                // argv[0] is looked for on PATH
};

class ChildProcess {
public:
    using Clock = std::chrono::steady_clock;

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess() { Kill(); }

    // Raises std::runtime_error when the program cannot be started. Signals are unblocked and at their defaults in
    // the child, whatever the caller has done with its own.
    void Start(const std::vector<std::string>& argv, const ChildOptions& options = {}) {
        const int flags = O_WRONLY | O_CREAT | (options.appendOutput ? O_APPEND : O_TRUNC);
        auto target = [](const std::filesystem::path& file) { return file.empty() ? "/dev/null" : file.c_str(); };
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, target(options.stdinFile), O_RDONLY, 0);
        int pipeFds[2] = {-1, -1};
        if (options.stdoutPipe) {
            if (pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
            posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target(options.stdoutFile), flags, 0644);
        }
        if (options.stderrToStdout)
            posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
        else if (!options.stderrFile.empty())
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.stderrFile.c_str(), flags, 0644);
        if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());

        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none, defaults;
        sigemptyset(&none);
        sigfillset(&defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF |
                                                  (options.ownSession ? POSIX_SPAWN_SETSID : 0));

        std::vector<char*> args, envp;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        for (const auto& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
        envp.push_back(nullptr);
        char** childEnv = options.env.empty() ? environ : envp.data();
        const int rc = options.searchPath
                           ? posix_spawnp(&pid_, args[0], &actions, &attributes, args.data(), childEnv)
                           : posix_spawn(&pid_, args[0], &actions, &attributes, args.data(), childEnv);
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
        if (options.stdoutPipe) close(pipeFds[1]);
        if (rc != 0) {
            if (options.stdoutPipe) close(pipeFds[0]);
            pid_ = 0;
            throw std::runtime_error("cannot start " + argv.at(0));
        }
        group_ = options.ownSession;
        if (options.stdoutPipe) {
            readFd_ = pipeFds[0];
            reader_ = std::thread([this] { ReadOutput(); });
        }
    }

    // Starts the program and waits for its end; its exit status (128 + signal when killed).
    static int Run(const std::vector<std::string>& argv, const ChildOptions& options = {}) {
        ChildProcess process;
        process.Start(argv, options);
        return process.Wait();
    }

    pid_t Pid() const { return pid_; }
    bool Running() {
        Reap(false);
        return pid_ > 0;
    }

    // Waits for the end without a time-out; the exit status.
    int Wait() {
        Reap(true);
        JoinReader();
        return status_;
    }
    // Waits for the end; the exit status, or -1 when the time-out passed first (the process keeps running).
    int Wait(std::chrono::milliseconds timeout) {
        if (!WaitUntil([&] { return !Running(); }, timeout)) return -1;
        JoinReader();
        return status_;
    }
    // Sends the signal and waits for the end; the exit status, or -1 when the time-out passed first, after which
    // the process is killed.
    int Signal(int signo, std::chrono::milliseconds timeout) {
        if (pid_ <= 0) return status_;
        Send(signo);
        const int status = Wait(timeout);
        if (status == -1) Kill();
        return status;
    }
    void Kill() {
        if (pid_ > 0) {
            Send(SIGKILL);
            Reap(true);
        }
        JoinReader();
    }

    // With stdoutPipe: the lines of stdout read so far, each with the time it arrived.
    std::vector<std::pair<Clock::time_point, std::string>> Output() {
        std::lock_guard<std::mutex> lock(mutex_);
        return lines_;
    }

    // Sends the signal (with ownSession to every process of the session) without waiting.
    void Send(int signo) {
        if (pid_ > 0) kill(group_ ? -pid_ : pid_, signo);
    }

private:
    void Reap(bool block) {
        if (pid_ <= 0) return;
        int status = 0;
        pid_t r;
        do {
            r = waitpid(pid_, &status, block ? 0 : WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            // The rest of its session goes with it.
            if (group_) kill(-pid_, SIGKILL);
            pid_ = 0;
        }
    }

    void ReadOutput() {
        std::string partial;
        char buffer[1024];
        for (;;) {
            const ssize_t n = read(readFd_, buffer, sizeof buffer);
            if (n <= 0) break;
            partial.append(buffer, static_cast<std::size_t>(n));
            std::size_t eol;
            while ((eol = partial.find('\n')) != std::string::npos) {
                std::lock_guard<std::mutex> lock(mutex_);
                lines_.emplace_back(Clock::now(), partial.substr(0, eol));
                partial.erase(0, eol + 1);
            }
        }
    }

    void JoinReader() {
        if (reader_.joinable()) reader_.join();
        if (readFd_ >= 0) close(readFd_);
        readFd_ = -1;
    }

    pid_t pid_ = 0;
    bool group_ = false;
    int status_ = -1;
    int readFd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<std::pair<Clock::time_point, std::string>> lines_;
};

}  // namespace vektest
