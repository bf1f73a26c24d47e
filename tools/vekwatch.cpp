// vekwatch: a window of class "TMainForm" that prints every text the service's status notifier sends.
//
//   vekwatch [--caption TEXT] [--hang]
//
// Each WM_COPYDATA text goes to stdout on a line of its own. --hang opens the window and never answers, as a
// hung desktop program would. SIGINT or SIGTERM closes the window.
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <string>

#include "platform/loop/Loop.h"
#include "platform/wm/Window.h"

int main(int argc, char** argv) {
    std::string caption = "VEK Watch";
    bool hang = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--caption" && i + 1 < argc) {
            caption = argv[++i];
        } else if (arg == "--hang") {
            hang = true;
        } else {
            std::cerr << "usage: vekwatch [--caption TEXT] [--hang]\n";
            return 2;
        }
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, nullptr);
    int signalFd = signalfd(-1, &stopSignals, SFD_CLOEXEC);

    auto& loop = vek::Loop::Main();
    try {
        vek::TMessageWindow window("TMainForm", caption, [](vek::UINT msg, vek::WPARAM, vek::LPARAM lParam) {
            if (msg != vek::WM_COPYDATA) return vek::LRESULT(0);
            const auto* data = reinterpret_cast<const vek::COPYDATASTRUCT*>(lParam);
            const char* text = static_cast<const char*>(data->lpData);
            std::cout << std::string(text, strnlen(text, data->cbData)) << std::endl;
            return vek::LRESULT(1);
        });
        std::cerr << "vekwatch: window TMainForm \"" << caption << "\" at " << window.Handle().SocketPath()
                  << std::endl;
        if (hang) {
            int signo = 0;
            sigwait(&stopSignals, &signo);
        } else {
            loop.AddFd(signalFd, POLLIN, [&](short) { loop.Terminate(); });
            loop.Run();
        }
    } catch (const std::exception& e) {
        std::cerr << "vekwatch: " << e.what() << std::endl;
        return 1;
    }
    close(signalFd);
    return 0;
}
