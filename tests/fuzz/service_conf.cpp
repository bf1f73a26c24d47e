// The reader of VEKServConf.set, the output of "sc.exe qc VEKService": the input is the file, read as the
// configuration step reads it. The folder found is a folder part of the key line: empty or ending in a separator.
#include "platform/fs/Files.h"
#include "scheduler/VEKServMain.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string file = fuzz::WriteScratchFile("VEKServConf.set", fuzz::Text(data, size));
    const vek::TStrings lines = vek::ReadTextLines(file);
    std::string confDir = "untouched";
    if (!ConfDirOfServiceConf(lines, confDir)) {
        fuzz::Check(confDir == "untouched", "without the key the folder stays as it was");
        return 0;
    }
    fuzz::Check(confDir.empty() || confDir.back() == '\\' || confDir.back() == '/' || confDir.back() == ':',
                "the folder ends in a separator");
    bool inLine = false;
    for (const std::string& line : lines) inLine = inLine || line.find(confDir) != std::string::npos;
    fuzz::Check(inLine, "the folder is taken from a line");
    return 0;
}
