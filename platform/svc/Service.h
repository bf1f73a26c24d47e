// The service application: runs the service modules in the foreground or under systemd (Type=simple).
//
// Run() with "INSTALL" or "UNINSTALL" (optionally "SILENT"; "/" or "-" in front are accepted) writes or removes
// the unit file of every service module and returns; any other argument prints the usage text and returns 2. Otherwise each service gets a thread of its own, its start
// request arrives at once (OnStart, then OnExecute in that thread), and the main thread runs Loop::Main().
// SIGTERM and SIGINT are the stop request: a control thread standing for the service control manager hands
// SERVICE_CONTROL_STOP to the service's control handler, which queues it for the service thread. When every
// service thread has ended, the main loop ends and the modules are freed in reverse order of creation.
// A second stop signal while the first is still being served ends the process at once.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/text/Exception.h"

namespace vek {

// True once a stop signal has arrived. Long work of the main thread (waits, pauses, the task loop) looks at it and
// returns at its next safe point, so that the service ends soon after the signal whatever it was doing.
bool StopRequested();
void RequestStop();
// Sleeps for the milliseconds, or until a stop is requested; false when a stop was requested.
bool SleepUnlessStopped(unsigned milliseconds);
// Raised by work that a stop request broke off; what it had not finished is not recorded as done.
class EStopRequested : public Exception {
public:
    EStopRequested() : Exception("The service is stopping") {}
};

// Control codes with the values of the service control manager.
constexpr std::uint32_t SERVICE_CONTROL_STOP = 1;
constexpr std::uint32_t SERVICE_CONTROL_PAUSE = 2;
constexpr std::uint32_t SERVICE_CONTROL_CONTINUE = 3;
constexpr std::uint32_t SERVICE_CONTROL_INTERROGATE = 4;
constexpr std::uint32_t SERVICE_CONTROL_SHUTDOWN = 5;

using TServiceController = void (*)(std::uint32_t CtrlCode);

enum class TCurrentStatus { Stopped, StartPending, Running, Paused };

class TService;

// The thread a service runs in. It serves the control requests that the control handler queues.
class TServiceThread {
public:
    explicit TServiceThread(TService& service);
    ~TServiceThread();
    TServiceThread(const TServiceThread&) = delete;
    TServiceThread& operator=(const TServiceThread&) = delete;

    // Handles every queued request; with waitForMessage it first waits until there is one.
    void ProcessRequests(bool waitForMessage);
    bool Terminated() const { return terminated_; }
    void Terminate();
    // The thread's id in the system; 0 before it runs.
    std::uint64_t Handle() const { return handle_; }

    void Queue(std::uint32_t code);
    void Start(std::function<void()> onEnd);
    void Join();

private:
    void Execute();
    void Serve(std::uint32_t code);

    TService& service_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::uint32_t> requests_;
    std::atomic<bool> terminated_{false};
    std::atomic<std::uint64_t> handle_{0};
    std::function<void()> onEnd_;
    std::thread thread_;
};

// A service module. The derived class binds its handlers to the events and yields its control handler, a
// plain routine that passes the control code to Controller of its one instance.
class TService {
public:
    using TServiceEvent = std::function<void(TService* sender)>;
    // The Boolean starts true; a handler that sets it false refuses the request.
    using TAcceptEvent = std::function<void(TService* sender, bool& accepted)>;

    explicit TService(std::string name);
    virtual ~TService();
    TService(const TService&) = delete;
    TService& operator=(const TService&) = delete;

    std::string Name;
    std::string DisplayName;
    bool Interactive = false;
    bool AllowStop = true;
    bool AllowPause = true;

    TAcceptEvent OnStart;
    TServiceEvent OnExecute;  // unset: serve requests until told to stop
    TAcceptEvent OnStop;
    TAcceptEvent OnPause;
    TAcceptEvent OnContinue;
    TServiceEvent OnShutdown;
    TServiceEvent AfterInstall;

    virtual TServiceController GetControlHandler() = 0;

    // The framework's request handling: queues the control code for the service thread.
    void Controller(std::uint32_t code);
    TServiceThread& ServiceThread() { return thread_; }
    TCurrentStatus Status() const { return status_; }
    bool Terminated() const { return thread_.Terminated(); }

private:
    friend class TServiceThread;
    TServiceThread thread_;
    std::atomic<TCurrentStatus> status_{TCurrentStatus::Stopped};
};

// What the command line asks for. The switches may carry "/" or "-" in front and are read in any letter case;
// any other argument (also "-h" and "--help") is unknown, and such a command line starts nothing.
struct TCommandLine {
    bool Install = false;
    bool Uninstall = false;
    bool Silent = false;
    bool Help = false;      // "-h" or "--help"
    std::string Unknown;    // the first argument that is no switch
    bool Valid() const { return !Help && Unknown.empty(); }
};
TCommandLine ParseCommandLine(int argc, char** argv);
std::string UsageText(const std::string& program);

class TServiceApplication {
public:
    TServiceApplication() = default;
    ~TServiceApplication();
    TServiceApplication(const TServiceApplication&) = delete;
    TServiceApplication& operator=(const TServiceApplication&) = delete;

    std::string Title;

    // Prepares the process before the modules are made: a peer that closes its socket (FTP, window messages,
    // SMB) gives the writer EPIPE instead of ending the service. Programs that batches start get the default back.
    void Initialize();

    // Creates a module that the application owns and frees after Run, in reverse order of creation, setting
    // the reference back to null.
    template <class T, class... Args>
    void CreateForm(T*& reference, Args&&... args) {
        reference = new T(std::forward<Args>(args)...);
        T** ref = &reference;
        modules_.push_back([ref] {
            delete *ref;
            *ref = nullptr;
        });
        if constexpr (std::is_base_of_v<TService, T>) services_.push_back(reference);
    }

    // Installs, uninstalls or runs the services as the command line asks; returns the process's exit code.
    // A command line that is not valid prints the usage text and returns 2.
    int Run(int argc, char** argv);
    // The check that Run begins with, for a program main that wants it before it prepares anything: true when
    // the command line is valid; otherwise the usage text went to stdout (help) or stderr (unknown argument).
    static bool CheckCommandLine(int argc, char** argv);
    static constexpr int UsageExitCode = 2;

private:
    int RegisterServices(bool install, bool silent);
    int RunServices();
    void FreeModules();

    std::vector<std::function<void()>> modules_;
    std::vector<TService*> services_;
};

// The one application object.
TServiceApplication& Application();

// The full native path of the running program (/proc/self/exe).
std::string ProgramFileName();

}  // namespace vek
