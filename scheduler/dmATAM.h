// The status notifier: tells a watching desktop program, by WM_COPYDATA every AutoSend beat, whether a scheduler
// tick is running ("WORKING") or not ("OK").
#pragma once

#include <string>

#include "platform/loop/Loop.h"
#include "platform/wm/Window.h"

class TAppToAppMsg {
public:
    TAppToAppMsg();

    vek::TTimer AutoSend;  // disabled, 1000 ms

    // Stored by reference: the caller passes texts that live as long as the program.
    const char* TargetClass = nullptr;
    const char* TargetCaption = nullptr;  // none: any caption
    vek::WPARAM SenderParam = 0;
    std::string AutoText;

    void SetParams(const char* ClassName, const char* WindowName, bool Enabled, unsigned Interval,
                   const std::string& Text, vek::WPARAM WParam);
    // Sends the text with its zero byte now.
    void SendString(const std::string& Text);
    // Looks the target window up anew and sends it the block; nothing is delivered when there is none.
    vek::LRESULT SendData(const vek::COPYDATASTRUCT& Data);
    void AutoSendTimer();
};

extern TAppToAppMsg* AppToAppMsg;
// The block that SendString fills.
extern vek::COPYDATASTRUCT CopyData;
