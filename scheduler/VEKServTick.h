// The scheduler tick and the task list it runs, the task run, and the connection-check pass. The tick works on
// parts of the service module that the module hands it, and knows nothing else of the service.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/loop/Loop.h"
#include "service/VEKServTasks.h"

// What the tick works on; all of it belongs to the service module and outlives the tick.
struct TTickParts {
    vek::TTimer& MainTimer;  // the tick's own timer, off while a tick runs
    vek::TTimer& StatusTimer;
    vek::TTimer& Heart;  // off and on again restarts the start-up chain
    vek::TTable& v_Tasks;
    TTaskList& TL;
    std::unique_ptr<std::vector<std::unique_ptr<TTaskRec>>>& Recs;
    const int& Attempts;  // how many ticks may start a record's task
};

class TSchedulerTick : private TTickParts {
public:
    explicit TSchedulerTick(const TTickParts& parts) : TTickParts(parts) {}

    void MainTimerTimer();
    // Rebuilds TL and Recs from the view, reconnecting the main database on the way.
    void RefreshView();
    // Closes the view, reconnects the main database, opens the view; on failure restarts the start-up chain.
    void ReopenTasks();
    void AddToTL(const std::array<vek::Variant, TaskListColumns>& Values);
    void AddRec(std::int32_t Index, std::int32_t TaskID, double NextRun);
    void DisposeRecords();
    // Runs one task once: the source handle fills the work folder, the destination delivers what lies there.
    // 0 for success; -1 when a side's failure was recorded or the task or its source driver was not found.
    std::int32_t ProcessTask(std::int32_t TaskID, std::int32_t Index);
    void StatusTimerTimer();
    // Tests both objects of the task and records the outcome; the outcome of the last check that ran.
    bool CheckForConnection(std::int32_t TaskID, std::int32_t Index);

private:
    // The last tick's task loop ended on a failing statement, before the rebuild that reconnects.
    bool loopFailed_ = false;
};
