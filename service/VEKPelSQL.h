// The SQL routines: one shared work query on the main database for small statements, the first-row cache that
// their answers land in, the start-up script runner and the fixed format settings.
//
// A statement whose first line begins, upper-cased, with "SELECT" or " CALL " is opened: the first row's values
// (at most 40 fields) replace the cache and the first value is returned. Any other statement is executed, yields
// unassigned and leaves the cache alone. Errors reach the caller. Everything runs on the main thread.
//
// Outside input goes in as parameters: each "?" of the statement takes the next value of params, bound by the
// database engine, so quotes and backslashes in it never change the statement.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/db/Database.h"
#include "platform/text/Variant.h"

// The work query: forward-only, and never scanned for named parameters.
class TPelWorkQuery : public vek::TQuery {
public:
    explicit TPelWorkQuery(const std::string& databaseName);
};

inline constexpr int PelFieldCapacity = 40;
inline constexpr std::size_t PelFieldNameLength = 47;

// The shared work query; none until the first RunSQLScript, renewed by each.
extern std::unique_ptr<TPelWorkQuery> PelWorkQuery;
// The database of the last RunSQLScript (not owned).
extern vek::TDatabase* ScriptDatabase;
// The script name the last RunSQLScript resolved, before the fall-back to VEKdata.sql.
extern std::string ScriptFileName;
// The first-row cache: entries 0 to PelFieldCount - 1 are valid.
extern std::string PelFieldNames[PelFieldCapacity];
extern vek::Variant PelFieldValues[PelFieldCapacity];
extern std::int32_t PelFieldCount;
// The last error: 0 at the start of each PelQuerySQL, -1 after a failure or a field-name miss.
extern std::int32_t PelErrorCode;
extern std::string PelErrorMessage;
// Takes GetCurrentDateText from the database's clock.
extern bool UseServerDate;

// Runs one statement on the given query (see above); the query's Params become params.
vek::Variant PelQuerySQL(const std::string& sql, vek::TQuery& query, const std::vector<vek::Variant>& params = {});
// PelQuerySQL on the work query. Raises "Database not selected." before the first RunSQLScript.
vek::Variant PelSQL(const std::string& sql, const std::vector<vek::Variant>& params = {});
// A field of the cached row by name (upper-cased, cut to 47 characters); a miss is logged and yields unassigned.
vek::Variant PelSQLField(const std::string& fieldName);
// Runs a script file line by line on the database; never raises for a failing statement.
void RunSQLScript(vek::TDatabase& database, const std::string& fileName);
// Disconnects and connects again; on the script database, runs its script again. Never raises.
void ReconnectDatabase(vek::TDatabase* database);
// "." decimal point, "DD.MM.YYYY" dates, "HH:MM" times.
void SetFormatSettings();
// The short date text of the date, without trailing non-digits, with ",", "/" and "-" as the date separator.
std::string DateToText(double date);
std::string GetCurrentDateText();
