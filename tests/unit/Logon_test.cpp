/*
 * Checks that a new-credentials logon gives a token whose user and domain can be read only while
 * the thread impersonates it, and that another logon type is refused and leaves an error text.
 */
#include "platform/svc/Logon.h"

#include <gtest/gtest.h>

namespace {

TEST(Logon, NewCredentialsLogonKeepsTheCredentialsForTheImpersonatingThread) {
    vek::THandle token;
    ASSERT_TRUE(vek::LogonUserA("backup", "OFFICE", "secret", vek::LOGON32_LOGON_NEW_CREDENTIALS,
                                vek::LOGON32_PROVIDER_DEFAULT, token));
    ASSERT_TRUE(token);
    EXPECT_FALSE(vek::ImpersonatedCredentials());
    ASSERT_TRUE(vek::ImpersonateLoggedOnUser(token));
    ASSERT_TRUE(vek::ImpersonatedCredentials());
    EXPECT_EQ(vek::ImpersonatedCredentials()->UserName, "backup");
    EXPECT_EQ(vek::ImpersonatedCredentials()->Domain, "OFFICE");
    EXPECT_TRUE(vek::RevertToSelf());
    EXPECT_FALSE(vek::ImpersonatedCredentials());
    // Closing also empties the caller's handle, which the next check relies on.
    EXPECT_TRUE(vek::CloseHandle(token));
    EXPECT_FALSE(token);
}

TEST(Logon, OtherLogonTypesAreRefusedWithAReason) {
    vek::THandle token;
    EXPECT_FALSE(vek::LogonUserA("backup", "", "", 2, vek::LOGON32_PROVIDER_DEFAULT, token));
    EXPECT_FALSE(token);
    EXPECT_FALSE(vek::LastLogonErrorText().empty());
    // The refused logon left the token empty, and impersonating an empty token fails.
    EXPECT_FALSE(vek::ImpersonateLoggedOnUser(token));
}

}  // namespace
