// The last-export bookkeeping: per object, export command and part, the date and row id of the last exported
// record (table ExportLastDates of the main database), handed to the next export of that part.
#include "handles/SybaseDataHandle.h"

#include "handles/DriverKit.h"
#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"

namespace {

const char* const LongDateFormat = "dd.mm.yyyy hh:nn:ss.zzz";

// 1 January 1980, 00:00.
double DefaultLastDate() { return vek::EncodeDate(1980, 1, 1); }

// Every occurrence of the word, in any case, in one pass over the text; the values put in are not searched.
std::string ReplacedAnyCase(const std::string& text, const std::string& word, const std::string& value) {
    std::string out;
    out.reserve(text.size());
    std::size_t from = 0;
    for (std::size_t at; (at = vek::FindSameText(text, word, from)) != std::string::npos; from = at + word.size())
        out.append(text, from, at - from).append(value);
    return out.append(text, from, std::string::npos);
}

// Dates go into ExportLastDates as bound date-times, so that both kinds of main database keep them as such.
vek::Variant DateValue(double dateTime) { return vek::Variant::FromDateTime(dateTime); }

const std::string& Prefix = DbLinePrefix;
const std::string Q = "\"";

// The TaskFiles name of a mark: where its files wait, relative to the work folder.
std::string MarkFileName(const std::string& mark) { return PartialFolder("") + mark; }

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

std::string WithExportPlaceholders(const std::string& command, const std::string& lastDate, const std::string& rowId) {
    return ReplacedAnyCase(ReplacedAnyCase(command, "$LastDate$", lastDate), "$RowID$", rowId);
}

TLastExportKey T_Sybase_DataHandle::PartKey() const { return {ObjectID, hExportType, CommandNo}; }

std::string TLastExportKey::Where() const {
    return " where ObjectID = " + std::to_string(ObjectID) + " and ExportType_id = " + std::to_string(ExportType) +
           " and ExportTypeTask = " + std::to_string(Part);
}

void T_Sybase_DataHandle::ReadLastExport(const TLastExportKey& key, double& lastDate, std::string& rowId) {
    PelSQL("select LastDate, RowID from ExportLastDates" + key.Where());
    const vek::Variant date = PelSQLField("LastDate");
    lastDate = date.IsUnassigned() ? 0 : date.AsDateTime();
    rowId = PelSQLField("RowID").AsString();
}

void T_Sybase_DataHandle::DefaultLastExport(const TLastExportKey& key, double& lastDate) {
    if (lastDate != 0) return;
    lastDate = DefaultLastDate();
    // A record whose date is NULL or zero is given the date; a second record of the same key would stand beside it.
    if (PelSQL("select count(*) from ExportLastDates" + key.Where()).AsInteger() > 0) {
        PelSQL("update ExportLastDates set LastDate = ?" + key.Where(), {DateValue(lastDate)});
        return;
    }
    PelSQL("insert into ExportLastDates(ObjectID, ExportType_id, ExportTypeTask, LastDate) values(" +
               std::to_string(key.ObjectID) + ", " + std::to_string(key.ExportType) + ", " + std::to_string(key.Part) +
               ", ?)",
           {DateValue(lastDate)});
}

void T_Sybase_DataHandle::GetLastExpDate(const TLastExportKey& key, std::string& command) {
    AddLog("GetLastExpDate(" + command + ")", llDebug);
    double lastDate;
    std::string rowId;
    ReadLastExport(key, lastDate, rowId);
    if (rowId.empty()) rowId = "0";
    auto execute = [this](const std::string& sql) {
        WorkQuery->Close();
        WorkQuery->SQL.clear();
        WorkQuery->SetSQLText(sql);
        WorkQuery->ExecSQL();
    };
    if (PelQuerySQL("select VAREXISTS('bvrRowId')", *WorkQuery).AsInteger() != 1) {
        AddLog("create bvrRowId", llDebug);
        try {
            execute("create VARIABLE bvrRowId integer");
        } catch (const std::exception& e) {
            AddLog("Error while craeting bvrRowId: " + std::string(e.what()), llError);
        }
    }
    AddLog("bvrRowId=" + rowId, llDebug);
    try {
        execute("set bvrRowId = " + DB->QuotedStr(rowId));
    } catch (const std::exception& e) {
        AddLog("Error while setting bvrRowId: " + std::string(e.what()), llError);
    }
    AddLog("bvrLastDate=" + vek::DateToStr(lastDate), llDebug);
    DefaultLastExport(key, lastDate);
    try {
        execute("set bvrExportData = " + DB->QuotedStr(vek::FormatDateTime(LongDateFormat, lastDate)));
    } catch (const std::exception& e) {
        AddLog("Error in GetLastExpDate function : " + std::string(e.what()), llError);
    }
}

void T_Sybase_DataHandle::GoToLastExportedRow() {
    if (lastGoodRow_) {
        ExportQuery->GotoBookmark(*lastGoodRow_);
    } else {
        ExportQuery->Last();
    }
}

void T_Sybase_DataHandle::SetLastExpDate(const TLastExportKey& key) {
    GoToLastExportedRow();
    vek::TField* dateField = ExportQuery->FindField("ExportDate");
    vek::TField* rowField = ExportQuery->FindField("RowID");
    const std::string rowId = rowField ? rowField->AsString() : "0";
    // A NULL date in the last row keeps the stored date; only the row id moves on.
    if (dateField && dateField->IsNull()) {
        PelSQL("Update ExportLastDates set RowID=?" + key.Where(), {vek::Variant(rowId)});
        return;
    }
    const double exportDate = dateField ? dateField->AsDateTime() : vek::Now();
    PelSQL("Update ExportLastDates set RowID=?, LastDate = ?" + key.Where(),
           {vek::Variant(rowId), DateValue(exportDate)});
}

void T_Sybase_DataHandle::ReplacePlaceholders(const TLastExportKey& key, std::string& command,
                                              const std::string& dateFormat) {
    double lastDate;
    std::string rowId;
    ReadLastExport(key, lastDate, rowId);
    DefaultLastExport(key, lastDate);
    command = WithExportPlaceholders(command, DB->QuotedStr(vek::FormatDateTime(dateFormat, lastDate)),
                                     DB->QuotedStr(rowId));
}

void T_NaVision_Handle::GetLastExpDate(const TLastExportKey& key, std::string& command) {
    ReplacePlaceholders(key, command, "dd.mm.yyyy hh:nn");
}

void T_NaVision_Handle::SetLastExpDate(const TLastExportKey& key) {
    T_Sybase_DataHandle::SetLastExpDate(key);
    GoToLastExportedRow();
    PelSQL("Update ExportLastDates set RowID = ?" + key.Where(),
           {vek::Variant(ExportQuery->FieldByName("RowID").AsString())});
}

void T_MySQL_DataHandle::GetLastExpDate(const TLastExportKey& key, std::string& command) {
    ReplacePlaceholders(key, command, "yyyy-mm-dd hh:nn:ss.zzz");
}

void T_MySQL_DataHandle::SetLastExpDate(const TLastExportKey& key) {
    GoToLastExportedRow();
    vek::TField& dateField = ExportQuery->FieldByName("ExportDate");
    if (dateField.IsNull()) return;
    PelSQL("Update ExportLastDates set LastDate = ?" + key.Where(), {DateValue(dateField.AsDateTime())});
}

// --- the record of the export's output ---

void T_Sybase_DataHandle::RecordExport(const TLastExportKey& key) {
    std::vector<std::string> paths;
    for (const TOutputFile& file : output_) paths.push_back(file.path);
    // What the record names must survive a power cut: the files' data, their names and their folder's name.
    if (!paths.empty() &&
        !(vek::SyncFiles(paths) && vek::SyncFolder(PartialFolder(LocalDir)) && vek::SyncFolder(LocalDir)))
        throw vek::Exception("The export files cannot be put on disk: " + vek::LastFileErrorText());
    TMainTransaction transaction;
    SetLastExpDate(key);
    if (!paths.empty())
        PelSQL("insert into TaskFiles (TaskId,FileName) values(" + std::to_string(TaskID) + ",?)",
               {vek::Variant(MarkFileName(outputMark_))});
    transaction.Commit();
}

std::set<std::string> T_Sybase_DataHandle::RecordedOutputMarks() {
    vek::TQuery marks;
    marks.DatabaseName = ScriptDatabase ? ScriptDatabase->DatabaseName() : "";
    marks.SetSQLText("select FileName from TaskFiles where TaskId = " + std::to_string(TaskID));
    marks.Open();
    std::set<std::string> result;
    const std::string prefix = MarkFileName("");
    for (; !marks.Eof(); marks.Next()) {
        const std::string name = marks.Fields(0).AsString();
        if (name.starts_with(prefix)) result.insert(name.substr(prefix.size()));
    }
    return result;
}

void T_Sybase_DataHandle::ForgetOutputMark(const std::string& mark) {
    PelSQL("delete from TaskFiles where TaskId=" + std::to_string(TaskID) + " and FileName=?",
           {vek::Variant(MarkFileName(mark))});
}

void T_Sybase_DataHandle::SettleExportLeftovers() {
    const std::string folder = PartialFolder(LocalDir);
    try {
        // Without the marks nothing can tell what was recorded: everything waits for a later run.
        const std::set<std::string> marks = RecordedOutputMarks();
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
            if (!unfinished.count(mark)) ForgetOutputMark(mark);
        vek::RemoveDir(folder);
    } catch (const std::exception& e) {
        AddLog(Prefix + e.what(), llError);
    }
}
