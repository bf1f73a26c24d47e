#include "platform/svc/Batch.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <list>
#include <memory>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/svc/Service.h"
#include "platform/text/Text.h"

extern char** environ;

namespace vek {

namespace fs = std::filesystem;

namespace {

struct Command {
    std::vector<std::string> words;
    std::string output;  // redirection target, empty for none
    bool append = false;
};

// Only the line is lowered, so the word must be given in lower case. A blank, a tab or the end of
// the line must follow it: "rem note" starts with "rem", "remove" does not.
bool StartsWithWord(const std::string& line, const std::string& word) {
    if (line.size() < word.size() || LowerCase(line.substr(0, word.size())) != word) return false;
    return line.size() == word.size() || line[word.size()] == ' ' || line[word.size()] == '\t';
}

// Words separated by blanks, double quotes grouping; ">" and ">>" split off as redirection wherever they stand.
Command ParseCommand(const std::string& line) {
    Command command;
    std::string word;
    // inWord is kept apart from the text of the word so that a pair of quotes with nothing between
    // them still yields an empty argument.
    bool inWord = false, quoted = false;
    bool redirectNext = false;
    auto finishWord = [&] {
        if (!inWord) return;
        if (redirectNext) {
            // The word after the redirection sign becomes the output file instead of an argument.
            // If a line redirects twice, the last target is the one kept.
            command.output = word;
            redirectNext = false;
        } else {
            command.words.push_back(word);
        }
        word.clear();
        inWord = false;
    };
    for (std::size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (quoted) {
            if (c == '"') quoted = false;
            else word += c;
        } else if (c == '"') {
            quoted = true;
            inWord = true;
        } else if (c == '>') {
            // The sign also ends the current word, so no blanks are needed: prog a>>log gives the
            // words "prog" and "a", the output "log" and append set.
            finishWord();
            command.append = i + 1 < line.size() && line[i + 1] == '>';
            if (command.append) ++i;
            redirectNext = true;
        } else if (c == ' ' || c == '\t') {
            finishWord();
        } else {
            word += c;
            inWord = true;
        }
    }
    finishWord();
    return command;
}

// A name with a slash is returned as it is, without a check. Other names are tried in the folder
// of the running executable, then in the PATH folders in order, an empty PATH entry meaning the
// current folder. The first executable that is not a directory wins; an empty result means none
// was found.
std::string FindProgram(const std::string& name) {
    if (name.find('/') != std::string::npos) return name;
    std::vector<fs::path> folders;
    std::string self = ProgramFileName();
    if (!self.empty()) folders.push_back(fs::path(self).parent_path());
    if (const char* path = std::getenv("PATH")) {
        std::stringstream parts(path);
        std::string part;
        while (std::getline(parts, part, ':')) folders.push_back(part.empty() ? "." : part);
    }
    for (const auto& folder : folders) {
        auto candidate = folder / name;
        if (access(candidate.c_str(), X_OK) == 0 && !fs::is_directory(candidate)) return candidate.string();
    }
    return "";
}

// The children of running batches, so that the end of the program does not wait for a hung one.
std::mutex childrenMutex;
std::set<pid_t> children;

// Returns the child's exit code, 1 when the output file cannot be opened or the start fails, and
// 9009 when no program is found. The caller must pass at least one word, since the first is read
// without a check.
int RunProgram(const Command& command) {
    std::string program = FindProgram(command.words.front());
    int outFd = -1;
    if (!command.output.empty()) {
        int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (command.append ? O_APPEND : O_TRUNC);
        outFd = open(command.output.c_str(), flags, 0644);
        if (outFd < 0) {
            std::cerr << "The system cannot find the path specified." << std::endl;
            return 1;
        }
    }
    if (program.empty()) {
        if (outFd >= 0) close(outFd);
        std::cerr << "'" << command.words.front() << "' is not recognized as an internal or external command,\n"
                  << "operable program or batch file." << std::endl;
        return 9009;
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate on standard output does not carry the close-on-exec flag, so it stays open in
    // the new program while outFd itself closes there.
    if (outFd >= 0) posix_spawn_file_actions_adddup2(&actions, outFd, STDOUT_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A blocked signal mask and ignored signals are inherited across exec. The child therefore
    // starts with nothing blocked and with default handling of these three signals; otherwise the
    // SIGTERM sent by ~BatchThreads could stay pending in it.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<char*> argv;
    for (const auto& w : command.words) argv.push_back(const_cast<char*>(w.c_str()));
    argv.push_back(nullptr);
    pid_t pid = 0;
    int rc;
    {
        // Start and entry in the set happen under one lock, so ~BatchThreads cannot look at the
        // set between them and miss a child that already runs.
        std::lock_guard<std::mutex> lock(childrenMutex);
        rc = posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ);
        if (rc == 0) children.insert(pid);
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (outFd >= 0) close(outFd);
    // posix_spawn returns the error number itself, which is why rc and not errno goes to strerror.
    if (rc != 0) {
        std::cerr << "Cannot run " << program << ": " << std::strerror(rc) << std::endl;
        return 1;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    {
        std::lock_guard<std::mutex> lock(childrenMutex);
        children.erase(pid);
    }
    // A child ended by a signal gives 128 plus the signal number, so SIGTERM (15) gives 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Batches started without waiting; finished ones are joined on the next start and at the end.
class BatchThreads {
public:
    ~BatchThreads() {
        {
            // The lock must be released before WaitAll, because RunProgram takes it to remove its
            // child; holding it while joining would block both sides for good.
            std::lock_guard<std::mutex> lock(childrenMutex);
            for (pid_t pid : children) kill(pid, SIGTERM);
        }
        WaitAll();
    }

    void Start(std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        for (auto it = threads_.begin(); it != threads_.end();) {
            // A set flag means the batch text has been run, so this join returns almost at once
            // and a start is not held up by batches still going.
            if (*it->done) {
                it->thread.join();
                it = threads_.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        threads_.push_back({std::thread([text = std::move(text), done] {
                                RunBatch(text, std::cout);
                                *done = true;
                            }),
                            done});
    }

    void WaitAll() {
        std::list<Entry> threads;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // The entries are moved out under the lock and joined outside it, so Start can add
            // batches in the meantime; those are not part of this wait.
            threads.swap(threads_);
        }
        for (auto& entry : threads) entry.thread.join();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Entry> threads_;
};

BatchThreads& Batches() {
    static BatchThreads batches;
    return batches;
}

}  // namespace

// Blank lines, comments and echo lines leave the exit code alone, so a text that runs no program
// returns 0.
int RunBatch(const std::string& text, std::ostream& out) {
    std::istringstream lines(text);
    std::string line;
    bool echo = true;
    int exitCode = 0;
    while (std::getline(lines, line)) {
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ' || line.back() == '\t')) line.pop_back();
        std::size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos) continue;
        line.erase(0, first);
        bool quiet = line[0] == '@';
        if (quiet) line.erase(0, 1);
        if (line.empty()) continue;
        // The echo comes before the line is acted on, so "echo off" is itself shown unless it
        // starts with "@".
        if (echo && !quiet) out << fs::current_path().string() << ">" << line << "\n";

        // The lowered copy serves only for recognising the line; text and arguments are taken from
        // the original with their letter case.
        std::string lower = LowerCase(line);
        if (StartsWithWord(lower, "rem") || lower.rfind("::", 0) == 0) continue;
        if (lower == "echo off" || lower == "echo on") {
            echo = lower == "echo on";
        } else if (lower == "echo") {
            out << (echo ? "ECHO is on." : "ECHO is off.") << "\n";
        } else if (lower.rfind("echo.", 0) == 0) {
            out << line.substr(5) << "\n";
        } else if (StartsWithWord(lower, "echo")) {
            // Five characters cover "echo" and one blank, so further blanks stay in the text. A
            // bare "echo" was handled above, which guarantees that the fifth character exists.
            out << line.substr(5) << "\n";
        } else {
            Command command = ParseCommand(line);
            if (command.words.empty()) continue;
            // The program writes to its standard output directly, past the buffer of out. Without
            // the flush, earlier echo text could appear after the program's output.
            out.flush();
            exitCode = RunProgram(command);
        }
    }
    out.flush();
    return exitCode;
}

std::intptr_t ShellExecuteA(const char* operation, const char* file, const char*, const char*, int) {
    if (!file || (operation && LowerCase(operation) != "open")) return SE_ERR_NOASSOC;
    std::string ext = LowerCase(fs::path(file).extension().string());
    if (ext != ".bat" && ext != ".cmd") return SE_ERR_NOASSOC;
    std::ifstream in(file, std::ios::binary);
    if (!in) return errno == EACCES ? SE_ERR_ACCESSDENIED : SE_ERR_FNF;
    std::ostringstream text;
    // The whole text is read before the thread starts, so the batch does not depend on the file
    // staying in place or unchanged.
    text << in.rdbuf();
    Batches().Start(text.str());
    return 42;
}

void WaitForBatches() { Batches().WaitAll(); }

}  // namespace vek
