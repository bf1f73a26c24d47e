// A Samba server of the test's own: smbd in the foreground on 127.0.0.1:445 with a configuration, state folders
// and a share folder under /tmp, the share "share" open to one user (no guest access). A server made with
// guests also has the share "guest", which unknown users reach as the guest account (the share's user) and may
// write to.
//
// A UNC path names no port, so the test process first moves into a network namespace of its own
// (EnterPrivateNetwork, root only): there 445 is free, and the service and smbd that it starts live there too.
// smbd is started as the leader of a session of its own, since it signals its whole process group when it stops.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/WaitUntil.h"

namespace vektest {

class SambaServer {
public:
    static constexpr const char* User = "nobody";  // smbpasswd needs a Unix user; this one exists everywhere
    static constexpr const char* Password = "Vek-Secret 1";

    // Whether the test can run a server here: root, and a network namespace of its own made.
    static bool EnterPrivateNetwork() {
        static const bool entered = [] {
            if (geteuid() != 0 || unshare(CLONE_NEWNET) != 0) return false;
            int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            ifreq request{};
            std::snprintf(request.ifr_name, IFNAMSIZ, "lo");
            bool up = s >= 0 && ioctl(s, SIOCGIFFLAGS, &request) == 0;
            request.ifr_flags |= IFF_UP | IFF_RUNNING;
            up = up && ioctl(s, SIOCSIFFLAGS, &request) == 0;
            if (s >= 0) close(s);
            return up;
        }();
        return entered;
    }

    explicit SambaServer(bool guests = false) : guests_(guests) {
        namespace fs = std::filesystem;
        char pattern[] = "/tmp/vek-smb-XXXXXX";
        if (!mkdtemp(pattern)) throw std::runtime_error("mkdtemp");
        root_ = pattern;
        // smbd serves the share as the user: every folder above it must be traversable.
        fs::permissions(root_, fs::perms::owner_all | fs::perms::group_exec | fs::perms::others_exec |
                                   fs::perms::group_read | fs::perms::others_read);
        for (const char* dir : {"private", "lock", "state", "cache", "pid", "share", "guest"})
            fs::create_directories(root_ / dir);
        const passwd* user = getpwnam(User);
        for (const fs::path& dir : {ShareDir(), GuestDir()})
            if (!user || chown(dir.c_str(), user->pw_uid, user->pw_gid) != 0)
                throw std::runtime_error("cannot give the share folders to the share's user");
        WriteConfig();
        const std::string input = std::string(Password) + "\n" + Password + "\n";
        const std::string command = "printf '%s' '" + input + "' | smbpasswd -c '" + Config().string() +
                                    "' -s -a " + User + " >'" + (root_ / "smbpasswd.out").string() + "' 2>&1";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("smbpasswd failed");
    }

    ~SambaServer() {
        Stop();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }

    SambaServer(const SambaServer&) = delete;
    SambaServer& operator=(const SambaServer&) = delete;

    std::filesystem::path ShareDir() const { return root_ / "share"; }
    std::filesystem::path GuestDir() const { return root_ / "guest"; }
    std::filesystem::path Root() const { return root_; }
    // "\\127.0.0.1\share" followed by "\" and the rest when there is one.
    static std::string Unc(const std::string& rest = "") {
        return std::string("\\\\127.0.0.1\\share") + (rest.empty() ? "" : "\\" + rest);
    }

    void Start() {
        const std::string config = Config().string();
        std::vector<std::string> argv = {"/usr/sbin/smbd", "--foreground", "--no-process-group", "--debug-stdout",
                                         "-s", config};
        const std::string log = (root_ / "smbd.out").string();
        ChildOptions options;
        options.stdoutFile = log;
        options.stderrToStdout = true;
        options.appendOutput = true;
        options.ownSession = true;
        smbd_.Start(argv, options);
        if (!WaitUntil([&] { return Listening() || !smbd_.Running(); }, std::chrono::seconds(30)) || !Listening()) {
            smbd_.Kill();
            throw std::runtime_error("smbd did not start; see " + log);
        }
    }

    // Stops smbd and every process of its session (the forked connection servers included).
    void Stop() {
        if (!smbd_.Running()) return;
        smbd_.Kill();
        // The connection servers of the group end with it; wait until nothing listens any more.
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (Listening() && std::chrono::steady_clock::now() < end)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    bool Running() { return smbd_.Running(); }
    // Stops or resumes every process of the server: a server that answers nothing any more.
    void Freeze(bool frozen) {
        smbd_.Send(frozen ? SIGSTOP : SIGCONT);
    }

private:
    std::filesystem::path Config() const { return root_ / "smb.conf"; }

    void WriteConfig() const {
        const std::string r = root_.string();
        std::string text = "[global]\n"
                           "server role = standalone server\n"
                           "workgroup = VEKTEST\n"
                           "disable netbios = yes\n"
                           "smb ports = 445\n"
                           "interfaces = lo\n"
                           "bind interfaces only = yes\n"
                           "map to guest = " + std::string(guests_ ? "bad user" : "never") + "\n" +
                           "guest account = " + User + "\n" +
                           "load printers = no\n"
                           "printing = bsd\n"
                           "printcap name = /dev/null\n"
                           "disable spoolss = yes\n";
        text += "private dir = " + r + "/private\n";
        text += "lock directory = " + r + "/lock\n";
        text += "state directory = " + r + "/state\n";
        text += "cache directory = " + r + "/cache\n";
        text += "pid directory = " + r + "/pid\n";
        text += "ncalrpc dir = " + r + "/lock/ncalrpc\n";
        text += "passdb backend = tdbsam:" + r + "/private/passdb.tdb\n";
        text += "log file = " + r + "/log.%m\n";
        text += "[share]\npath = " + ShareDir().string() + "\nread only = no\nguest ok = no\n";
        text += std::string("valid users = ") + User + "\n";
        if (guests_) text += "[guest]\npath = " + GuestDir().string() + "\nread only = no\nguest ok = yes\n";
        std::FILE* f = std::fopen(Config().c_str(), "w");
        if (!f) throw std::runtime_error("cannot write smb.conf");
        std::fputs(text.c_str(), f);
        std::fclose(f);
    }

    static bool Listening() {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(445);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bool ok = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(s);
        return ok;
    }

    bool guests_;
    std::filesystem::path root_;
    ChildProcess smbd_;
};

}  // namespace vektest
