// The table import: import files into named or generic tables of an object database under a session number.
#include "handles/SybaseTableImport.h"

#include <algorithm>
#include <cmath>
#include <random>

#include "handles/DriverKit.h"
#include "handles/ObjectProperties.h"
#include "handles/SybaseDataHandle.h"
#include "handles/SybaseLoadCommit.h"
#include "platform/fs/Files.h"
#include "platform/svc/Service.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "platform/text/Format.h"
#include "platform/text/ScopeExit.h"
#include "service/Logs.h"
#include "service/VEKDMUnit.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"

// ---- names, types, rules and values ----

bool IsGenericImportTable(const std::string& table) { return table == "ImportData" || table == "ImportMySQL"; }

// The result runs in table order, whatever order the file uses: table columns Id, Name, City and
// file names City, Id give 1, -1, 0. No file column is used up by a match, so the same one can
// feed more than one table column.
std::vector<int> MapColumnsByName(const vek::TStrings& tableColumns, const std::string& namesLine) {
    const TNameLookup fileNames(SplitImportNames(namesLine));
    std::vector<int> map;
    map.reserve(tableColumns.size());
    for (const std::string& column : tableColumns) map.push_back(fileNames.Find(column));
    return map;
}

char ImportTypeLetter(vek::TFieldType type) {
    using vek::TFieldType;
    if (vek::IsIntegerType(type)) return '0';
    if (vek::IsFloatType(type)) return '1';
    switch (type) {
    case TFieldType::ftDate: return 'D';
    case TFieldType::ftTime: return 'H';
    case TFieldType::ftDateTime: return 'M';
    default: return 'T';
    }
}

// The field's own type decides the conversion here, not the letter in ColTypes. A value that
// raises ends the whole import, since AppendImportRows reports failure and ImportFile then rolls
// back the rows already added.
void SetImportValue(vek::TField& field, const std::string& value) {
    const vek::TFieldType type = field.DataType();
    // SetAsFloat rounds for integer fields (a half to the even neighbour) and keeps the fraction otherwise.
    if (vek::IsFloatType(type) || vek::IsIntegerType(type)) return field.SetAsFloat(ParseFloat(value));
    field.SetAsString(value);
}

// "Qty;0;NOT IN select Code from Stock" becomes name Qty, type "0", rule "N" and the select
// "select Code from Stock"; "Qty;0" stops after the type with rule "-"; "Qty;;&" keeps the default
// type "T" and gets rule "&".
TImportRule ParseImportRule(const std::string& entry) {
    TImportRule rule;
    std::string rest = entry, type;
    CutToken(rest, ';', rule.Name);
    if (rest.empty()) {
        rule.NameOnly = true;
        return rule;
    }
    CutToken(rest, ';', type);
    if (!type.empty()) rule.Type = type[0];
    if (rest.empty()) {
        rule.Rule = '-';
    } else if (rest == "&") {
        rule.Rule = '&';
    } else if (vek::UpperCase(rest.substr(0, 7)) == "NOT IN ") {
        // Upper case serves only the comparison: the seven characters of the prefix are dropped
        // and the select keeps the spelling it was given.
        rule.Rule = 'N';
        rule.Select = rest.substr(7);
    } else {
        rule.Rule = 'L';
        rule.Select = rest;
    }
    return rule;
}

// The search is case-sensitive, so a rule that gives "d" instead of "D" is refused by
// ParseColumnRules.
bool IsImportTypeLetter(char letter) {
    return letter != '\0' && std::string_view("01DHMT").find(letter) != std::string_view::npos;
}

// ---- the import of one file ----

namespace {

const std::string& Prefix = DbLinePrefix;

// A name from the header that is no plain identifier never reaches a statement.
bool CheckImportName(const std::string& fileName, const std::string& kind, const std::string& name) {
    // An empty name passes because it is legitimate: a file need not name a procedure, and a
    // missing table is dealt with in PrepareImportTable. The check matters most for the procedure,
    // which ImportFile joins into the text of its CALL, where a name cannot be a bound parameter.
    if (name.empty() || IsImportIdentifier(name)) return true;
    AddLog(Prefix + "The import file " + fileName + " is refused: its " + kind + " name \"" + ShownName(name) +
               "\" is no plain identifier.",
           llError);
    return false;
}

// The column arrays hold ImportColumnCapacity entries: a wider import is refused, never cut.
bool TooManyColumns(const std::string& table, int columns) {
    // Exactly 128 columns still fit. The -1 that PrepareImportTable uses for a width not yet known
    // passes too, which is why MapImportColumns asks again once the table is open.
    if (columns <= ImportColumnCapacity) return false;
    AddLog(Prefix + "The import into " + table + " is refused: it has " + std::to_string(columns) +
               " columns, and at most " + std::to_string(ImportColumnCapacity) + " can be filled.",
           llError);
    return true;
}

// A session number from 1 to 10000000, drawn from a generator seeded with the time of day in milliseconds.
std::int32_t DrawSessionNumber() {
    // The fraction of the day becomes milliseconds: noon, 0.5, gives 43200000. The generator is
    // made anew on each call, so two calls within one millisecond draw the same number; a caller
    // that retries gets another one only after the clock has moved on.
    const double now = vek::Now();
    const auto ms = static_cast<std::uint32_t>(std::llround((now - std::floor(now)) * 86400000.0));
    std::mt19937 generator(ms);
    return std::uniform_int_distribution<std::int32_t>(1, 10000000)(generator);
}

}  // namespace

TTableImport::TTableImport(T_Sybase_DataHandle& handle, std::string fileName)
    : handle_(handle), fileName_(std::move(fileName)) {}

// Reading the header, checking names and working out columns and rules all come before the
// transaction, so a file refused there leaves nothing to roll back. The rows, the procedure and
// the count of session rows come inside it. A stop request leaves as an exception; other failures
// caught here are logged and end in false.
bool TTableImport::ImportFile(const std::string& tableName, const vek::TStrings* rules,
                              const vek::TStrings* options) {
    vek::TDatabase& db = *handle_.DB;
    vek::TQuery& workQuery = *handle_.WorkQuery;
    vek::TTable& table = VEKDM->tblImport;
    // Whatever happens, the table is closed and the file let go.
    const vek::ScopeExit release([&] {
        ImportStream.reset();
        try {
            table.Close();
        } catch (const std::exception& e) {
            // After the commit or the roll-back no row is held back; a destructor must not raise all the same.
            AddLog(Prefix + e.what(), llError);
        }
    });

    bool result = false;
    bool procedureRan = false;
    try {
        // The import table and the work query belong to the shared data module and outlive this
        // import, so both are pointed at this handle's database again for each file, with the
        // table closed first.
        table.Close();
        table.DatabaseName = db.DatabaseName();
        VEKDM->qrWork.DatabaseName = db.DatabaseName();
        vek::TStringList names;
        std::int32_t session = 0;
        // These are the values of a column that no rule mentions: text type, no rule, no length.
        // ParseColumnRules skips empty entries and relies on them.
        ColTypes.fill('T');
        ColRules.fill('-');
        ColMaxLen.fill(0);
        std::string target = tableName, procedure, namesLine;
        std::int32_t columnCount = 0;
        // The order counts. The header may replace the target, so the names are checked only after
        // it is read, and before PrepareImportTable opens a table by that name. MapImportColumns
        // comes last, because it needs the final column names and leaves the table open for the
        // rows.
        if (!ReadImportFile(options, namesLine, target, procedure) ||
            !CheckImportName(fileName_, "table", target) || !CheckImportName(fileName_, "procedure", procedure) ||
            !PrepareImportTable(columnCount, session, target, rules, names) ||
            !ParseColumnRules(columnCount, rules, names, session) || !MapImportColumns(columnCount, namesLine, names))
            return false;
        // From here each way out has to end the transaction: a false from AppendImportRows rolls
        // back below, a stop request goes through LoadBrokenOff, and any other standard exception
        // through LoadFailureText.
        db.StartTransaction();
        if (!AppendImportRows(session, columnCount)) {
            db.Rollback();
            return false;
        }
        if (!procedure.empty()) {
            // The held-back rows go first, so that a row the table refuses is not taken for the procedure's failure.
            table.Close();
            // The flag is up only while the call runs. LoadFailureText looks for the routine's own
            // message on the strength of it, so a failing commit or an earlier refused row must
            // not find it set.
            procedureRan = true;
            PelQuerySQL("CALL " + procedure + "(?, ?)", workQuery, {vek::Variant(session), vek::Variant(fileName_)});
            procedureRan = false;
        }
        // Rows that carry the session number (still there after the procedure) tell a later run that this commit
        // took effect: the file's mark goes on the disk before it.
        std::string mark;
        // Without a procedure this is the first close after the rows, and it must come before the
        // count so that rows still held back are in the table. If the count is 0, because the file
        // had no rows or the procedure removed them, no mark is made: the table could not vouch
        // for the load later.
        table.Close();
        if (session != 0 && PelQuerySQL(SessionClashSQL(db, table.TableName), workQuery, {vek::Variant(session)})
                                    .AsInteger() != 0)
            mark = MarkLoading(fileName_, session);
        db.Commit();
        // This has to follow the commit: a file taken out of the work folder earlier would be lost
        // to the next run if the commit then failed.
        handle_.Committed(fileName_, mark, vek::ChangeFileExt(vek::ExtractFileName(fileName_), ".QM-"));
        result = true;
    } catch (const vek::EStopRequested&) {
        LoadBrokenOff(db, fileName_);
        throw;
    } catch (const std::exception& e) {
        AddLog(Prefix + " " + LoadFailureText(db, workQuery, e.what(), procedureRan), llError);
        result = false;
    }
    return result;
}

// Leaves the stream just before the first data line, where AppendImportRows goes on reading.
// Failures are logged here, so the caller only needs the false.
bool TTableImport::ReadImportFile(const vek::TStrings* options, std::string& namesLine, std::string& tableName,
                                  std::string& procedureName) {
    try {
        ImportStream = std::make_unique<TImportLineReader>(fileName_);
        TImportHeader header;
        std::string error;
        if (!ReadImportHeader(*ImportStream, options && OptionValue(*options, "USE FIRST") == "TRUE", header, error)) {
            AddLog(Prefix + error, llError);
            return false;
        }
        // A bracketed header wins over the caller's table, even when the name it carries is empty.
        // Without brackets the caller's table stays and no procedure runs.
        if (header.Bracketed) {
            tableName = header.Table;
            procedureName = header.Procedure;
        }
        namesLine = header.NamesLine;
        ImportLineNo = static_cast<std::int32_t>(ImportStream->LineCount());
        return true;
    } catch (const std::exception& e) {
        AddLog(Prefix + e.what(), llError);
        return false;
    }
}

// Settles the width in one of three ways: a named table gives its field count, a generic one with
// rules the number of rules, and a generic one without rules -1, meaning that the width is taken
// from the opened table later. A named table without a session column leaves sessionMode at the
// caller's 0.
bool TTableImport::PrepareImportTable(std::int32_t& columnCount, std::int32_t& sessionMode,
                                      const std::string& tableName, const vek::TStrings* rules,
                                      vek::TStrings& names) {
    vek::TTable& table = VEKDM->tblImport;
    // An empty table name is enough when there are rules: the import then goes to ImportData, one
    // rule per column.
    if (tableName.empty() && !rules) {
        AddLog(Prefix + LangString(25), llError);
        return false;
    }
    if (!tableName.empty() && !IsGenericImportTable(tableName)) {
        table.TableName = tableName;
        table.Open();
        columnCount = table.FieldCount();
        if (TooManyColumns(tableName, columnCount)) return false;
        for (int i = 0; i < columnCount; ++i) {
            const vek::TField& field = table.Fields(i);
            names.push_back(field.FieldName());
            // Any value but 0 makes AppendImportRows draw a number; the sign only tells
            // ParseColumnRules that rules are matched by name here, not by position.
            if (vek::UpperCase(field.FieldName()) == "SESSION") sessionMode = -1;
            ColTypes[i] = ImportTypeLetter(field.DataType());
            ColRules[i] = '-';
        }
        table.Close();
        return true;
    }
    table.TableName = tableName == "ImportMySQL" ? "ImportMySQL" : "ImportData";
    sessionMode = 1;
    columnCount = rules ? static_cast<std::int32_t>(rules->size()) : -1;
    return !TooManyColumns(table.TableName, columnCount);
}

// For a generic table the rule at position i describes column i and supplies its name. For a named
// table the names are known already, so the first rule whose name equals the column's, in any
// case, applies.
bool TTableImport::ParseColumnRules(std::int32_t columnCount, const vek::TStrings* rules,
                                    vek::TStrings& names, std::int32_t sessionMode) {
    if (!rules) return true;
    for (int i = 0; i < columnCount; ++i) {
        std::string entry;
        if (sessionMode > 0) {
            if (i < static_cast<int>(rules->size())) entry = (*rules)[i];
        } else {
            for (const std::string& candidate : *rules) {
                std::string rest = candidate, name;
                CutToken(rest, ';', name);
                if (i < static_cast<int>(names.size()) && vek::UpperCase(name) == vek::UpperCase(names[i])) {
                    entry = candidate;
                    break;
                }
            }
        }
        if (vek::Trim(entry).empty()) continue;
        const TImportRule rule = ParseImportRule(entry);
        if (rule.NameOnly) {
            names.push_back(rule.Name);
            ColTypes[i] = 'T';
            ColRules[i] = '-';
            continue;
        }
        if (sessionMode > 0) {
            names.push_back(rule.Name);
            if (!IsImportTypeLetter(rule.Type)) {
                const vek::Variant letter(std::string(1, rule.Type));
                AddLog(Prefix + vek::Format(LangString(26), {letter, vek::Variant(entry)}), llError);
                return false;
            }
            // Reached for generic tables only; a named table keeps the letter that
            // PrepareImportTable took from the real field type.
            ColTypes[i] = rule.Type;
        }
        ColRules[i] = rule.Rule;
        const std::string& select = rule.Select;
        if (select.empty()) continue;
        // The select runs now, before the transaction, so that one the database rejects refuses
        // the file before any row is added.
        try {
            vek::TQuery& query = VEKDM->qrWork;
            query.Close();
            query.SetSQLText(select);
            query.Open();
            std::size_t longest = 0;
            for (query.First(); !query.Eof(); query.Next())
                longest = std::max(longest, query.FieldCount() > 0 ? query.Fields(0).AsString().size() : 0);
            query.Close();
            ColMaxLen[i] = static_cast<std::uint8_t>(longest % 256);
        } catch (const std::exception& e) {
            // The query is shared, so it must not stay open after a failure.
            VEKDM->qrWork.Close();
            AddLog(Prefix + e.what(), llError);
            return false;
        }
    }
    return true;
}

bool TTableImport::MapImportColumns(std::int32_t columnCount, const std::string& namesLine,
                                    vek::TStrings& names) {
    vek::TTable& table = VEKDM->tblImport;
    try {
        if (columnCount >= 0) {
            // The list of names can be longer than the table, because a name-only rule for a named
            // table adds its name once more at the end. Only the first columnCount names stand for
            // columns.
            const vek::TStrings columns(names.begin(), names.begin() + std::min<std::size_t>(names.size(), columnCount));
            const std::vector<int> map = MapColumnsByName(columns, namesLine);
            // Columns beyond the known names get -1, so that no entry in use keeps a value that
            // was never set.
            for (int j = 0; j < columnCount; ++j) ColMap[j] = j < static_cast<int>(map.size()) ? map[j] : -1;
        }
        table.Open();
        // A generic table without rules is mapped by position, field 0 from value 0 and so on, and
        // its width is checked here because PrepareImportTable could not know it.
        if (columnCount == -1) {
            if (TooManyColumns(table.TableName, table.FieldCount())) return false;
            names = table.FieldNames();
            for (int i = 0; i < table.FieldCount(); ++i) ColMap[i] = i;
        }
        return true;
    } catch (const std::exception& e) {
        AddLog(Prefix + e.what(), llError);
        return false;
    }
}

// Adds the rows to the table that MapImportColumns left open. The transaction belongs to
// ImportFile: this method drops only the unfinished row and leaves the roll-back to its caller.
bool TTableImport::AppendImportRows(std::int32_t& session, std::int32_t columnCount) {
    vek::TTable& table = VEKDM->tblImport;
    try {
        if (session != 0) {
            const std::string clash = SessionClashSQL(*handle_.DB, table.TableName);
            std::int32_t n;
            // Draws until no row of the table carries the number, since the count before the
            // commit and the settling of a later run both take a matching row as proof of this
            // very load.
            do {
                n = DrawSessionNumber();
            } while (PelQuerySQL(clash, *handle_.WorkQuery, {vek::Variant(n)}).AsInteger() != 0);
            session = n;
        }
        const int fieldCount = table.FieldCount();
        vek::TStringList values;
        std::string line;
        while (ReadImportRow(*ImportStream, line, values)) {
            if (vek::StopRequested()) throw vek::EStopRequested();
            table.Append();
            if (session != 0) table.FieldByName("Session").SetAsInteger(session);
            // Without rules a row fills as many fields as it has values, but never the last two
            // fields: with 10 fields, a row of 12 values fills 8 and a row of 3 fills 3.
            const int count =
                columnCount >= 0 ? columnCount : std::min(static_cast<int>(values.size()), fieldCount - 2);
            for (int i = 0; i < count; ++i) {
                const int k = ColMap[i];
                // A column with no file column and no rule is left untouched, so the table's own
                // default or NULL applies. With a rule it is still set, through index -1.
                if (k == -1 && ColRules[i] == '-') continue;
                SetImportValue(table.Fields(i), ImportValue(values, k));
            }
            // The table may hold the row back, so a refusal can also surface later, when
            // ImportFile closes the table.
            table.Post();
        }
        return true;
    } catch (const vek::EStopRequested&) {
        table.Cancel();
        throw;
    } catch (const std::exception& e) {
        table.Cancel();
        AddLog(Prefix + e.what(), llError);
        return false;
    }
}

// ---- the import on the handle ----

bool T_Sybase_DataHandle::ImportFiles(const vek::TStrings& files) {
    bool result = true;
    try {
        const bool stamp = ReadProperty(PropertyStatements.ArchiveTimeStamp, ObjectID).AsInteger() != 0;
        for (const std::string& file : files) {
            AddLog(Prefix + vek::Format(LangString(142) + " ...", {vek::Variant(file)}), llInfo);
            // With neither a table nor rules passed, the file's own header must name the table;
            // otherwise PrepareImportTable refuses it. The first refused file ends the loop, and
            // those after it are not attempted in this run.
            if (!ImportFile(file, "", nullptr, nullptr)) {
                result = false;
                break;
            }
            AddLog(Prefix + "DONE", llInfo);
            // Straight to its archive name: neither a failed rename nor an older ".QM-" file of that name can leave
            // the imported file behind to be imported again.
            std::string reason;
            if (!ArchiveCommitted(file, vek::ChangeFileExt(vek::ExtractFileName(file), ".QM-"), stamp, reason)) {
                AddLog(Prefix + "File " + file + " was imported, but could not be moved to the archive: " + reason,
                       llError);
                result = false;
                // One that waits in the loading folder is moved on by a later run; one still in the work folder
                // would be imported again, and so would the files after it.
                if (vek::FileExists(file)) break;
            }
        }
    } catch (const vek::EStopRequested&) {
        // Caught ahead of the general handler so that a stop request reaches the task run as such
        // and is not logged as a failed import.
        throw;
    } catch (const std::exception& e) {
        AddLog(Prefix + e.what(), llError);
        result = false;
    }
    return result;
}

bool T_Sybase_DataHandle::ImportFile(const std::string& fileName, const std::string& tableName,
                                     const vek::TStrings* rules, const vek::TStrings* options) {
    // The handle outlives the file, so what an earlier commit left here is cleared first;
    // otherwise a failed import could be taken for that earlier one.
    committed_ = {};
    return TTableImport(*this, fileName).ImportFile(tableName, rules, options);
}
