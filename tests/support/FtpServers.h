// FTP servers for the tests, each on 127.0.0.1 and a free port, started by the constructor and stopped by the
// destructor:
//   PyFtpdServer       pyftpdlib with one user and a home folder of its own (a real server)
//   ScriptedFtpServer  answers from a script (see ftp/scripted_ftpd.py for the script's words)
//   VsftpdServer       vsftpd in the foreground with a configuration of its own, anonymous users only (needs root)
// Each records every command it receives; Transcript() gives them in order.
// UnixServerScript and UnixListing write the lines of a script that most scripted servers share.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/ChildProcess.h"
#include "tests/support/FreePort.h"
#include "tests/support/TestEnv.h"
#include "tests/support/WaitUntil.h"

namespace ftptest {

inline std::filesystem::path FixtureDir() {
    return std::filesystem::path(VEK_SOURCE_DIR) / "tests" / "support" / "ftp";
}

// A python program that prints "PORT <n>" once it listens.
class ServerProcess {
public:
    explicit ServerProcess(const std::vector<std::string>& args) {
        std::vector<std::string> argv = {"/usr/bin/python3", "-u"};
        argv.insert(argv.end(), args.begin(), args.end());
        vektest::ChildOptions options;
        options.stdoutPipe = true;
        process_.Start(argv, options);
        vektest::WaitUntil([&] { return !process_.Output().empty() || !process_.Running(); },
                           std::chrono::seconds(20), std::chrono::milliseconds(5));
        const auto lines = process_.Output();
        const std::string line = lines.empty() ? std::string() : lines.front().second;
        if (line.rfind("PORT ", 0) != 0) {
            process_.Kill();
            throw std::runtime_error("FTP server did not start: " + line);
        }
        port_ = static_cast<std::uint16_t>(std::stoi(line.substr(5)));
    }
    ~ServerProcess() { Stop(); }
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;

    std::uint16_t Port() const { return port_; }
    void Stop() { process_.Signal(SIGTERM, std::chrono::seconds(1)); }

private:
    vektest::ChildProcess process_;
    std::uint16_t port_ = 0;
};

inline std::vector<std::string> ReadTranscript(const std::filesystem::path& file) {
    std::vector<std::string> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class PyFtpdServer {
public:
    // denied: folders under the root that the user may not enter (made here).
    PyFtpdServer(std::string user = "vek", std::string password = "vek-test-secret",
                 const std::vector<std::string>& denied = {})
        : user_(std::move(user)), password_(std::move(password)) {
        std::filesystem::create_directories(Root());
        std::vector<std::string> args = {(FixtureDir() / "pyftpd_server.py").string(), "--root", Root().string(),
                                         "--user", user_, "--password", password_, "--transcript",
                                         (Folder() / "transcript.txt").string()};
        for (const auto& folder : denied) {
            std::filesystem::create_directories(Root() / folder);
            args.insert(args.end(), {"--deny", folder});
        }
        process_ = std::make_unique<ServerProcess>(args);
    }

    // The user's home folder on the server.
    std::filesystem::path Root() const { return Folder() / "root"; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(process_->Port()); }
    const std::string& User() const { return user_; }
    const std::string& Password() const { return password_; }
    std::vector<std::string> Transcript() const { return ReadTranscript(Folder() / "transcript.txt"); }

    void AddFile(const std::string& relative, const std::string& content) const {
        auto path = Root() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    void AddFolder(const std::string& relative) const { std::filesystem::create_directories(Root() / relative); }

private:
    std::filesystem::path Folder() const { return folder_.path(); }

    vektest::TempDir folder_;
    std::string user_, password_;
    std::unique_ptr<ServerProcess> process_;
};

class ScriptedFtpServer {
public:
    explicit ScriptedFtpServer(const std::string& script) {
        std::ofstream(Folder() / "script.txt", std::ios::binary) << script;
        process_ = std::make_unique<ServerProcess>(std::vector<std::string>{
            (FixtureDir() / "scripted_ftpd.py").string(), (Folder() / "script.txt").string(),
            (Folder() / "transcript.txt").string()});
    }

    std::string Address() const { return "127.0.0.1:" + std::to_string(process_->Port()); }
    std::vector<std::string> Transcript() const { return ReadTranscript(Folder() / "transcript.txt"); }

    // The bytes that "data-bytes N" sends.
    static std::string PatternBytes(std::size_t n) {
        std::string bytes(n, '\0');
        for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<char>((i % (251 * 64)) % 251);
        return bytes;
    }

private:
    std::filesystem::path Folder() const { return folder_.path(); }

    vektest::TempDir folder_;
    std::unique_ptr<ServerProcess> process_;
};

// The script of a server that logs in, enters any folder, names "/in" its current one and answers SYST as a UNIX
// server; the lines given ("VERB ACTIONS") follow for the verbs the test decides on.
inline std::string UnixServerScript(const std::vector<std::string>& lines) {
    std::string script =
        "greet 220 ready\n"
        "USER 331 Password required\n"
        "PASS 230 Logged in\n"
        "SYST 215 UNIX Type: L8\n"
        "CWD 250 OK\n"
        "PWD 257 \"/in\"\n";
    for (const std::string& line : lines) script += line + "\n";
    return script;
}

// The actions of a LIST that sends UNIX lines, one per entry: "d name" for a folder, else a file of that size.
inline std::string UnixListing(const std::vector<std::string>& entries, int fileSize) {
    std::string text = "150 Here | data-text ";
    for (const std::string& entry : entries) {
        const bool folder = entry.rfind("d ", 0) == 0;
        text += folder ? "drwxr-xr-x 2 u g 0 Jan 1 2021 " + entry.substr(2)
                       : "-rw-r--r-- 1 u g " + std::to_string(fileSize) + " Jan 1 2021 " + entry;
        text += "\\r\\n";
    }
    return text + " | data-close | 226 Done";
}

// A port on 127.0.0.1 that nothing listens on.
using vektest::FreePort;

// vsftpd serving Root() to anonymous users, who may delete what its folders let the user "ftp" delete. The root
// itself stays root's (vsftpd refuses a writable one); sessions run as "ftp", so a folder of mode 0700 is locked.
class VsftpdServer {
public:
    VsftpdServer() {
        std::filesystem::create_directories(Root());
        std::filesystem::create_directories(Folder() / "empty");
        std::filesystem::permissions(Folder(), std::filesystem::perms::owner_all |
                                                         std::filesystem::perms::group_read |
                                                         std::filesystem::perms::group_exec |
                                                         std::filesystem::perms::others_read |
                                                         std::filesystem::perms::others_exec);
        port_ = vektest::FreePort();
        const auto conf = Folder() / "vsftpd.conf";
        std::ofstream(conf) << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\nlisten_port=" << port_
                            << "\nbackground=NO\nanonymous_enable=YES\nno_anon_password=YES\nanon_root="
                            << Root().string()
                            << "\nlocal_enable=NO\nwrite_enable=YES\nanon_other_write_enable=YES\n"
                               "port_enable=YES\npasv_enable=NO\nconnect_from_port_20=NO\nseccomp_sandbox=NO\n"
                               "secure_chroot_dir="
                            << (Folder() / "empty").string()
                            << "\nxferlog_enable=YES\nxferlog_std_format=NO\nlog_ftp_protocol=YES\nvsftpd_log_file="
                            << LogPath().string() << "\ndirmessage_enable=NO\n";
        vektest::ChildOptions options;
        options.ownSession = true;
        process_.Start({"/usr/sbin/vsftpd", conf.string()}, options);
        if (!vektest::WaitUntil([&] { return Listening(); }, std::chrono::seconds(10))) {
            Stop();
            throw std::runtime_error("vsftpd did not start");
        }
    }
    ~VsftpdServer() { Stop(); }
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    std::filesystem::path Root() const { return Folder() / "root"; }
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    // The commands of the protocol log, in order.
    std::vector<std::string> Transcript() const {
        std::vector<std::string> commands;
        const std::string mark = "FTP command: Client \"";
        for (const auto& line : ReadTranscript(LogPath())) {
            auto at = line.find(mark);
            if (at == std::string::npos) continue;
            at = line.find("\", \"", at + mark.size());
            if (at == std::string::npos || line.size() < at + 5) continue;
            commands.push_back(line.substr(at + 4, line.size() - at - 5));
        }
        return commands;
    }

    // A file; its missing parents are made as root's folders.
    void AddFile(const std::string& relative, const std::string& content) const {
        auto path = Root() / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
    }
    // The user "ftp" owns it and what it holds, so that the files in it may be deleted.
    void GiveToFtpUser(const std::string& relative) const {
        const std::string command = "chown -R ftp " + QuotedPath(Root() / relative);
        if (std::system(command.c_str()) != 0) throw std::runtime_error(command);
    }

private:
    static std::string QuotedPath(const std::filesystem::path& path) { return "'" + path.string() + "'"; }
    std::filesystem::path LogPath() const { return Folder() / "vsftpd.log"; }
    bool Listening() const {
        int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool up = connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(s);
        return up;
    }
    void Stop() { process_.Signal(SIGTERM, std::chrono::seconds(10)); }
    std::filesystem::path Folder() const { return folder_.path(); }

    vektest::TempDir folder_;
    std::uint16_t port_ = 0;
    vektest::ChildProcess process_;
};

}  // namespace ftptest
