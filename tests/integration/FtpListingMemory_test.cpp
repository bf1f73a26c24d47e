// A listing at the limit, of short entries, from the scripted server: the client that takes it, in a process of
// its own, grows by no more than the listing's bytes and a fixed margin, its folders in the directory tree included.
#include <gtest/gtest.h>

#include <sstream>

#include "ftp/FtpLimits.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/FtpServers.h"
#include "tests/support/ServiceLogFolder.h"

using namespace std::chrono_literals;

TEST(FtpListingMemory, AListingAtTheLimitCostsItsBytesAndAFixedMargin) {
    // A file and a folder of 64 bytes each: the listing holds a whole number of them; each folder is a node of
    // the directory tree too.
    const std::string pair = "-rw-r--r-- 1 ftp ftp 1234 Jan  1  2021 report-2021-01-0001.csv\\r\\n"
                             "drwxr-xr-x 2 ftp ftp 4096 Jan  1  2021 archives-2021-01-000001\\r\\n";
    const std::size_t pairBytes = 128;
    ASSERT_EQ(pair.size(), pairBytes + 4);  // the four escapes' backslashes
    ASSERT_EQ(FtpLimits::MaxListingBytes % pairBytes, 0u);
    const std::size_t pairs = FtpLimits::MaxListingBytes / pairBytes;
    ftptest::ScriptedFtpServer server("greet 220 ready\n"
                                      "USER 331 Password required\n"
                                      "PASS 230 Logged in\n"
                                      "SYST 215 UNIX Type: L8\n"
                                      "CWD 250 OK\n"
                                      "PWD 257 \"/\"\n"
                                      "LIST 150 Here | data-repeat " +
                                      std::to_string(pairs) + " " + pair + " | data-close | 226 Done\n");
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
    long entries = 0, files = 0, folders = 0, grewKiB = 0;
    in >> word >> entries >> word >> files >> word >> folders >> word >> grewKiB;
    EXPECT_EQ(entries, static_cast<long>(2 * pairs));
    EXPECT_EQ(files, static_cast<long>(pairs));
    EXPECT_EQ(folders, static_cast<long>(pairs));
    const long limitKiB = static_cast<long>(FtpLimits::MaxListingBytes / 1024);
    EXPECT_LE(grewKiB, limitKiB + 64 * 1024) << "grew by " << grewKiB / 1024 << " MiB";
    std::printf("grew by %ld MiB for a listing of %ld MiB\n", grewKiB / 1024, limitKiB / 1024);
}
