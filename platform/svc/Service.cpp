#include "platform/svc/Service.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <iostream>

#include "platform/loop/Loop.h"
#include "platform/svc/UnitFile.h"
#include "platform/text/Exception.h"

namespace vek {

// --- TServiceThread ---

TServiceThread::TServiceThread(TService& service) : service_(service) {}

// Terminate comes first because a thread waiting for requests would otherwise never wake, and Join
// would block.
TServiceThread::~TServiceThread() {
    Terminate();
    Join();
}

void TServiceThread::Queue(std::uint32_t code) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(code);
    }
    wake_.notify_all();
}

// The flag is atomic but is still set under the lock: a waiter that has just tested its condition
// and not yet gone to sleep would otherwise miss the notification.
void TServiceThread::Terminate() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        terminated_ = true;
    }
    wake_.notify_all();
}

void TServiceThread::ProcessRequests(bool waitForMessage) {
    std::deque<std::uint32_t> pending;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (waitForMessage) wake_.wait(lock, [&] { return !requests_.empty() || terminated_; });
        // The queue is emptied in one swap and served without the lock, so a handler may queue
        // further codes; they wait for the next call. Codes already taken are all served even if
        // one of them terminates the thread.
        pending.swap(requests_);
    }
    for (auto code : pending) Serve(code);
}

// Runs in whichever thread calls ProcessRequests. An event without a handler counts as accepted,
// because the flag starts true. A refused stop or pause changes neither the status nor the
// terminated flag.
void TServiceThread::Serve(std::uint32_t code) {
    bool accepted = true;
    switch (code) {
        case SERVICE_CONTROL_STOP:
            if (!service_.AllowStop) return;
            if (service_.OnStop) service_.OnStop(&service_, accepted);
            if (accepted) Terminate();
            break;
        // Shutdown has no accepted flag and does not look at AllowStop, so it terminates the
        // thread in every case where the handler returns.
        case SERVICE_CONTROL_SHUTDOWN:
            if (service_.OnShutdown) service_.OnShutdown(&service_);
            Terminate();
            break;
        case SERVICE_CONTROL_PAUSE:
            if (!service_.AllowPause) return;
            if (service_.OnPause) service_.OnPause(&service_, accepted);
            if (accepted) service_.status_ = TCurrentStatus::Paused;
            break;
        case SERVICE_CONTROL_CONTINUE:
            // Continue has an effect only on a paused service; in other states the handler is not
            // called.
            if (service_.status_ != TCurrentStatus::Paused) return;
            if (service_.OnContinue) service_.OnContinue(&service_, accepted);
            if (accepted) service_.status_ = TCurrentStatus::Running;
            break;
        default:  // interrogate and codes of other services: nothing to do
            break;
    }
}

void TServiceThread::Start(std::function<void()> onEnd) {
    // Stored before the thread is created, so Execute can read it without a lock.
    onEnd_ = std::move(onEnd);
    thread_ = std::thread([this] { Execute(); });
}

void TServiceThread::Join() {
    if (thread_.joinable()) thread_.join();
}

// The whole life of a service thread. A start that is refused or throws skips the work but still
// reaches the lines at the end, so onEnd_ is called and the count in RunServices stays right.
void TServiceThread::Execute() {
    handle_ = static_cast<std::uint64_t>(gettid());
    service_.status_ = TCurrentStatus::StartPending;
    try {
        bool started = true;
        if (service_.OnStart) service_.OnStart(&service_, started);
        if (started) {
            service_.status_ = TCurrentStatus::Running;
            // OnExecute replaces the request loop. Such a handler has to call ProcessRequests
            // itself, or queued codes, the stop among them, are not served.
            if (service_.OnExecute) {
                service_.OnExecute(&service_);
            } else {
                while (!Terminated()) ProcessRequests(true);
            }
        }
    } catch (const std::exception& e) {
        // An exception that left the thread function would end the whole process; here it ends
        // only this service.
        std::cerr << service_.Name << ": " << e.what() << std::endl;
    }
    service_.status_ = TCurrentStatus::Stopped;
    terminated_ = true;
    // Called last, after status and flag are final, because it may set off the end of the main
    // loop.
    if (onEnd_) onEnd_();
}

// --- TService ---

TService::TService(std::string name) : Name(std::move(name)), DisplayName(Name), thread_(*this) {}

TService::~TService() = default;

void TService::Controller(std::uint32_t code) { thread_.Queue(code); }

// --- TServiceApplication ---

namespace {

// The name must be given in upper case. One leading "/" or "-" is dropped, so "/install" and
// "-Install" match INSTALL while "--install" does not.
bool IsSwitch(const std::string& arg, const char* name) {
    std::string word = arg;
    if (!word.empty() && (word[0] == '/' || word[0] == '-')) word.erase(0, 1);
    if (word.size() != std::char_traits<char>::length(name)) return false;
    for (std::size_t i = 0; i < word.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(word[i])) != name[i]) return false;
    }
    return true;
}

// Stands for the service control manager: turns the stop signals into stop requests for every service.
class ControlThread {
public:
    // Must be built before the service threads start, since they get the blocked mask by
    // inheritance. The descriptor for quitting gives the destructor a way to wake the watching
    // thread.
    explicit ControlThread(const std::vector<TService*>& services) : services_(services) {
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGTERM);
        sigaddset(&stopSignals, SIGINT);
        // Blocked in the main thread before any other thread exists, so every later thread inherits it and
        // the signals only reach the signal descriptor.
        pthread_sigmask(SIG_BLOCK, &stopSignals, &previousMask_);
        signalFd_ = signalfd(-1, &stopSignals, SFD_CLOEXEC);
        quitFd_ = eventfd(0, EFD_CLOEXEC);
        if (signalFd_ < 0 || quitFd_ < 0) throw Exception("Cannot watch the stop signals.");
        thread_ = std::thread([this] { Watch(); });
    }

    ~ControlThread() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = write(quitFd_, &one, sizeof one);
        // The thread polls both descriptors, so they are closed only after it has ended. The old
        // signal mask comes back last.
        thread_.join();
        close(signalFd_);
        close(quitFd_);
        pthread_sigmask(SIG_SETMASK, &previousMask_, nullptr);
    }

private:
    void Watch() {
        bool stopSent = false;
        for (;;) {
            pollfd fds[2] = {{signalFd_, POLLIN, 0}, {quitFd_, POLLIN, 0}};
            if (poll(fds, 2, -1) < 0) {
                if (errno == EINTR) continue;
                return;
            }
            // Quitting is looked at first, so a signal that arrives together with it is no longer
            // handed out.
            if (fds[1].revents) return;
            signalfd_siginfo info{};
            if (read(signalFd_, &info, sizeof info) != sizeof info) continue;
            // The second signal ends the process without running destructors or exit handlers, so
            // a service that hangs cannot hold it up. SIGINT (2) gives exit code 130.
            if (stopSent) std::_Exit(128 + static_cast<int>(info.ssi_signo));
            stopSent = true;
            // The flag is raised before the codes are queued, so work that polls StopRequested can
            // break off even while its service thread is too busy to serve requests.
            RequestStop();
            for (auto* service : services_) service->GetControlHandler()(SERVICE_CONTROL_STOP);
        }
    }

    std::vector<TService*> services_;
    sigset_t previousMask_{};
    int signalFd_ = -1;
    int quitFd_ = -1;
    std::thread thread_;
};

}  // namespace

namespace {
std::atomic<bool> stopRequested{false};
}  // namespace

bool StopRequested() { return stopRequested.load(); }
void RequestStop() { stopRequested = true; }

// Sleeps in slices of at most 20 ms and looks at the flag between them: 50 ms becomes about 20, 20
// and 10. A stop is thus noticed within roughly one slice. If a stop was requested earlier, it
// returns false without sleeping, even for 0 ms.
bool SleepUnlessStopped(unsigned milliseconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    while (!StopRequested()) {
        const auto left = end - std::chrono::steady_clock::now();
        if (left <= std::chrono::steady_clock::duration::zero()) return true;
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(left, std::chrono::milliseconds(20)));
    }
    return false;
}

TServiceApplication::~TServiceApplication() { FreeModules(); }

void TServiceApplication::Initialize() { ::signal(SIGPIPE, SIG_IGN); }

// Each entry leaves the list before it runs, so a repeated call frees nothing twice; Run calls
// this and the destructor does so again. The service pointers do not own their objects and are
// dropped once those are gone.
void TServiceApplication::FreeModules() {
    while (!modules_.empty()) {
        auto free = std::move(modules_.back());
        modules_.pop_back();
        free();
    }
    services_.clear();
}

TCommandLine ParseCommandLine(int argc, char** argv) {
    TCommandLine line;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (IsSwitch(arg, "INSTALL")) {
            line.Install = true;
        } else if (IsSwitch(arg, "UNINSTALL")) {
            line.Uninstall = true;
        } else if (IsSwitch(arg, "SILENT")) {
            line.Silent = true;
        } else if (arg == "-h" || arg == "--help") {
            line.Help = true;
        } else if (line.Unknown.empty()) {
            line.Unknown = arg;
        }
    }
    return line;
}

std::string UsageText(const std::string& program) {
    return "Usage: " + program + " [INSTALL | UNINSTALL] [SILENT]\n"
           "  (no argument)  run the service in the foreground, as systemd runs it; SIGTERM or SIGINT stops it\n"
           "  INSTALL        write the service's unit file into $VEK_UNIT_DIR (default /etc/systemd/system)\n"
           "                 and enable it at boot\n"
           "  UNINSTALL      remove the unit file and its boot link\n"
           "  SILENT         with INSTALL or UNINSTALL: print nothing on success\n"
           "The switches may be written in any letter case, with \"/\" or \"-\" in front.\n"
           "The settings are environment variables (VEK_DRIVE_C, VEK_ALIASES, VEK_DB_PASSWORD_FILE, ...).\n";
}

bool TServiceApplication::CheckCommandLine(int argc, char** argv) {
    const TCommandLine line = ParseCommandLine(argc, argv);
    if (line.Valid()) return true;
    const std::string program = argc > 0 ? std::filesystem::path(argv[0]).filename().string() : "VEKService";
    // Help wins over an unknown argument when both are given, so the usage text then goes to
    // stdout.
    if (line.Help) {
        std::cout << UsageText(program) << std::flush;
    } else {
        std::cerr << program << ": unknown argument \"" << line.Unknown << "\"\n" << UsageText(program) << std::flush;
    }
    return false;
}

int TServiceApplication::Run(int argc, char** argv) {
    if (!CheckCommandLine(argc, argv)) {
        FreeModules();
        return UsageExitCode;
    }
    const TCommandLine line = ParseCommandLine(argc, argv);
    // If both switches are given, INSTALL wins, because only that flag is passed on. SILENT alone
    // does not register anything and runs the services.
    int result = line.Install || line.Uninstall ? RegisterServices(line.Install, line.Silent) : RunServices();
    FreeModules();
    return result;
}

// Stops at the first service that fails and returns 1; units of services handled before it stay as
// they were left. AfterInstall runs only once InstallUnit has returned, and an exception from it
// counts as a failed install too.
int TServiceApplication::RegisterServices(bool install, bool silent) {
    for (auto* service : services_) {
        try {
            if (install) {
                TServiceConfig config;
                config.Name = service->Name;
                config.DisplayName = service->DisplayName;
                config.Command = {ProgramFileName()};
                config.Interactive = service->Interactive;
                config.WorkingDirectory = "/var/lib/" + service->Name;
                config.Environment = ServiceEnvironment();
                InstallUnit(config);
                if (service->AfterInstall) service->AfterInstall(service);
            } else {
                UninstallUnit(service->Name);
            }
        } catch (const std::exception& e) {
            std::cerr << "Service failed on " << (install ? "install" : "uninstall")
                      << " with the following message:\n" << e.what() << std::endl;
            return 1;
        }
    }
    // This goes to stderr even with SILENT, and the exit code stays 0.
    if (install && std::getenv("VEK_DB_PASSWORD") && !std::getenv("VEK_DB_PASSWORD_FILE")) {
        std::cerr << "VEK_DB_PASSWORD is not written into the unit file; give the service the password through "
                     "VEK_DB_PASSWORD_FILE." << std::endl;
    }
    if (!silent) {
        std::cout << (install ? "Service installed successfully" : "Service uninstalled successfully") << "\n"
                  << "Run \"systemctl daemon-reload\" to let systemd know." << std::endl;
    }
    return 0;
}

int TServiceApplication::RunServices() {
    if (services_.empty()) return 0;
    // Lives until the function returns, so the stop signals are watched until every service thread
    // has been joined.
    ControlThread control(services_);
    // The count holds the full number before the first start, so a service that ends at once
    // cannot bring it to zero while others are still to be started: with two services it goes 2,
    // 1, 0. The callbacks share its ownership.
    auto running = std::make_shared<std::atomic<int>>(static_cast<int>(services_.size()));
    for (auto* service : services_) {
        service->ServiceThread().Start([running] {
            // Called in a service thread, so the end of the loop is posted and carried out by the
            // main loop itself.
            if (--*running == 0) Loop::Main().PostFromThread([] { Loop::Main().Terminate(); });
        });
    }
    Loop::Main().Run();
    // The loop can end while the last thread is still returning from its callback; joining here
    // keeps the modules alive until it is out.
    for (auto* service : services_) service->ServiceThread().Join();
    return 0;
}

TServiceApplication& Application() {
    static TServiceApplication application;
    return application;
}

std::string ProgramFileName() {
    char buffer[4096];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return n > 0 ? std::string(buffer, static_cast<size_t>(n)) : std::string();
}

}  // namespace vek
