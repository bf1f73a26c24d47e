// The last-export bookkeeping: per object, export command and part, the date and row id of the last exported
// record (table ExportLastDates of the main database), handed to the next export of that part.
#include "handles/SybaseDataHandle.h"

#include "platform/text/DateTime.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"

namespace {

// In this mask "mm" is the month and "nn" the minutes, so 5 March 2024, 14:07:09.250 is written as
// "05.03.2024 14:07:09.250".
const char* const LongDateFormat = "dd.mm.yyyy hh:nn:ss.zzz";

// 1 January 1980, 00:00.
double DefaultLastDate() { return vek::EncodeDate(1980, 1, 1); }

// Every occurrence of the word, in any case.
void ReplaceAll(std::string& text, const std::string& word, const std::string& value) {
    // The search runs on upper-cased copies while the replacement is made in the original, so
    // positions found in one must fit the other. The word must not be empty: an empty one would
    // match at every position and the loop would not end.
    const std::string upperWord = vek::UpperCase(word);
    std::size_t at = 0;
    for (;;) {
        at = vek::UpperCase(text).find(upperWord, at);
        if (at == std::string::npos) return;
        text.replace(at, word.size(), value);
        // Continues behind the inserted value, so a value that itself contains the word is not
        // replaced again.
        at += value.size();
    }
}

// Dates go into ExportLastDates as bound date-times, so that both kinds of main database keep them as such.
vek::Variant DateValue(double dateTime) { return vek::Variant::FromDateTime(dateTime); }

}  // namespace

// The leading blank lets callers append this straight to a select or an update. All three numbers
// are needed to single out the record of one part.
std::string T_Sybase_DataHandle::LastExportKey() const {
    return " where ObjectID = " + std::to_string(ObjectID) + " and ExportType_id = " + std::to_string(hExportType) +
           " and ExportTypeTask = " + std::to_string(CommandNo);
}

// PelSQLField reads from the select run just before, so no other PelSQL call may come between
// them. A date of 0 means "none stored" and is what DefaultLastExport looks for.
void T_Sybase_DataHandle::ReadLastExport(double& lastDate, std::string& rowId) {
    PelSQL("select LastDate, RowID from ExportLastDates" + LastExportKey());
    const vek::Variant date = PelSQLField("LastDate");
    lastDate = date.IsUnassigned() ? 0 : date.AsDateTime();
    rowId = PelSQLField("RowID").AsString();
}

// Also makes sure the record exists: the SetLastExpDate methods only update, so without this step
// a first export would have no record to write to.
void T_Sybase_DataHandle::DefaultLastExport(double& lastDate) {
    if (lastDate != 0) return;
    lastDate = DefaultLastDate();
    // A record whose date is NULL or zero is given the date; a second record of the same key would stand beside it.
    if (PelSQL("select count(*) from ExportLastDates" + LastExportKey()).AsInteger() > 0) {
        // Only the date is written; a row id already in the record stays.
        PelSQL("update ExportLastDates set LastDate = ?" + LastExportKey(), {DateValue(lastDate)});
        return;
    }
    PelSQL("insert into ExportLastDates(ObjectID, ExportType_id, ExportTypeTask, LastDate) values(" +
               std::to_string(ObjectID) + ", " + std::to_string(hExportType) + ", " + std::to_string(CommandNo) +
               ", ?)",
           {DateValue(lastDate)});
}

// The command text stays as it is: the date and row id reach it through the database variables
// bvrExportData and bvrRowId. Each statement has its own try block, so a failure is logged and the
// next one is still attempted.
void T_Sybase_DataHandle::GetLastExpDate(std::string& command) {
    AddLog("GetLastExpDate(" + command + ")", llDebug);
    double lastDate;
    std::string rowId;
    ReadLastExport(lastDate, rowId);
    // bvrRowId is an integer variable, so an empty row id is passed as 0.
    if (rowId.empty()) rowId = "0";
    auto execute = [this](const std::string& sql) {
        WorkQuery->Close();
        WorkQuery->SQL.clear();
        WorkQuery->SetSQLText(sql);
        WorkQuery->ExecSQL();
    };
    // The variable lives as long as the connection, so a later part exported over the same
    // connection finds it and must not create it again.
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
    DefaultLastExport(lastDate);
    try {
        // bvrExportData is not created here, unlike bvrRowId; if the set fails, the error is
        // logged and the method returns normally.
        execute("set bvrExportData = " + DB->QuotedStr(vek::FormatDateTime(LongDateFormat, lastDate)));
    } catch (const std::exception& e) {
        AddLog("Error in GetLastExpDate function : " + std::string(e.what()), llError);
    }
}

// Moves the cursor of ExportQuery, so field values read afterwards belong to the bookmarked row,
// or to the last row when no bookmark is set.
void T_Sybase_DataHandle::GoToLastExportedRow() {
    if (lastGoodRow_) {
        ExportQuery->GotoBookmark(*lastGoodRow_);
    } else {
        ExportQuery->Last();
    }
}

void T_Sybase_DataHandle::SetLastExpDate() {
    GoToLastExportedRow();
    vek::TField* dateField = ExportQuery->FindField("ExportDate");
    vek::TField* rowField = ExportQuery->FindField("RowID");
    const std::string rowId = rowField ? rowField->AsString() : "0";
    // A NULL date in the last row keeps the stored date; only the row id moves on.
    if (dateField && dateField->IsNull()) {
        PelSQL("Update ExportLastDates set RowID=?" + LastExportKey(), {vek::Variant(rowId)});
        return;
    }
    // A result without an ExportDate column stores the current time instead. This differs from a
    // column that is there but NULL, which was handled above.
    const double exportDate = dateField ? dateField->AsDateTime() : vek::Now();
    PelSQL("Update ExportLastDates set RowID=?, LastDate = ?" + LastExportKey(),
           {vek::Variant(rowId), DateValue(exportDate)});
}

// Here the values are written into the command itself as quoted text. An empty row id stays empty,
// where T_Sybase_DataHandle::GetLastExpDate would use 0.
void T_Sybase_DataHandle::ReplacePlaceholders(std::string& command, const std::string& dateFormat) {
    double lastDate;
    std::string rowId;
    ReadLastExport(lastDate, rowId);
    DefaultLastExport(lastDate);
    ReplaceAll(command, "$LastDate$", DB->QuotedStr(vek::FormatDateTime(dateFormat, lastDate)));
    ReplaceAll(command, "$RowID$", DB->QuotedStr(rowId));
}

void T_NaVision_Handle::GetLastExpDate(std::string& command) { ReplacePlaceholders(command, "dd.mm.yyyy hh:nn"); }

void T_NaVision_Handle::SetLastExpDate() {
    // The inherited call stores the date, and the row id as well; the update below then writes the
    // row id once more from the same row.
    T_Sybase_DataHandle::SetLastExpDate();
    GoToLastExportedRow();
    PelSQL("Update ExportLastDates set RowID = ?" + LastExportKey(),
           {vek::Variant(ExportQuery->FieldByName("RowID").AsString())});
}

void T_MySQL_DataHandle::GetLastExpDate(std::string& command) {
    ReplacePlaceholders(command, "yyyy-mm-dd hh:nn:ss.zzz");
}

void T_MySQL_DataHandle::SetLastExpDate() {
    GoToLastExportedRow();
    vek::TField& dateField = ExportQuery->FieldByName("ExportDate");
    // With a NULL date the record stays untouched. This variant does not write the row id at all.
    if (dateField.IsNull()) return;
    PelSQL("Update ExportLastDates set LastDate = ?" + LastExportKey(), {DateValue(dateField.AsDateTime())});
}
