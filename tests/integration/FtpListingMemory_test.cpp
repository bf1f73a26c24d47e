// A listing at the limit, of short entries, from the scripted server: the client that takes it, in a process of
// its own, grows by no more than the listing's bytes and a fixed margin.
#include <gtest/gtest.h>

#include <sstream>

#include "ftp/FtpLimits.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServers.h"
#include "tests/support/ServiceLogFolder.h"

using namespace std::chrono_literals;

TEST(FtpListingMemory, AListingAtTheLimitCostsItsBytesAndAFixedMargin) {
    // 64 bytes: the listing holds a whole number of lines.
    const std::string line = "-rw-r--r-- 1 ftp ftp 1234 Jan  1  2021 report-2021-01-0001.csv\r\n";
    ASSERT_EQ(FtpLimits::MaxListingBytes % line.size(), 0u);
    const std::size_t lines = FtpLimits::MaxListingBytes / line.size();
    ftptest::ScriptedFtpServer server("greet 220 ready\n"
                                      "USER 331 Password required\n"
                                      "PASS 230 Logged in\n"
                                      "SYST 215 UNIX Type: L8\n"
                                      "CWD 250 OK\n"
                                      "PWD 257 \"/\"\n"
                                      "LIST 150 Here | data-repeat " +
                                      std::to_string(lines) + " " + line.substr(0, line.size() - 2) +
                                      "\\r\\n | data-close | 226 Done\n");
    ServiceLogFolder drive;
    vektest::ChildOptions options;
    options.stdoutPipe = true;
    vektest::ChildProcess child;
    child.Start({VEK_LISTING_PEAK, server.Address()}, options);
    ASSERT_EQ(child.Wait(600s), 0);
    const auto output = child.Output();
    ASSERT_FALSE(output.empty());
    std::istringstream in(output.front().second);
    std::string word;
    long entries = 0, files = 0, grewKiB = 0;
    in >> word >> entries >> word >> files >> word >> grewKiB;
    EXPECT_EQ(entries, static_cast<long>(lines));
    EXPECT_EQ(files, static_cast<long>(lines));
    const long limitKiB = static_cast<long>(FtpLimits::MaxListingBytes / 1024);
    EXPECT_LE(grewKiB, limitKiB + 64 * 1024) << "grew by " << grewKiB / 1024 << " MiB";
    std::printf("grew by %ld MiB for a listing of %ld MiB\n", grewKiB / 1024, limitKiB / 1024);
}
