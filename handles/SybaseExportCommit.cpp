// The export's commit point: a part's files take their final names only after its last-export state and their
// mark are stored; a run first settles what a killed run left.
#include "handles/SybaseExportCommit.h"

#include <algorithm>
#include <chrono>

#include "handles/DataHandles.h"
#include "handles/DriverKit.h"
#include "handles/SybaseDataHandle.h"
#include "platform/fs/Files.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"

namespace {

const std::string& Prefix = DbLinePrefix;
const std::string Q = "\"";

// A mark for the output of one export part, new in every part: the time in microseconds, one more than the last
// mark where the clock has not moved on.
std::string NewOutputMark() {
    static std::int64_t last = 0;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    last = std::max(last + 1, now);
    return std::to_string(last);
}

// The TaskFiles name of a mark: where its files wait, relative to the work folder.
std::string MarkFileName(const std::string& mark) { return PartialFolder("") + mark; }

// The marks of the task's recorded output.
std::set<std::string> RecordedOutputMarks(std::int32_t taskId) {
    vek::TQuery marks;
    marks.DatabaseName = ScriptDatabase ? ScriptDatabase->DatabaseName() : "";
    marks.SetSQLText("select FileName from TaskFiles where TaskId = " + std::to_string(taskId));
    marks.Open();
    std::set<std::string> result;
    const std::string prefix = MarkFileName("");
    for (; !marks.Eof(); marks.Next()) {
        const std::string name = marks.Fields(0).AsString();
        if (name.starts_with(prefix)) result.insert(name.substr(prefix.size()));
    }
    return result;
}

void ForgetOutputMark(std::int32_t taskId, const std::string& mark) {
    PelSQL("delete from TaskFiles where TaskId=" + std::to_string(taskId) + " and FileName=?",
           {vek::Variant(MarkFileName(mark))});
}

// A transaction of the main database, rolled back unless it was committed.
class TMainTransaction {
public:
    TMainTransaction() : db_(ScriptDatabase) {
        if (!db_) throw vek::Exception("Database not selected.");
        db_->StartTransaction();
    }
    ~TMainTransaction() {
        if (!db_->InTransaction()) return;
        try {
            db_->Rollback();
        } catch (const std::exception& e) {
            AddLog(Prefix + e.what(), llError);
        }
    }
    TMainTransaction(const TMainTransaction&) = delete;
    TMainTransaction& operator=(const TMainTransaction&) = delete;
    void Commit() { db_->Commit(); }

private:
    vek::TDatabase* db_;
};

}  // namespace

TExportOutput::TExportOutput(const std::string& localDir, std::int32_t taskId) : localDir_(localDir), taskId_(taskId) {}

void TExportOutput::Start() {
    lastGoodRow_.reset();
    mark_ = NewOutputMark();
}

std::string TExportOutput::Path(const std::string& finalPath) {
    if (mark_.empty()) return finalPath;
    const std::string folder = PartialFolder(localDir_);
    if (!vek::DirectoryExists(folder)) vek::ForceDirectories(folder);
    return folder + mark_ + "-" + vek::ExtractFileName(finalPath);
}

void TExportOutput::Add(const std::string& path, const std::string& finalPath) {
    if (mark_.empty()) return;
    files_.push_back({path, finalPath});
    names_.insert(finalPath);
}

bool TExportOutput::IsPending(const std::string& finalPath) const { return names_.count(finalPath) > 0; }

void TExportOutput::Discard(std::size_t from) {
    for (std::size_t i = from; i < files_.size(); ++i) {
        vek::DeleteFile(files_[i].path);
        names_.erase(files_[i].finalPath);
    }
    if (from < files_.size()) files_.resize(from);
    if (files_.empty()) vek::RemoveDir(PartialFolder(localDir_));
}

void TExportOutput::Record(const std::function<void()>& storeState) {
    std::vector<std::string> paths;
    for (const TFile& file : files_) paths.push_back(file.path);
    // What the record names must survive a power cut: the files' data, their names and their folder's name.
    if (!paths.empty() &&
        !(vek::SyncFiles(paths) && vek::SyncFolder(PartialFolder(localDir_)) && vek::SyncFolder(localDir_)))
        throw vek::Exception("The export files cannot be put on disk: " + vek::LastFileErrorText());
    TMainTransaction transaction;
    storeState();
    if (!paths.empty())
        PelSQL("insert into TaskFiles (TaskId,FileName) values(" + std::to_string(taskId_) + ",?)",
               {vek::Variant(MarkFileName(mark_))});
    transaction.Commit();
}

bool TExportOutput::Place() {
    const std::vector<TFile> files = std::move(files_);
    files_.clear();
    names_.clear();
    if (files.empty()) return true;
    for (const TFile& file : files) {
        if (!vek::MoveFileReplace(file.path, file.finalPath)) {
            AddLog(Prefix + "The export file " + Q + file.finalPath + Q + " cannot take its name (" +
                       vek::LastFileErrorText() + "); the next run gives it",
                   llError);
            return false;
        }
    }
    // The names are durable before the mark that would give them again goes.
    if (!vek::SyncFolder(localDir_)) {
        AddLog(Prefix + "Error syncing folder " + Q + localDir_ + Q + ": " + vek::LastFileErrorText(), llError);
        return false;
    }
    ForgetOutputMark(taskId_, mark_);
    vek::RemoveDir(PartialFolder(localDir_));
    return true;
}

void T_Sybase_DataHandle::SettleExportLeftovers() {
    const std::string folder = PartialFolder(LocalDir);
    try {
        // Without the marks nothing can tell what was recorded: everything waits for a later run.
        const std::set<std::string> marks = RecordedOutputMarks(TaskID);
        if (marks.empty() && !vek::DirectoryExists(folder)) return;
        std::set<std::string> unfinished;
        for (const std::string& name : vek::ListFolderFiles(folder)) {
            const std::size_t dash = name.find('-');
            const std::string mark = dash == std::string::npos ? "" : name.substr(0, dash);
            if (!marks.count(mark)) {
                if (vek::DeleteFile(folder + name))
                    AddLog(Prefix + "Removed the unrecorded export file " + Q + folder + name + Q, llInfo);
                continue;
            }
            const std::string finalPath = LocalDir + name.substr(dash + 1);
            if (vek::MoveFileReplace(folder + name, finalPath)) {
                AddLog(Prefix + finalPath + " exported", llInfo);
            } else {
                AddLog(Prefix + "The export file " + Q + finalPath + Q + " cannot take its name (" +
                           vek::LastFileErrorText() + ")",
                       llError);
                unfinished.insert(mark);
            }
        }
        if (!vek::SyncFolder(LocalDir)) return;
        for (const std::string& mark : marks)
            if (!unfinished.count(mark)) ForgetOutputMark(TaskID, mark);
        vek::RemoveDir(folder);
    } catch (const std::exception& e) {
        AddLog(Prefix + e.what(), llError);
    }
}
