/*
 * Runs SQL through one shared work query and keeps the first row of the latest result set in
 * globals. RunSQLScript creates that query for a database and feeds it a script line by line;
 * until then PelSQL refuses to work. PelSQL passes its text to PelQuerySQL, which fills the field
 * arrays, and PelSQLField reads them by name afterwards. Errors are recorded in PelErrorCode and
 * PelErrorMessage as well as thrown or logged.
 */
#include "service/VEKPelSQL.h"

#include <algorithm>
#include <cctype>

#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "platform/text/Text.h"
#include "service/AppDirs.h"
#include "service/Logs.h"

std::unique_ptr<TPelWorkQuery> PelWorkQuery;
vek::TDatabase* ScriptDatabase = nullptr;
std::string ScriptFileName;
std::string PelFieldNames[PelFieldCapacity];
vek::Variant PelFieldValues[PelFieldCapacity];
std::int32_t PelFieldCount = 0;
std::int32_t PelErrorCode = 0;
std::string PelErrorMessage;
bool UseServerDate = false;

TPelWorkQuery::TPelWorkQuery(const std::string& databaseName) {
    DatabaseName = databaseName;
    UniDirectional = true;
    ParamCheck = false;
}

// Returns the first field of the first row, or an unassigned value when there is no row or the
// statement yields none. A statement that is only executed leaves the fields of the previous
// result in place.
vek::Variant PelQuerySQL(const std::string& sql, vek::TQuery& query, const std::vector<vek::Variant>& params) {
    vek::Variant result;
    PelErrorCode = 0;
    query.Close();
    query.SQL.clear();
    query.SetSQLText(sql);
    query.Params = params;
    // Raised before the try block, so an empty text leaves PelErrorCode at 0.
    if (query.SQL.empty()) throw vek::EListError("List index out of bounds (0)");
    const std::string key = vek::UpperCase(query.SQL[0].substr(0, 6));
    try {
        if (query.DatabaseName.empty()) throw vek::EDatabaseError("Database not selected.");
        // The first six characters decide: "select" and " call " with its leading blank open a
        // result; everything else is executed.
        if (key == "SELECT" || key == " CALL ") {
            // Zero while opening, so that after a failure PelSQLField finds no fields of an older
            // result.
            PelFieldCount = 0;
            query.Open();
            const int count = std::min(query.FieldCount(), PelFieldCapacity);
            const bool noRow = query.Eof();
            for (int i = 0; i < count; ++i) {
                vek::TField& field = query.Fields(i);
                PelFieldNames[i] = vek::UpperCase(field.FieldName()).substr(0, PelFieldNameLength);
                // An empty result still records its field names, each with an unassigned value, so
                // PelSQLField finds them without an error.
                PelFieldValues[i] = noRow ? vek::Variant() : field.Value();
            }
            PelFieldCount = count;
            if (count > 0) result = PelFieldValues[0];
        } else {
            query.ExecSQL();
        }
    } catch (const std::exception& e) {
        // The query isn't closed on this path; the Close at the start of its next run does that.
        PelErrorCode = -1;
        PelErrorMessage = e.what();
        throw;
    }
    query.Close();
    return result;
}

vek::Variant PelSQL(const std::string& sql, const std::vector<vek::Variant>& params) {
    // Before the first script there is no work query; refuse rather than touch nothing.
    if (!PelWorkQuery) {
        PelErrorCode = -1;
        PelErrorMessage = "Database not selected.";
        throw vek::EDatabaseError(PelErrorMessage);
    }
    return PelQuerySQL(sql, *PelWorkQuery, params);
}

// The name is shortened and upper-cased like the stored ones, and the first match wins. An unknown
// field is logged and gives an unassigned value instead of an exception.
vek::Variant PelSQLField(const std::string& fieldName) {
    const std::string name = vek::UpperCase(fieldName.substr(0, PelFieldNameLength));
    for (int i = 0; i < PelFieldCount; ++i) {
        if (PelFieldNames[i] == name) return PelFieldValues[i];
    }
    PelErrorCode = -1;
    PelErrorMessage = "[PelSQLField] Field not found: " + name;
    AddLog(PelErrorMessage, llError);
    return vek::Variant();
}

namespace {

// The script's file name: the given one, else the alias, else the database name; ".SQL" when it has no dot;
// AppDir in front when it has no folder.
std::string ResolveScriptName(const vek::TDatabase& database, const std::string& fileName) {
    std::string name = fileName;
    if (name.empty()) name = database.AliasName;
    if (name.empty()) name = database.DatabaseName();
    // With no file name and the alias "VEKData" the result is AppDir + "VEKData.SQL".
    if (name.find('.') == std::string::npos) name += ".SQL";
    const bool hasFolder = name.find_first_of("\\/:") != std::string::npos;
    if (!hasFolder) name = AppDir + name;
    return name;
}

}  // namespace

void RunSQLScript(vek::TDatabase& database, const std::string& fileName) {
    ScriptDatabase = &database;
    // Dropped first, so that if building the new query throws, PelSQL refuses instead of using the
    // previous database.
    PelWorkQuery.reset();
    PelWorkQuery = std::make_unique<TPelWorkQuery>(database.DatabaseName());
    PelFieldCount = 0;
    // The resolved name is kept even when the fallback script runs, so a later reconnect looks for
    // the intended file first.
    ScriptFileName = ResolveScriptName(database, fileName);
    std::string script = ScriptFileName;
    if (!vek::FileExists(script)) script = AppDir + "VEKdata.sql";
    std::vector<std::string> lines;
    if (vek::FileExists(script)) {
        try {
            lines = vek::ReadTextLines(script);
        } catch (const std::exception& e) {
            AddLog("Error while reading \"" + script + "\" : " + e.what(), llError);
        }
    }
    for (const std::string& line : lines) {
        if (line.size() < 2) continue;
        const std::string key = vek::UpperCase(line.substr(0, 2));
        // Each line is a statement of its own; batch separators are recognised by their first two
        // characters alone.
        if (key == "GO" || key == ";;") continue;
        try {
            PelSQL(line);
        } catch (const std::exception& e) {
            AddLog("Error while executing \"" + line + "\" : " + e.what(), llError);
            // The first failing statement ends the script. Those before it stay executed, and the
            // caller gets no exception.
            break;
        }
    }
    // Also reached when the script is missing or has failed, so the fixed formats are in force
    // either way.
    SetFormatSettings();
}

void ReconnectDatabase(vek::TDatabase* database) {
    try {
        if (!database) throw vek::EDatabaseError("Database not selected.");
        database->Close();
        database->Open();
        // Only the database of the latest script gets its statements run again on the new
        // connection. Failures, a null database included, end in the log.
        if (database == ScriptDatabase) RunSQLScript(*database, ScriptFileName);
    } catch (const std::exception& e) {
        AddLog("Could not reconnect. Reason: " + std::string(e.what()), llError);
    }
}

void SetFormatSettings() {
    vek::TFormatSettings& settings = vek::FormatSettings();
    settings.DecimalSeparator = '.';
    settings.DateSeparator = '.';
    settings.TimeSeparator = ':';
    settings.ShortDateFormat = "DD.MM.YYYY";
    settings.ShortTimeFormat = "HH:MM";
    settings.LongTimeFormat = "HH:MM";
}

// Cuts whatever follows the last digit and unifies the separators: with "." set, "7-8-2000 y"
// becomes "7.8.2000".
std::string DateToText(double date) {
    std::string s = vek::DateToStr(date);
    while (!s.empty() && !std::isdigit(static_cast<unsigned char>(s.back()))) s.pop_back();
    const char separator = vek::FormatSettings().DateSeparator;
    for (char& c : s) {
        if (c == ',' || c == '/' || c == '-') c = separator;
    }
    return s;
}

// Tries two server spellings in turn and falls back to the local clock. With UseServerDate on, the
// queries overwrite the stored fields and the error state, so a caller has to read its own
// PelSQLField values first.
std::string GetCurrentDateText() {
    if (!UseServerDate) return DateToText(vek::Now());
    try {
        return PelSQL("SELECT String(current date)").AsString();
    } catch (const std::exception&) {
    }
    try {
        return DateToText(PelSQL("SELECT Now()").AsDateTime());
    } catch (const std::exception&) {
    }
    return DateToText(vek::Now());
}
