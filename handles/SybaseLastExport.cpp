// The last-export bookkeeping: per object, export command and part, the date and row id of the last exported
// record (table ExportLastDates of the main database), handed to the next export of that part.
#include "handles/SybaseDataHandle.h"

#include "handles/SybaseExportCommit.h"
#include "platform/text/DateTime.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"

namespace {

// In this mask "mm" is the month and "nn" the minutes, so 5 March 2024, 14:07:09.250 is written as
// "05.03.2024 14:07:09.250".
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
    if (exportOutput_ && exportOutput_->LastGoodRow()) {
        ExportQuery->GotoBookmark(*exportOutput_->LastGoodRow());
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
