#include "platform/svc/Service.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/fs/Files.h"

using namespace std::chrono_literals;

namespace {

class TestService : public vek::TService {
public:
    TestService() : TService("TestService") { Instance = this; }
    ~TestService() override { Instance = nullptr; }
    vek::TServiceController GetControlHandler() override { return &Handler; }
    // A plain function pointer carries no object, so the handler finds the service through
    // Instance; this allows one live TestService at a time.
    static void Handler(std::uint32_t code) { Instance->Controller(code); }
    static TestService* Instance;
};
TestService* TestService::Instance = nullptr;

bool WaitFor(const std::function<bool()>& condition) {
    // 400 rounds of 5 ms give a condition at least two seconds before the final check decides.
    for (int i = 0; i < 400 && !condition(); ++i) std::this_thread::sleep_for(5ms);
    return condition();
}

TEST(Service, StartRunsInTheServiceThreadAndStopEndsIt) {
    TestService service;
    std::atomic<std::uint64_t> startThread{0};
    std::atomic<bool> ended{false};
    service.OnStart = [&](vek::TService* s, bool&) { startThread = s->ServiceThread().Handle(); };
    service.ServiceThread().Start([&] { ended = true; });
    ASSERT_TRUE(WaitFor([&] { return service.Status() == vek::TCurrentStatus::Running; }));
    EXPECT_NE(startThread.load(), 0u);
    EXPECT_NE(startThread.load(), static_cast<std::uint64_t>(gettid()));

    service.GetControlHandler()(vek::SERVICE_CONTROL_INTERROGATE);
    service.GetControlHandler()(vek::SERVICE_CONTROL_STOP);
    EXPECT_TRUE(WaitFor([&] { return ended.load(); }));
    service.ServiceThread().Join();
    EXPECT_EQ(service.Status(), vek::TCurrentStatus::Stopped);
}

TEST(Service, PauseSuspendsOnlyTheRequestLoopAndContinueResumes) {
    TestService service;
    // A plain int is enough, as the test reads it after Join.
    int pauses = 0;
    service.OnPause = [&](vek::TService*, bool&) { ++pauses; };
    service.OnExecute = [](vek::TService* s) {
        while (!s->Terminated()) s->ServiceThread().ProcessRequests(true);
    };
    service.ServiceThread().Start(nullptr);
    ASSERT_TRUE(WaitFor([&] { return service.Status() == vek::TCurrentStatus::Running; }));
    service.Controller(vek::SERVICE_CONTROL_PAUSE);
    EXPECT_TRUE(WaitFor([&] { return service.Status() == vek::TCurrentStatus::Paused; }));
    service.Controller(vek::SERVICE_CONTROL_CONTINUE);
    EXPECT_TRUE(WaitFor([&] { return service.Status() == vek::TCurrentStatus::Running; }));
    service.Controller(vek::SERVICE_CONTROL_STOP);
    service.ServiceThread().Join();
    EXPECT_EQ(pauses, 1);
}

TEST(Service, AStopHandlerCanRefuse) {
    TestService service;
    std::atomic<int> stops{0};
    // The first call makes stops 1 and answers false, a refusal; the second makes it 2 and agrees.
    service.OnStop = [&](vek::TService*, bool& stopped) { stopped = ++stops > 1; };
    service.ServiceThread().Start(nullptr);
    service.Controller(vek::SERVICE_CONTROL_STOP);
    ASSERT_TRUE(WaitFor([&] { return stops == 1; }));
    // The counter rises before the handler's answer is acted on, so the pause gives a wrongly
    // accepted stop time to show.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(service.Status(), vek::TCurrentStatus::Running);
    service.Controller(vek::SERVICE_CONTROL_STOP);
    service.ServiceThread().Join();
    EXPECT_EQ(stops, 2);
}

TEST(ServiceApplication, ProgramFileNameIsTheRunningExecutable) {
    const std::string exe = vek::ProgramFileName();
    ASSERT_FALSE(exe.empty());
    EXPECT_EQ(exe[0], '/');
    EXPECT_TRUE(vek::FileExists(exe));
}

}  // namespace
