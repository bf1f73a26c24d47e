#include "scheduler/dmATAM.h"

TAppToAppMsg* AppToAppMsg = nullptr;
vek::COPYDATASTRUCT CopyData;

TAppToAppMsg::TAppToAppMsg() {
    AutoSend.SetEnabled(false);
    AutoSend.SetInterval(1000);
    AutoSend.OnTimer = [this] { AutoSendTimer(); };
}

void TAppToAppMsg::SetParams(const char* ClassName, const char* WindowName, bool Enabled, unsigned Interval,
                             const std::string& Text, vek::WPARAM WParam) {
    TargetClass = ClassName;
    TargetCaption = WindowName;
    AutoSend.SetEnabled(Enabled);
    AutoSend.SetInterval(Interval);
    AutoText = Text;
    SenderParam = WParam;
}

void TAppToAppMsg::AutoSendTimer() { SendString(AutoText); }

void TAppToAppMsg::SendString(const std::string& Text) {
    CopyData.dwData = 1;
    CopyData.cbData = static_cast<vek::DWORD>(Text.size() + 1);
    CopyData.lpData = Text.c_str();
    SendData(CopyData);
}

vek::LRESULT TAppToAppMsg::SendData(const vek::COPYDATASTRUCT& Data) {
    vek::COPYDATASTRUCT copy = Data;
    vek::HWND window = vek::FindWindowA(TargetClass, TargetCaption);
    if (!window) return 0;
    return vek::SendMessageA(window, vek::WM_COPYDATA, SenderParam, reinterpret_cast<vek::LPARAM>(&copy));
}
