#include "scheduler/VEKServMain.h"

#include <algorithm>
#include <climits>

#include "platform/fs/Files.h"
#include "platform/ini/IniFiles.h"
#include "platform/svc/Batch.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "scheduler/dmATAM.h"
#include "service/VEKDMUnit.h"
#include "service/VEKPelSQL.h"

int OptAttempts = 0;
int OptNoSvcTmr = 0;
bool OptNoService = false;

TVEKService* VEKService = nullptr;

namespace {

const char* const BatchFileName = "GetVEKConf.bat";
const char* const ConfFileName = "VEKServConf.set";
const char* const BinaryPathKey = "BINARY_PATH_NAME   : ";
const char* const StartupScriptName = "VEKdata.sql";
// Stored by reference in the notifier, so it must live as long as the program.
const char* const NotifierTargetClass = "TMainForm";

std::string BatchFileText() {
    return "@echo off\r\n"
           "echo Getting information...\r\n"
           "sc.exe qc VEKService >VEKServConf.set\r\n"
           "echo Done.\r\n";
}

// The program path after the key; sc.exe quotes a path with blanks, and the folder is wanted without the quotes.
std::string ProgramPathOf(const std::string& rest) {
    if (rest.empty() || rest.front() != '"') return rest;
    auto close = rest.find('"', 1);
    return rest.substr(1, close == std::string::npos ? std::string::npos : close - 1);
}

// The longest period the timer holds, in whole seconds; a longer NoSvcTmr is cut to it.
constexpr long long MaxTimerSeconds = UINT_MAX / 1000;

unsigned TimerInterval(int seconds) {
    return static_cast<unsigned>(std::clamp<long long>(seconds * 1000LL, 0, UINT_MAX));
}

// True when the key is there but is no integer, so that the default stands in for what is written.
bool IsNoNumber(const vek::TIniFile& ini, const char* key) {
    return ini.ValueExists("Settings", key) &&
           ini.ReadInteger("Settings", key, 0) != ini.ReadInteger("Settings", key, 1);
}

}  // namespace


bool ConfDirOfServiceConf(const vek::TStrings& lines, std::string& confDir) {
    const std::string key = BinaryPathKey;
    for (const std::string& line : lines) {
        const std::size_t at = line.find(key);
        if (at == std::string::npos) continue;
        confDir = vek::ExtractFilePath(ProgramPathOf(line.substr(at + key.size())));
        return true;
    }
    return false;
}

void ServiceControlHandler(std::uint32_t CtrlCode) { VEKService->Controller(CtrlCode); }

TVEKService::TVEKService() : TService("VEKService") {
    DisplayName = "Kivo VEK Service";
    Interactive = true;

    MainTimer.SetEnabled(false);
    MainTimer.SetInterval(10000);
    MainTimer.OnTimer = [this] { MainTimerTimer(); };
    v_Tasks.DatabaseName = "VEKdata";
    v_Tasks.TableName = "v_Tasks";
    StatusTimer.SetEnabled(false);
    StatusTimer.SetInterval(0);
    StatusTimer.OnTimer = [this] { StatusTimerTimer(); };
    tmReadConf.SetEnabled(false);
    tmReadConf.SetInterval(5000);
    tmReadConf.OnTimer = [this] { tmReadConfTimer(); };
    Heart.SetEnabled(false);
    Heart.SetInterval(1000);
    Heart.OnTimer = [this] { HeartTimer(); };

    BindHandlers();
    ServiceCreate(this);
}

TVEKService::~TVEKService() { ServiceDestroy(this); }

void TVEKService::BindHandlers() {
    AfterInstall = [this](vek::TService* s) { ServiceAfterInstall(s); };
    OnExecute = [this](vek::TService* s) { ServiceExecute(s); };
    OnPause = [this](vek::TService* s, bool& paused) { ServicePause(s, paused); };
    OnShutdown = [this](vek::TService* s) { ServiceShutdown(s); };
    OnStart = [this](vek::TService* s, bool& started) { ServiceStart(s, started); };
    OnStop = [this](vek::TService* s, bool& stopped) { ServiceStop(s, stopped); };
}

vek::TServiceController TVEKService::GetControlHandler() { return &ServiceControlHandler; }

void TVEKService::WriteLog(const std::string& Msg) { AppendServiceLog(Msg); }

void TVEKService::LoadOptions() {
    const std::string fileName = ConfDir + "Options.ini";
    // Settings that stop the work or stand in for what the operator wrote are named in the log.
    std::vector<std::string> warnings;
    try {
        if (!vek::FileExists(fileName)) warnings.push_back(fileName + " is missing: the default settings are used");
        vek::TIniFile ini(fileName);
        OptAttempts = ini.ReadInteger("Settings", "Attempts", 5);
        OptNoSvcTmr = ini.ReadInteger("Settings", "NoSvcTmr", 60);
        OptNoService = ini.ReadBool("Settings", "NoService", false);
        for (const auto& [key, def] : {std::pair{"Attempts", 5}, {"NoSvcTmr", 60}, {"NoService", 0}})
            if (IsNoNumber(ini, key))
                warnings.push_back(std::string(key) + " is \"" + ini.ReadString("Settings", key, "") + "\" in " +
                                   fileName + ", which is no number: the default " + std::to_string(def) +
                                   " is used");
    } catch (const std::exception& e) {
        warnings.push_back(fileName + " cannot be read (" + e.what() + "): the settings stay as they were");
    }
    if (OptNoSvcTmr <= 0)
        warnings.push_back("NoSvcTmr is " + std::to_string(OptNoSvcTmr) +
                           ", which gives the scheduler no period: no task will run");
    else if (OptNoSvcTmr > MaxTimerSeconds)
        warnings.push_back("NoSvcTmr is " + std::to_string(OptNoSvcTmr) + ", beyond the timer's range: the scheduler " +
                           "waits " + std::to_string(MaxTimerSeconds) + " seconds between ticks");
    if (OptAttempts <= 0) warnings.push_back("Attempts is " + std::to_string(OptAttempts) + ": no task will run");
    for (const std::string& warning : warnings) WriteLog("WARNING: " + warning + ".");
}

void TVEKService::ServiceStart(vek::TService*, bool&) {
    // The service thread may not touch the main thread's timers; the loop switches Heart on for it.
    vek::Loop::Main().PostFromThread([this] { Heart.SetEnabled(true); });
}

void TVEKService::ServiceExecute(vek::TService*) {
    while (!ServiceThread().Terminated()) ServiceThread().ProcessRequests(true);
}

void TVEKService::HeartTimer() {
    try {
        WriteLog("Service starting...");
        if (!Recs) Recs = std::make_unique<std::vector<std::unique_ptr<TTaskRec>>>();
        try {
            vek::WriteFileBytes(BatchFileName, BatchFileText());
            WriteLog("Batch file created.");
            // Neither waited for nor checked: the configuration step reads whatever the batch has left.
            try {
                vek::ShellExecuteA("open", BatchFileName, nullptr, nullptr, vek::SW_SHOWNORMAL);
                Heart.SetEnabled(false);
            } catch (...) {
                WriteLog("Error opening batch file.");
            }
            tmReadConf.SetEnabled(true);
        } catch (...) {
            WriteLog("Error getting service info.");
        }
    } catch (const std::exception& e) {
        WriteLog(std::string("Error in starting procedure: ") + e.what());
    }
}

void TVEKService::tmReadConfTimer() {
    try {
        if (!vek::FileExists(ConfFileName)) WriteLog("Service configuration cannot be aquired.");
        if (!ConfDirOfServiceConf(vek::ReadTextLines(ConfFileName), ConfDir)) {
            WriteLog("Service configuration file is corrupt.");
        } else {
            LoadOptions();
            if (!vek::FileExists(ConfDir + StartupScriptName)) {
                WriteLog(std::string(StartupScriptName) + " cannot be found in \"" + ConfDir + "\"");
                return;
            }
            RunSQLScript(VEKDM->MainDatabase, StartupScriptName);
            MainTimer.SetInterval(TimerInterval(OptNoSvcTmr));
            MainTimer.SetEnabled(!OptNoService);
        }
        WriteLog("Reading service configuration completed.");
    } catch (...) {
        WriteLog("Error reading service configuration. Please restart the service.");
    }
    AppToAppMsg->SetParams(NotifierTargetClass, nullptr, true, 1000, "OK",
                           static_cast<vek::WPARAM>(ServiceThread().Handle()));
    tmReadConf.SetEnabled(false);
}

void TVEKService::DisposeRecords() { tick_.DisposeRecords(); }

void TVEKService::MainTimerTimer() { tick_.MainTimerTimer(); }
void TVEKService::StatusTimerTimer() { tick_.StatusTimerTimer(); }
void TVEKService::RefreshView() { tick_.RefreshView(); }
void TVEKService::ReopenTasks() { tick_.ReopenTasks(); }
void TVEKService::AddToTL(const std::array<vek::Variant, TaskListColumns>& Values) { tick_.AddToTL(Values); }
void TVEKService::AddRec(std::int32_t Index, std::int32_t TaskID, double NextRun) {
    tick_.AddRec(Index, TaskID, NextRun);
}
std::int32_t TVEKService::ProcessTask(std::int32_t TaskID, std::int32_t Index) {
    return tick_.ProcessTask(TaskID, Index);
}
bool TVEKService::CheckForConnection(std::int32_t TaskID, std::int32_t Index) {
    return tick_.CheckForConnection(TaskID, Index);
}

void TVEKService::ServiceDestroy(vek::TService*) {
    try {
        DisposeRecords();
        if (v_Tasks.Active()) v_Tasks.Close();
        Recs.reset();
    } catch (const std::exception& e) {
        WriteLog(std::string("Error in ServiceDestroy procedure: ") + e.what());
    }
}
