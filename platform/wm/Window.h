// Top-level windows and sent messages between processes, as far as WM_COPYDATA needs them.
//
// A window is a Unix stream socket in the windows folder (VEK_WINDOWS_DIR, else $XDG_RUNTIME_DIR/vek-windows,
// else /tmp/vek-windows), named after its class, its caption and its owner: "<class>#<caption>#<pid>-<n>", with
// "%XX" for characters outside letters, digits, blank, ".", "_" and "-". The folder is made with mode 0700; one that
// is not a folder of the process's user is refused (no window is made or found there). Sending connects, writes
// one frame and waits for the receiver's answer, at most SendMessageTimeout, so a hung receiver costs the sender
// no more.
//
// Frame: magic "VEKW", message, dwData, cbData (32-bit each), wParam, lParam (64-bit each), then cbData bytes
// for WM_COPYDATA; the answer is the 64-bit result. All in host byte order: both ends run on one machine.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "platform/loop/Loop.h"

namespace vek {

using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

constexpr UINT WM_COPYDATA = 0x004A;

struct COPYDATASTRUCT {
    DWORD dwData = 0;
    DWORD cbData = 0;  // bytes at lpData
    const void* lpData = nullptr;
};

constexpr std::chrono::milliseconds SendMessageTimeout{500};
// Larger WM_COPYDATA blocks are refused by the receiver.
constexpr DWORD MaxCopyDataSize = 1 << 20;

// A window found by FindWindowA: the path of its socket; empty when there is none.
class HWND {
public:
    HWND() = default;
    explicit HWND(std::string socketPath) : path_(std::move(socketPath)) {}
    explicit operator bool() const { return !path_.empty(); }
    const std::string& SocketPath() const { return path_; }

private:
    std::string path_;
};

std::string WindowsDir();

// The newest live window of that class (case-insensitive) and caption (any when null).
HWND FindWindowA(const char* lpClassName, const char* lpWindowName);

// Sends a message and waits for the answer. For WM_COPYDATA lParam is the address of a COPYDATASTRUCT whose
// bytes are sent along. Returns the receiver's result, or 0 when nothing was delivered or no answer came.
LRESULT SendMessageA(const HWND& hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);

// A window that receives messages through a loop. For WM_COPYDATA the handler's lParam points to a
// COPYDATASTRUCT that is valid during the call.
class TMessageWindow {
public:
    using THandler = std::function<LRESULT(UINT msg, WPARAM wParam, LPARAM lParam)>;

    // Raises Exception when the socket cannot be made.
    TMessageWindow(const std::string& className, const std::string& caption, THandler handler,
                   Loop& loop = Loop::Main());
    ~TMessageWindow();
    TMessageWindow(const TMessageWindow&) = delete;
    TMessageWindow& operator=(const TMessageWindow&) = delete;

    HWND Handle() const { return HWND(path_); }

private:
    struct Connection;
    void Accept();
    void Read(int id);
    void Close(int id);

    Loop& loop_;
    THandler handler_;
    std::string path_;
    int listenFd_ = -1;
    int listenWatch_ = 0;
    std::map<int, std::shared_ptr<Connection>> connections_;  // by watch id
};

}  // namespace vek
