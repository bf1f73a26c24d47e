#include "platform/fs/FileErrors.h"

#include <cstring>

namespace vek {

namespace {

thread_local int lastError = 0;
thread_local std::string lastErrorText;  // when the errno text alone would not say enough (shares)

}  // namespace

std::string LastFileErrorText() {
    if (!lastErrorText.empty()) return lastErrorText;
    return lastError ? std::strerror(lastError) : std::string();
}

bool LastFileErrorIs(int code) { return lastError == code; }

bool detail::FailWithText(int code, const std::string& text) {
    lastError = code;
    lastErrorText = text;
    return false;
}

detail::FileError detail::LastFileError() { return {lastError, LastFileErrorText()}; }

}  // namespace vek
