#include "scheduler/VEKServTick.h"

#include <chrono>
#include <thread>

#include "handles/DataHandles.h"
#include "platform/svc/Service.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "platform/text/ScopeExit.h"
#include "scheduler/dmATAM.h"
#include "service/Delays.h"
#include "service/ServiceLog.h"
#include "service/VEKPelSQL.h"

namespace {

std::string MessageOf(const std::exception& e) { return e.what(); }

// The name of a status id, as the table Statuses holds it (unassigned when it has no such row).
vek::Variant StatusName(TStatusID id) {
    PelSQL("select name from Statuses where id = " + std::to_string(id));
    return PelSQLField("name");
}

// A side's outcome: its status name into the task's row of the task list, its id into the task's column.
void RecordStatus(TTaskList& TL, std::int32_t Index, TTaskListColumn column, const std::string& statusColumn,
                  TStatusID status, const std::string& taskId) {
    TL.at(Index).at(column) = StatusName(status);
    PelSQL("update Tasks set " + statusColumn + " = " + std::to_string(status) + " where id = " + taskId);
}

// A plain wait: the message loop is not pumped. A stop request breaks off the run here.
void PauseBetweenSides() {
    if (!vek::SleepUnlessStopped(Delays.BetweenSides)) throw vek::EStopRequested();
}

// Elements 0 to 2 of the handle parameters from the object's row of Objects.
void ReadObjectParams(THandleParams& params, const std::string& objectId) {
    PelSQL("Select * from Objects where id = " + objectId);
    params[0] = PelSQLField("address");
    params[1] = PelSQLField("username");
    params[2] = vek::Variant(UnscrambleText(PelSQLField("password").AsString()));
}

// The fields of the task's row in the view that the run and the check use.
struct TTaskSides {
    vek::Variant SourceID;
    std::string SourceDriver;
    vek::Variant DestID;
    std::string DestDriver;
};

// The task's row of the view, read anew by its id, so that a task removed from the view since the rebuild is not
// run or checked; false when the view no longer lists it. One statement, whatever the view holds.
bool ReadTaskSides(std::int32_t TaskID, TTaskSides& sides) {
    const std::string sql = "select TaskID, SourceID, SourceDriver, DestID, DestDriver from v_Tasks where TaskID = ";
    if (PelSQL(sql + std::to_string(TaskID)).IsUnassigned()) return false;
    sides = {PelSQLField("SourceID"), PelSQLField("SourceDriver").AsString(), PelSQLField("DestID"),
             PelSQLField("DestDriver").AsString()};
    return true;
}

vek::Variant IdValue(const vek::Variant& id) { return vek::Variant(static_cast<std::int32_t>(id.AsInteger())); }

// One run of a task: where the sides' outcomes go, and whether a failure was recorded.
struct TTaskRun {
    TTaskList& TL;
    std::int32_t Index;
    std::string id;
    bool errors = false;

    void Record(TTaskListColumn column, const std::string& statusColumn, TStatusID status) {
        RecordStatus(TL, Index, column, statusColumn, status, id);
        if (status == stError) errors = true;
    }
};

// A side: its object's parameters into elements 0 to 4, and the handle of its driver, or none (written to the log).
std::unique_ptr<TDataHandle> PrepareSide(THandleParams& params, const vek::Variant& objectId, std::int32_t direction,
                                         const std::string& driver) {
    ReadObjectParams(params, objectId.AsString());
    params[3] = vek::Variant(direction);
    params[4] = IdValue(objectId);
    auto handle = TDataHandle::CreateHandle(driver);
    if (!handle) AppendServiceLog("Unknown data handle - " + driver + " !");
    return handle;
}

// A status that cannot be written is logged, not raised: the run goes on with what it has.
void RecordOrLog(TTaskRun& run, TTaskListColumn column, const char* field, TStatusID status, const char* failure) {
    try {
        run.Record(column, field, status);
    } catch (const std::exception& e) {
        AppendServiceLog(failure + MessageOf(e));
    }
}

// The source's failure stays in the run: it is logged and recorded (a status that cannot be written is logged too),
// and whatever the source fetched is delivered.
std::int32_t RunSource(TTaskRun& run, TDataHandle& handle, const THandleParams& params, TFileList& files) {
    AppendServiceLog("<<<DOWNLOAD>>>");
    run.TL.at(run.Index).at(tlSourceStatus) = StatusName(stInProgress);
    AppendServiceLog("Processing data...");
    std::int32_t result = -1;
    try {
        result = handle.ProcessData(params, files);
    } catch (const vek::EStopRequested&) {
        throw;
    } catch (const std::exception& e) {
        AppendServiceLog("Error in ProcessData : " + MessageOf(e));
    }
    if (result == 0) {
        AppendServiceLog("Result seems OK");
        RecordOrLog(run, tlSourceStatus, "source_status", stOK, "Error updating status : ");
    } else {
        AppendServiceLog("Errors found.");
        RecordOrLog(run, tlSourceStatus, "source_status", stError, "Error while setting error status : ");
    }
    return result;
}

// The destination's failure goes on to the tick once it is recorded, so that no old OK status stays behind.
std::int32_t RunDestination(TTaskRun& run, TDataHandle& handle, const THandleParams& params, TFileList& files) {
    run.TL.at(run.Index).at(tlDestStatus) = StatusName(stInProgress);
    AppendServiceLog("Processing data...");
    std::int32_t result = -1;
    try {
        result = handle.ProcessData(params, files);
    } catch (const vek::EStopRequested&) {
        throw;
    } catch (const std::exception&) {
        RecordOrLog(run, tlDestStatus, "dest_status", stError, "Error while setting error status : ");
        throw;
    }
    AppendServiceLog("Result=" + std::to_string(result));
    if (result == 0) {
        AppendServiceLog("Result seems OK");
        run.Record(tlDestStatus, "dest_status", stOK);
    } else {
        AppendServiceLog("Errors found.");
        run.Record(tlDestStatus, "dest_status", stError);
    }
    return result;
}

// The sides in their order: the source fills the work folder, the destination delivers what lies there (and runs
// without files while loaded ones wait for the archive, which only its run settles). The outcome of the last side
// that ran; -1 when the task or its source driver is not found.
std::int32_t RunSides(TTaskRun& run, std::int32_t TaskID, TFileList& files) {
    TTaskSides sides;
    if (!ReadTaskSides(TaskID, sides)) return -1;
    THandleParams params;
    params[5] = vek::Variant(TaskID);
    std::int32_t result;
    {
        const auto source = PrepareSide(params, sides.SourceID, 0, sides.SourceDriver);
        if (!source) return -1;
        result = RunSource(run, *source, params, files);
    }
    if (files.empty() && !LoadsWait(TaskWorkDir(TaskID))) {
        AppendServiceLog("No files to upload!");
        return result;
    }
    AppendServiceLog("Sleeping...");
    PauseBetweenSides();
    AppendServiceLog("<<<UPLOAD>>>");
    const auto destination = PrepareSide(params, sides.DestID, 1, sides.DestDriver);
    if (!destination) return result;
    return RunDestination(run, *destination, params, files);
}

}  // namespace

// --- the tick and the task list ---

void TSchedulerTick::MainTimerTimer() {
    MainTimer.SetEnabled(false);
    try {
        // Runs however the tick ends, so that the scheduler goes on.
        const vek::ScopeExit finally([this] {
            MainTimer.SetEnabled(true);
            if (AppToAppMsg) AppToAppMsg->AutoText = "OK";
        });
        if (AppToAppMsg) AppToAppMsg->AutoText = "WORKING";
        // Only the rebuild reconnects the main database, and a loop that a failing statement ended skipped it: the
        // records keep their counters, and the database is reconnected before they run again.
        if (loopFailed_) {
            AppendServiceLog("The last task loop failed; reconnecting the main database.");
            ReconnectDatabase(ScriptDatabase);
        }
        loopFailed_ = true;
        const std::size_t count = Recs ? Recs->size() : 0;
        for (std::size_t i = 0; i < count && !vek::StopRequested(); ++i) {
            TTaskRec& rec = *(*Recs)[i];
            const std::int32_t r = rec.Index;
            auto id = [&] { return TL.at(r).at(tlTaskID).AsString(); };
            try {
                AppendServiceLog("PelSQL(select status from Tasks where id = VarToStr(TL[i,0])");
                PelSQL("update Tasks set status = 1 where id =" + id());
                if (rec.AttemptCount < Attempts) {
                    rec.AttemptCount += 1;
                    AppendServiceLog("Processing Task[" + std::to_string(i) + "]...");
                    try {
                        std::int32_t result = ProcessTask(rec.TaskID, r);
                        AppendServiceLog(result == 0 ? "Task completed." : "Error while processing the task.");
                    } catch (const vek::EStopRequested&) {
                        // Its next run is left as it was, so the task runs again once the service is back.
                        AppendServiceLog("Stop requested during the run of task " + id() + "; the run was broken off.");
                        PelSQL("update Tasks set status = 0 where id =" + id());
                        break;
                    } catch (const std::exception& e) {
                        AppendServiceLog("Error in ProcessTask : " + MessageOf(e));
                    }
                }
                rec.NextRun = vek::Now() + IntervalMinutes(TL.at(r).at(tlInterval).AsString()) / 1440.0;
                TL.at(r).at(tlNextRun) = vek::Variant(NextRunText(rec.NextRun));
                PelSQL("Update tasks set next_run=" + QuotedSQL(TL.at(r).at(tlNextRun).AsString()) + " where id=" + id());
                PelSQL("update Tasks set status = 0 where id =" + id());
            } catch (const std::exception& e) {
                AppendServiceLog("Error in For block : " + MessageOf(e));
                // When this fails too, the rest of the records and the rebuild wait for the next tick.
                PelSQL("update Tasks set status = 0 where id =" + id());
            }
        }
        loopFailed_ = false;
        if (vek::StopRequested()) return;
        RefreshView();
    } catch (const std::exception& e) {
        AppendServiceLog("FATAL ERROR : " + MessageOf(e));
    }
}

void TSchedulerTick::RefreshView() {
    const bool wasEnabled = MainTimer.Enabled();
    MainTimer.SetEnabled(false);
    const vek::ScopeExit restore([&] { MainTimer.SetEnabled(wasEnabled); });
    TL.clear();
    DisposeRecords();
    ReopenTasks();
    v_Tasks.First();
    while (!v_Tasks.Eof()) {
        // A row whose values do not convert is left out alone (a view that cannot be read still ends the tick);
        // the records index the rows that were listed.
        try {
            const vek::TField& nextRun = v_Tasks.FieldByName("NextRun");
            const vek::Variant taskId(v_Tasks.FieldByName("TaskID").Value().AsInteger());
            const vek::Variant active(v_Tasks.FieldByName("Active").Value().AsInteger());
            const double nextRunValue = nextRun.IsNull() ? 0.0 : nextRun.AsDateTime();
            AddToTL({taskId, active, vek::Variant(v_Tasks.FieldByName("SourceName").AsString()),
                     vek::Variant(v_Tasks.FieldByName("SourceStatus").AsString()),
                     vek::Variant(v_Tasks.FieldByName("SourceConnStatus").AsString()),
                     vek::Variant(v_Tasks.FieldByName("DestName").AsString()),
                     vek::Variant(v_Tasks.FieldByName("DestStatus").AsString()),
                     vek::Variant(v_Tasks.FieldByName("DestConnStatus").AsString()),
                     vek::Variant(IntervalText(v_Tasks.FieldByName("Interval").Value())),
                     vek::Variant(nextRun.IsNull() ? std::string() : vek::DateTimeToStr(nextRunValue))});
            if (active.AsInteger() == 1)
                AddRec(static_cast<std::int32_t>(TL.size() - 1), static_cast<std::int32_t>(taskId.AsInteger()),
                       nextRunValue);
        } catch (const vek::EConvertError& e) {
            AppendServiceLog("Task " + v_Tasks.FieldByName("TaskID").AsString() + " is left out of the task list: " +
                     MessageOf(e));
        }
        v_Tasks.Next();
    }
}

void TSchedulerTick::ReopenTasks() {
    try {
        v_Tasks.Close();
        ReconnectDatabase(ScriptDatabase);
        v_Tasks.Open();
    } catch (const std::exception& e) {
        AppendServiceLog("Cannot connect to the ODBC Alias. Error message: " + MessageOf(e));
        StatusTimer.SetEnabled(false);
        MainTimer.SetEnabled(false);
        // Off and on: the start-up chain runs again after a fresh one-second wait.
        Heart.SetEnabled(false);
        Heart.SetEnabled(true);
        ReconnectDatabase(ScriptDatabase);
    }
}

void TSchedulerTick::AddToTL(const std::array<vek::Variant, TaskListColumns>& Values) {
    TL.emplace_back(Values.begin(), Values.end());
}

void TSchedulerTick::AddRec(std::int32_t Index, std::int32_t TaskID, double NextRun) {
    if (!Recs) Recs = std::make_unique<std::vector<std::unique_ptr<TTaskRec>>>();
    Recs->push_back(std::make_unique<TTaskRec>(TTaskRec{Index, TaskID, 0, NextRun}));
}

void TSchedulerTick::DisposeRecords() {
    if (Recs) Recs->clear();
}

// --- the task run ---

std::int32_t TSchedulerTick::ProcessTask(std::int32_t TaskID, std::int32_t Index) {
    std::int32_t Result = -1;
    TTaskRun run{TL, Index, std::to_string(TaskID)};
    {
        auto files = std::make_unique<TFileList>();
        // However the run ends: the file list goes, and a recorded failure makes the outcome -1.
        const vek::ScopeExit finally([&] {
            files.reset();
            if (run.errors) Result = -1;
            AppendServiceLog("aErrors=" + BoolText(run.errors));
        });
        Result = RunSides(run, TaskID, *files);
    }
    AppendServiceLog("Exiting ProcessTask procedure.");
    return Result;
}

// --- the connection-check pass ---

void TSchedulerTick::StatusTimerTimer() {
    StatusTimer.SetEnabled(false);
    try {
        for (std::size_t i = 0; i < TL.size(); ++i) {
            const std::string id = TL.at(i).at(tlTaskID).AsString();
            PelSQL("select status, active from Tasks where id = " + id);
            const std::int64_t status = PelSQLField("status").AsInteger();
            const std::int64_t active = PelSQLField("active").AsInteger();
            if (status != 1 && active == 1) {
                PelSQL("update Tasks set status = 1 where id =" + id);
                CheckForConnection(static_cast<std::int32_t>(TL.at(i).at(tlTaskID).AsInteger()),
                                   static_cast<std::int32_t>(i));
                PelSQL("update Tasks set status = 0 where id =" + id);
            }
        }
    } catch (const std::exception& e) {
        AppendServiceLog("FATAL ERROR : " + MessageOf(e));
    }
    StatusTimer.SetEnabled(true);
}

bool TSchedulerTick::CheckForConnection(std::int32_t TaskID, std::int32_t Index) {
    bool Result = false;
    THandleParams params;
    const std::string id = std::to_string(TaskID);
    // One side's check: its outcome as a status id in TL and in the side's connection-status column.
    auto check = [&](const std::string& driver, TTaskListColumn column, const std::string& statusColumn) {
        auto handle = TDataHandle::CreateHandle(driver);
        if (!handle) return;
        const bool ok = handle->CheckConnection(params);
        Result = ok;
        RecordStatus(TL, Index, column, statusColumn, ok ? stConnected : stError, id);
    };
    try {
        TTaskSides sides;
        if (!ReadTaskSides(TaskID, sides)) return Result;

        ReadObjectParams(params, sides.SourceID.AsString());
        params[4] = IdValue(sides.SourceID);
        params[5] = vek::Variant(TaskID);
        check(sides.SourceDriver, tlSourceConnStatus, "source_conn_status");
        PauseBetweenSides();

        ReadObjectParams(params, sides.DestID.AsString());
        params[4] = IdValue(sides.DestID);
        check(sides.DestDriver, tlDestConnStatus, "dest_conn_status");
    } catch (const std::exception& e) {
        AppendServiceLog("FATAL ERROR : " + MessageOf(e));
    }
    return Result;
}
