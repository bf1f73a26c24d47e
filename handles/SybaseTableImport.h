// The table import: an import file into a named or a generic table of the handle's object database, inside one
// transaction, under a session number; the column mapping, the column rules and the conversion of the values.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "handles/SybaseImportFile.h"
#include "platform/db/DataSet.h"
#include "platform/text/Text.h"

class T_Sybase_DataHandle;

inline constexpr int ImportColumnCapacity = 128;

// The generic tables, filled by position.
bool IsGenericImportTable(const std::string& table);

// Per table column, the index of the file column of the names line (SplitImportNames) that feeds it, found
// through FindInList; -1 for none.
std::vector<int> MapColumnsByName(const vek::TStrings& tableColumns, const std::string& namesLine);

// The type letter of a column: "0" integers, "1" floating point, currency and BCD, "D" date, "H" time,
// "M" date-time, "T" any other.
char ImportTypeLetter(vek::TFieldType type);

// One entry of the column rules, "name;type;rule", its parts cut off with CutToken (trimmed, any may be missing).
struct TImportRule {
    std::string Name;
    bool NameOnly = false;  // nothing after the name
    char Type = 'T';        // the type part's first character; "T" when the part is empty
    char Rule = '-';        // "-" none, "&" set from an empty value, "N" a "NOT IN " select, "L" any other select
    std::string Select;     // the select of "N" and "L"
};
TImportRule ParseImportRule(const std::string& entry);
// The type letters that a rule may give.
bool IsImportTypeLetter(char letter);

// Sets a field of the row being appended from a file value (already unescaped): floating point, currency and
// decimal fields take the number that ParseFloat reads, keeping its fraction; integer fields that number
// rounded to the nearest whole, a half to the even neighbour; any other field the text, converted by the
// engine (empty leaves a date or time NULL). Raises vek::EConvertError for a value that is no number.
void SetImportValue(vek::TField& field, const std::string& value);


// The import of one file on the handle's database and work query, made for that file alone: what its steps hand
// each other lives here and goes with it, so that nothing carries over from one file to the next.
class TTableImport {
public:
    TTableImport(T_Sybase_DataHandle& handle, std::string fileName);

    // The file inside one transaction: its rows, then the header's procedure. True when both were committed.
    bool ImportFile(const std::string& tableName, const vek::TStrings* rules, const vek::TStrings* options);
    // Opens the file and reads it up to its first data line.
    bool ReadImportFile(const vek::TStrings* options, std::string& namesLine, std::string& tableName,
                        std::string& procedureName);
    // sessionMode: 0 no session, -1 named table with a session column, 1 generic table.
    bool PrepareImportTable(std::int32_t& columnCount, std::int32_t& sessionMode, const std::string& tableName,
                            const vek::TStrings* rules, vek::TStrings& names);
    bool ParseColumnRules(std::int32_t columnCount, const vek::TStrings* rules, vek::TStrings& names,
                          std::int32_t sessionMode);
    bool MapImportColumns(std::int32_t columnCount, const std::string& namesLine, vek::TStrings& names);
    // session: the session mode on entry, the drawn session number on return.
    bool AppendImportRows(std::int32_t& session, std::int32_t columnCount);

    std::unique_ptr<TImportLineReader> ImportStream;  // the file, read line by line; none outside ImportFile
    std::int32_t ImportLineNo = 0;                    // lines of the file up to its first data line
    std::array<char, ImportColumnCapacity> ColTypes{};          // type letter per table column
    std::array<char, ImportColumnCapacity> ColRules{};          // rule letter per table column
    std::array<std::uint8_t, ImportColumnCapacity> ColMaxLen{}; // longest allowed value per table column
    std::array<std::int32_t, ImportColumnCapacity> ColMap{};    // file column feeding each table column, -1 none

private:
    T_Sybase_DataHandle& handle_;
    const std::string fileName_;
};
