// The service module: its timers, the start-up chain and the service log.
//
// Start-up chain, three timer steps in the main thread:
//   start request (service thread) --posts--> Heart on
//   HeartTimer: writes and opens GetVEKConf.bat (sc.exe qc VEKService >VEKServConf.set); Heart off, tmReadConf on
//   tmReadConfTimer: ConfDir from VEKServConf.set, LoadOptions, VEKdata.sql run on the main database, MainTimer
//     armed, notifier started; tmReadConf off. While VEKdata.sql is missing the step repeats every 5 s.
// The scheduler tick restarts the chain by switching Heart on again when the task view cannot be reopened.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/loop/Loop.h"
#include "platform/svc/Service.h"
#include "scheduler/VEKServTick.h"
#include "service/ServiceLog.h"
#include "service/VEKServTasks.h"

// Options of "Settings" in ConfDir + "Options.ini"; 0 and false until LoadOptions first runs.
extern int OptAttempts;
extern int OptNoSvcTmr;
extern bool OptNoService;

// The program's folder from the lines of VEKServConf.set: the path after "BINARY_PATH_NAME   : " on the first line
// that holds it, without the quotes sc.exe puts around a path with blanks, up to its last "\", "/" or ":";
// false when no line holds the key.
bool ConfDirOfServiceConf(const vek::TStrings& lines, std::string& confDir);

class TVEKService : public vek::TService {
public:
    TVEKService();
    ~TVEKService() override;

    vek::TServiceController GetControlHandler() override;

    // Components, in the order of the module definition.
    vek::TTimer MainTimer;  // the scheduler tick; period and state set by tmReadConfTimer
    vek::TTable v_Tasks;
    vek::TTimer StatusTimer;  // period 0: never fires
    vek::TTimer tmReadConf;
    vek::TTimer Heart;

    // The task records in view order; made by HeartTimer, freed by ServiceDestroy.
    std::unique_ptr<std::vector<std::unique_ptr<TTaskRec>>> Recs;
    TTaskList TL;
    // The program's folder as the service configuration names it, with a trailing separator.
    std::string ConfDir;

    // Appends one line to the service log; never raises.
    void WriteLog(const std::string& Msg);
    // Reads the options from ConfDir + "Options.ini"; never raises.
    void LoadOptions();

    // Event handlers bound in the constructor.
    void ServiceCreate(vek::TService*) {}
    void ServiceDestroy(vek::TService* Sender);
    void ServiceAfterInstall(vek::TService*) {}
    void ServiceExecute(vek::TService* Sender);
    void ServicePause(vek::TService*, bool&) {}
    void ServiceShutdown(vek::TService*) {}
    void ServiceStart(vek::TService* Sender, bool& Started);
    void ServiceStop(vek::TService*, bool&) {}
    void MainTimerTimer();
    void StatusTimerTimer();
    void tmReadConfTimer();
    void HeartTimer();

    // Task records.
    void DisposeRecords();

    // The scheduler's task list, the task run and the connection check, as the tick (VEKServTick.h) does them.
    void RefreshView();
    void ReopenTasks();
    void AddToTL(const std::array<vek::Variant, TaskListColumns>& Values);
    void AddRec(std::int32_t Index, std::int32_t TaskID, double NextRun);
    std::int32_t ProcessTask(std::int32_t TaskID, std::int32_t Index);
    bool CheckForConnection(std::int32_t TaskID, std::int32_t Index);

private:
    void BindHandlers();

    TSchedulerTick tick_{{MainTimer, StatusTimer, Heart, v_Tasks, TL, Recs, OptAttempts}};
};

extern TVEKService* VEKService;

// The control handler given to the service control manager: hands the code to VEKService.
void ServiceControlHandler(std::uint32_t CtrlCode);
