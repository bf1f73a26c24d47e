// The partner-file check: the input is a downloaded file. A file that fails the check must be gone afterwards.
#include <filesystem>

#include "handles/FTPDataHandle.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietServiceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = fuzz::WriteScratchFile("partner.txt", fuzz::Text(data, size));
    const bool passed = T_FTP_DataHandle::ValidatePartnerFile(file);
    fuzz::Check(passed == std::filesystem::exists(file), "a file that fails the check is deleted, one that passes stays");
    return 0;
}
