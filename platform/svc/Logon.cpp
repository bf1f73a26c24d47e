/*
 * Keeps credentials in shared tokens and notes, per thread, which token is being impersonated.
 * LogonUserA makes a token, ImpersonateLoggedOnUser stores it for the calling thread, and
 * ImpersonatedCredentials hands it out until RevertToSelf clears it. Failing calls leave an errno
 * value that LastLogonErrorText turns into words; successful calls do not reset it.
 */
#include "platform/svc/Logon.h"

#include <cerrno>
#include <cstring>

namespace vek {

namespace {
thread_local THandle impersonated;
thread_local int lastError = 0;

bool Fail(int code) {
    lastError = code;
    return false;
}
}  // namespace

bool LogonUserA(const std::string& userName, const std::string& domain, const std::string& password,
                std::uint32_t logonType, std::uint32_t logonProvider, THandle& token) {
    // Cleared first, so a refused logon leaves the caller with a null token.
    token.reset();
    if (logonType != LOGON32_LOGON_NEW_CREDENTIALS || logonProvider != LOGON32_PROVIDER_DEFAULT)
        return Fail(ENOTSUP);
    if (userName.empty()) return Fail(EINVAL);
    token = std::make_shared<const TLogonCredentials>(TLogonCredentials{userName, domain, password});
    return true;
}

bool ImpersonateLoggedOnUser(const THandle& token) {
    if (!token) return Fail(EBADF);
    // This shares ownership, so the credentials outlive a CloseHandle on the caller's token while
    // the thread impersonates.
    impersonated = token;
    return true;
}

bool RevertToSelf() {
    impersonated.reset();
    return true;
}

bool CloseHandle(THandle& token) {
    if (!token) return Fail(EBADF);
    token.reset();
    return true;
}

THandle ImpersonatedCredentials() { return impersonated; }

std::string LastLogonErrorText() {
    char buffer[256];
    // The GNU strerror_r returns its text, which need not be the buffer.
    return strerror_r(lastError, buffer, sizeof buffer);
}

}  // namespace vek
