// The table import: import files into named or generic tables of an object database under a session number.
#include "handles/SybaseTableImport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
#include "service/Logs.h"
#include "service/VEKDMUnit.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"

// ---- the import file, read as a stream ----

namespace {

constexpr std::size_t ReadBlockSize = 64 * 1024;

int OpenForReading(const std::string& fileName) {
    const int fd = ::open(vek::MapPath(fileName).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw vek::EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    return fd;
}

}  // namespace

TImportLineReader::TImportLineReader(const std::string& fileName) : fd_(OpenForReading(fileName)), fileName_(fileName) {
    buffer_.resize(ReadBlockSize);
}

bool TImportLineReader::Fill() {
    if (eof_) return false;
    ssize_t n;
    do {
        n = ::read(fd_.get(), buffer_.data(), buffer_.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) throw vek::Exception("Cannot read file \"" + fileName_ + "\". " + std::strerror(errno));
    pos_ = 0;
    end_ = static_cast<std::size_t>(n);
    if (n == 0) eof_ = true;
    return n > 0;
}

bool TImportLineReader::ReadLine(std::string& line) {
    line.clear();
    bool any = false;  // a character or a line end was seen: there is a line, even an empty one
    for (;;) {
        if (pos_ == end_ && !Fill()) break;
        if (pendingCR_) {
            pendingCR_ = false;
            if (buffer_[pos_] == '\n') ++pos_;
            continue;
        }
        const char* start = buffer_.data() + pos_;
        const std::size_t left = end_ - pos_;
        std::size_t k = 0;
        while (k < left && start[k] != '\r' && start[k] != '\n' && start[k] != '\0') ++k;
        if (line.size() + k > ImportMaxLineLength)
            throw vek::Exception("Line " + std::to_string(lines_ + 1) + " of \"" + fileName_ + "\" is longer than " +
                                 std::to_string(ImportMaxLineLength) + " bytes");
        line.append(start, k);
        pos_ += k;
        if (k > 0) any = true;
        if (pos_ == end_) continue;
        const char c = buffer_[pos_++];
        if (c == '\0') {
            // The text ends here: nothing after a NUL is read.
            eof_ = true;
            pos_ = end_;
            break;
        }
        if (c == '\r') pendingCR_ = true;
        ++lines_;
        return true;
    }
    if (any) ++lines_;
    return any;
}

// ---- header and names ----

bool ReadImportHeader(TImportLineReader& reader, bool useFirst, TImportHeader& header, std::string& error) {
    header = TImportHeader();
    std::string line;
    bool found = false;
    while (!found && reader.ReadLine(line)) found = !line.empty();
    if (!found) {
        error = LangString(24);
        return false;
    }
    std::string skipped;
    if (line.size() >= 2 && line.front() == '[' && line.back() == ']') {
        header.Bracketed = true;
        const std::string inner = line.substr(1, line.size() - 2);
        const vek::TStringList items = SplitFields(inner, ';');
        header.Table = vek::Trim(items[0]);
        if (items.size() >= 2) header.Procedure = vek::Trim(items[1]);
        for (const std::string& item : items) useFirst = useFirst || vek::SameText(item, "$USE FIRST");
        if (useFirst) {
            header.NamesLine = inner;
            reader.ReadLine(skipped);
        } else if (!reader.ReadLine(header.NamesLine)) {
            error = "List index out of bounds (" + std::to_string(reader.LineCount()) + ")";
            return false;
        }
    } else {
        header.NamesLine = line;
        reader.ReadLine(skipped);
    }
    if (header.NamesLine.empty()) {
        error = LangString(24);
        return false;
    }
    return true;
}

bool IsImportIdentifier(const std::string& name) {
    const std::wstring chars = vek::AnsiToWide(name);
    if (chars.empty()) return false;
    int dots = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
        const wchar_t c = chars[i];
        if (c == L'.') {
            if (++dots > 1 || i == 0 || i + 1 == chars.size()) return false;
        } else if (!(vek::IsLetterOrDigit(c) || c == L'_' || c == L'$' || c == L'#')) {
            return false;
        }
    }
    return true;
}

std::string ShownName(const std::string& name) {
    constexpr std::size_t shown = 64;
    std::string text;
    for (char c : name.substr(0, shown)) text += static_cast<unsigned char>(c) < 32 ? '?' : c;
    return name.size() > shown ? text + "..." : text;
}

bool IsGenericImportTable(const std::string& table) { return table == "ImportData" || table == "ImportMySQL"; }

void SplitImportValues(const std::string& line, vek::TStrings& values) {
    values.clear();
    std::string value;
    std::size_t backslashes = 0;  // the run of backslashes just before the current character
    for (const char c : line) {
        if (c == '\t') {
            if (backslashes % 2 == 0) {
                values.push_back(std::move(value));
                value.clear();
            } else {
                value.back() = '\t';
            }
            backslashes = 0;
            continue;
        }
        backslashes = c == '\\' ? backslashes + 1 : 0;
        value += c;
    }
    values.push_back(std::move(value));
}

vek::TStringList SplitImportNames(const std::string& namesLine) {
    vek::TStringList names;
    SplitImportValues(namesLine, names);
    TUniqueNames taken;
    for (std::string& name : names) {
        UnescapeText(name);
        taken.Rename(name);
        taken.Add(name);
    }
    return names;
}

bool ReadImportRow(TImportLineReader& reader, std::string& line, vek::TStrings& values) {
    while (reader.ReadLine(line)) {
        if (vek::Trim(line).empty()) continue;
        SplitImportValues(line, values);
        return true;
    }
    return false;
}

std::string ImportValue(const vek::TStrings& values, int k) {
    std::string value = k >= 0 && k < static_cast<int>(values.size()) ? values[k] : "";
    UnescapeText(value);
    return value;
}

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

void SetImportValue(vek::TField& field, const std::string& value) {
    const vek::TFieldType type = field.DataType();
    // SetAsFloat rounds for integer fields (a half to the even neighbour) and keeps the fraction otherwise.
    if (vek::IsFloatType(type) || vek::IsIntegerType(type)) return field.SetAsFloat(ParseFloat(value));
    field.SetAsString(value);
}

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
        rule.Rule = 'N';
        rule.Select = rest.substr(7);
    } else {
        rule.Rule = 'L';
        rule.Select = rest;
    }
    return rule;
}

bool IsImportTypeLetter(char letter) {
    return letter != '\0' && std::string_view("01DHMT").find(letter) != std::string_view::npos;
}

std::string ChangeFileExt(const std::string& name, const std::string& ext) {
    return name.substr(0, name.size() - vek::ExtractFileExt(name).size()) + ext;
}

std::string SessionClashSQL(vek::TDatabase& database, const std::string& table) {
    const std::string column = database.QuotedName("Session");
    return "SELECT " + column + " FROM " + database.QuotedName(table) + " WHERE " + column + " = ?";
}

// ---- the import on the handle ----

namespace {

const std::string& Prefix = DbLinePrefix;

// A name from the header that is no plain identifier never reaches a statement.
bool CheckImportName(const std::string& fileName, const std::string& kind, const std::string& name) {
    if (name.empty() || IsImportIdentifier(name)) return true;
    AddLog(Prefix + "The import file " + fileName + " is refused: its " + kind + " name \"" + ShownName(name) +
               "\" is no plain identifier.",
           llError);
    return false;
}

// The column arrays hold ImportColumnCapacity entries: a wider import is refused, never cut.
bool TooManyColumns(const std::string& table, int columns) {
    if (columns <= ImportColumnCapacity) return false;
    AddLog(Prefix + "The import into " + table + " is refused: it has " + std::to_string(columns) +
               " columns, and at most " + std::to_string(ImportColumnCapacity) + " can be filled.",
           llError);
    return true;
}

// A session number from 1 to 10000000, drawn from a generator seeded with the time of day in milliseconds.
std::int32_t DrawSessionNumber() {
    const double now = vek::Now();
    const auto ms = static_cast<std::uint32_t>(std::llround((now - std::floor(now)) * 86400000.0));
    std::mt19937 generator(ms);
    return std::uniform_int_distribution<std::int32_t>(1, 10000000)(generator);
}

}  // namespace

bool T_Sybase_DataHandle::ImportFiles(const vek::TStrings& files) {
    bool result = true;
    try {
        const bool stamp = ReadProperty(PropertyStatements.ArchiveTimeStamp, ObjectID).AsInteger() != 0;
        for (const std::string& file : files) {
            AddLog(Prefix + vek::Format(LangString(142) + " ...", {vek::Variant(file)}), llInfo);
            if (!ImportFile(file, "", nullptr, nullptr)) {
                result = false;
                break;
            }
            AddLog(Prefix + "DONE", llInfo);
            // Straight to its archive name: neither a failed rename nor an older ".QM-" file of that name can leave
            // the imported file behind to be imported again.
            std::string reason;
            if (!ArchiveCommitted(file, ChangeFileExt(vek::ExtractFileName(file), ".QM-"), stamp, reason)) {
                AddLog(Prefix + "File " + file + " was imported, but could not be moved to the archive: " + reason,
                       llError);
                result = false;
                // One that waits in the loading folder is moved on by a later run; one still in the work folder
                // would be imported again, and so would the files after it.
                if (vek::FileExists(file)) break;
            }
        }
    } catch (const vek::EStopRequested&) {
        throw;
    } catch (const std::exception& e) {
        AddLog(Prefix + e.what(), llError);
        result = false;
    }
    return result;
}

bool T_Sybase_DataHandle::ImportFile(const std::string& fileName, const std::string& tableName,
                                     const vek::TStrings* rules, const vek::TStrings* options) {
    vek::TTable& table = VEKDM->tblImport;
    // Whatever happens, the table is closed and the file let go.
    struct Release {
        T_Sybase_DataHandle& handle;
        vek::TTable& table;
        ~Release() {
            handle.ImportStream.reset();
            try {
                table.Close();
            } catch (const std::exception& e) {
                // After the commit or the roll-back no row is held back; a destructor must not raise all the same.
                AddLog(Prefix + e.what(), llError);
            }
        }
    } release{*this, table};

    bool result = false;
    bool procedureRan = false;
    committed_ = {};
    try {
        table.Close();
        table.DatabaseName = DB->DatabaseName();
        VEKDM->qrWork.DatabaseName = DB->DatabaseName();
        vek::TStringList names;
        std::int32_t session = 0;
        ColTypes.fill('T');
        ColRules.fill('-');
        ColMaxLen.fill(0);
        std::string target = tableName, procedure, namesLine;
        std::int32_t columnCount = 0;
        if (!ReadImportFile(fileName, options, namesLine, target, procedure) ||
            !CheckImportName(fileName, "table", target) || !CheckImportName(fileName, "procedure", procedure) ||
            !PrepareImportTable(columnCount, session, target, rules, names) ||
            !ParseColumnRules(columnCount, rules, names, session) || !MapImportColumns(columnCount, namesLine, names))
            return false;
        DB->StartTransaction();
        if (!AppendImportRows(session, columnCount)) {
            DB->Rollback();
            return false;
        }
        if (!procedure.empty()) {
            // The held-back rows go first, so that a row the table refuses is not taken for the procedure's failure.
            table.Close();
            procedureRan = true;
            PelQuerySQL("CALL " + procedure + "(?, ?)", *WorkQuery, {vek::Variant(session), vek::Variant(fileName)});
            procedureRan = false;
        }
        // Rows that carry the session number (still there after the procedure) tell a later run that this commit
        // took effect: the file's mark goes on the disk before it.
        std::string mark;
        table.Close();
        if (session != 0 && PelQuerySQL(SessionClashSQL(*DB, table.TableName), *WorkQuery, {vek::Variant(session)})
                                    .AsInteger() != 0)
            mark = MarkLoading(fileName, session);
        DB->Commit();
        Committed(fileName, mark, ChangeFileExt(vek::ExtractFileName(fileName), ".QM-"));
        result = true;
    } catch (const vek::EStopRequested&) {
        LoadBrokenOff(*DB, fileName);
        throw;
    } catch (const std::exception& e) {
        AddLog(Prefix + " " + LoadFailureText(*DB, *WorkQuery, e.what(), procedureRan), llError);
        result = false;
    }
    return result;
}

bool T_Sybase_DataHandle::ReadImportFile(const std::string& fileName, const vek::TStrings* options,
                                         std::string& namesLine, std::string& tableName,
                                         std::string& procedureName) {
    try {
        ImportStream = std::make_unique<TImportLineReader>(fileName);
        TImportHeader header;
        std::string error;
        if (!ReadImportHeader(*ImportStream, options && OptionValue(*options, "USE FIRST") == "TRUE", header, error)) {
            AddLog(Prefix + error, llError);
            return false;
        }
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

bool T_Sybase_DataHandle::PrepareImportTable(std::int32_t& columnCount, std::int32_t& sessionMode,
                                             const std::string& tableName, const vek::TStrings* rules,
                                             vek::TStrings& names) {
    vek::TTable& table = VEKDM->tblImport;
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

bool T_Sybase_DataHandle::ParseColumnRules(std::int32_t columnCount, const vek::TStrings* rules,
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
            ColTypes[i] = rule.Type;
        }
        ColRules[i] = rule.Rule;
        const std::string& select = rule.Select;
        if (select.empty()) continue;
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
            VEKDM->qrWork.Close();
            AddLog(Prefix + e.what(), llError);
            return false;
        }
    }
    return true;
}

bool T_Sybase_DataHandle::MapImportColumns(std::int32_t columnCount, const std::string& namesLine,
                                           vek::TStrings& names) {
    vek::TTable& table = VEKDM->tblImport;
    try {
        if (columnCount >= 0) {
            const vek::TStrings columns(names.begin(), names.begin() + std::min<std::size_t>(names.size(), columnCount));
            const std::vector<int> map = MapColumnsByName(columns, namesLine);
            for (int j = 0; j < columnCount; ++j) ColMap[j] = j < static_cast<int>(map.size()) ? map[j] : -1;
        }
        table.Open();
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

bool T_Sybase_DataHandle::AppendImportRows(std::int32_t& session, std::int32_t columnCount) {
    vek::TTable& table = VEKDM->tblImport;
    try {
        if (session != 0) {
            const std::string clash = SessionClashSQL(*DB, table.TableName);
            std::int32_t n;
            do {
                n = DrawSessionNumber();
            } while (PelQuerySQL(clash, *WorkQuery, {vek::Variant(n)}).AsInteger() != 0);
            session = n;
        }
        const int fieldCount = table.FieldCount();
        vek::TStringList values;
        std::string line;
        while (ReadImportRow(*ImportStream, line, values)) {
            if (vek::StopRequested()) throw vek::EStopRequested();
            table.Append();
            if (session != 0) table.FieldByName("Session").SetAsInteger(session);
            const int count =
                columnCount >= 0 ? columnCount : std::min(static_cast<int>(values.size()), fieldCount - 2);
            for (int i = 0; i < count; ++i) {
                const int k = ColMap[i];
                if (k == -1 && ColRules[i] == '-') continue;
                SetImportValue(table.Fields(i), ImportValue(values, k));
            }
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
