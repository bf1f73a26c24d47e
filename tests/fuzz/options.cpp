// The service options (Attempts, NoSvcTmr, NoService of Options.ini): the input is the file, read by LoadOptions
// with the service log in the scratch folder. Values that keep every task from running, and values that are no
// number, must be named in the log.
#include "platform/fs/Files.h"
#include "platform/ini/IniFiles.h"
#include "scheduler/VEKServMain.h"
#include "tests/fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static TVEKService& service = [] () -> TVEKService& {
        setenv("VEK_DRIVE_C", fuzz::ScratchDir().c_str(), 1);
        static TVEKService s;
        s.ConfDir = fuzz::ScratchDir().string() + "/";
        return s;
    }();
    const std::string log = (fuzz::ScratchDir() / "VEKServLog.txt").string();
    std::error_code ec;
    std::filesystem::remove(log, ec);
    const std::string file = fuzz::WriteScratchFile("Options.ini", fuzz::Text(data, size));

    service.LoadOptions();
    const std::string logged = vek::FileExists(log) ? vek::ReadFileBytes(log) : "";
    const vek::TIniFile ini(file);
    fuzz::Check(OptAttempts == ini.ReadInteger("Settings", "Attempts", 5), "Attempts as the file gives it");
    fuzz::Check(OptNoSvcTmr == ini.ReadInteger("Settings", "NoSvcTmr", 60), "NoSvcTmr as the file gives it");
    if (OptAttempts <= 0 || OptNoSvcTmr <= 0)
        fuzz::Check(logged.find("no task will run") != std::string::npos, "a setting that stops the work is named");
    for (const char* key : {"Attempts", "NoSvcTmr", "NoService"}) {
        const bool noNumber = ini.ValueExists("Settings", key) &&
                              ini.ReadInteger("Settings", key, 0) != ini.ReadInteger("Settings", key, 1);
        if (noNumber)
            fuzz::Check(logged.find(std::string(key) + " is \"") != std::string::npos, "a no-number value is named");
    }
    return 0;
}
