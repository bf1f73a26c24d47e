// Access as another account: the new-credentials logon and the impersonation of the calling thread.
//
// The new-credentials logon (type 9) checks nothing and keeps local access as it is: the account's credentials
// are only kept for network paths, which the thread presents while it impersonates the token. Every other
// logon type is refused. A failing call leaves the system's text for its reason in LastLogonErrorText().
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace vek {

inline constexpr std::uint32_t LOGON32_LOGON_NEW_CREDENTIALS = 9;
inline constexpr std::uint32_t LOGON32_PROVIDER_DEFAULT = 0;

struct TLogonCredentials {
    std::string UserName;
    std::string Domain;
    std::string Password;
};

// A logon token; null is no token.
using THandle = std::shared_ptr<const TLogonCredentials>;

bool LogonUserA(const std::string& userName, const std::string& domain, const std::string& password,
                std::uint32_t logonType, std::uint32_t logonProvider, THandle& token);
// The calling thread presents the token's credentials for network paths until RevertToSelf.
bool ImpersonateLoggedOnUser(const THandle& token);
bool RevertToSelf();
bool CloseHandle(THandle& token);
// The credentials the calling thread presents; null while it runs as itself.
THandle ImpersonatedCredentials();

// The reason of the calling thread's last failing call of this file.
std::string LastLogonErrorText();

}  // namespace vek
