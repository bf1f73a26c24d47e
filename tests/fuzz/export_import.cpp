// The text export read back by the table import, as a property: any table written by the exporter and read by
// the import's reader gives the same column names and the same values. The input is the table: a first byte for
// the column count (1 to 4), then the column names and, row after row, the cells, each a length byte and that
// many bytes. The table is a query of text values over a SQLite database, written as an export of this system
// writes it (a title naming the table, the caption row, TAB between cells).
//
// Outside the property, as the file's layout has it: a name that is blank or "FileName" (no column of the file),
// names that the import's tolerant look-up cannot tell apart, a NUL, CR or LF in a name (dropped: the query's
// text keeps no NUL and its lines end in CR LF), and a row whose line is blank, which the import passes over.
#include "handles/SybaseTableImport.h"
#include "service/VEKPelUnit.h"
#include "tests/fuzz/FuzzDatabase.h"

namespace {

constexpr std::size_t kMaxRows = 16;

struct Table {
    vek::TStrings names;
    std::vector<vek::TStrings> rows;
};

// Cuts the next cell off the input: a length byte, then up to that many bytes.
std::string Cell(const std::uint8_t*& data, const std::uint8_t* end) {
    const std::size_t wanted = *data++;
    const std::size_t length = std::min<std::size_t>(wanted, static_cast<std::size_t>(end - data));
    std::string cell(reinterpret_cast<const char*>(data), length);
    data += length;
    return cell;
}

bool ReadTable(const std::uint8_t* data, std::size_t size, Table& table) {
    if (size < 1) return false;
    const std::uint8_t* end = data + size;
    const std::size_t n = 1 + *data++ % 4;
    while (table.names.size() < n && data < end) {
        std::string name = Cell(data, end);
        std::erase_if(name, [](char c) { return c == '\0' || c == '\r' || c == '\n'; });
        table.names.push_back(std::move(name));
    }
    if (table.names.size() < n) return false;
    while (data < end && table.rows.size() < kMaxRows) {
        vek::TStrings row;
        while (row.size() < n && data < end) row.push_back(Cell(data, end));
        if (row.size() < n) break;
        table.rows.push_back(std::move(row));
    }
    return !table.rows.empty();
}

// Whether the import's look-up finds each column by its own name: none blank or "FileName", no two alike in any
// of FindInList's passes.
bool NamesApart(const vek::TStrings& names) {
    vek::TStrings shown;
    for (const std::string& name : names) {
        if (vek::Trim(name).empty() || name == "FileName") return false;
        shown.push_back(vek::Trim(name));
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        for (std::size_t j = 0; j < names.size(); ++j)
            if (i != j && RemoveSymbols(vek::AnsiUpperCase(shown[i])) == RemoveSymbols(vek::AnsiUpperCase(shown[j])))
                return false;
    }
    return true;
}

// The line of a row is blank when every cell holds only characters up to the blank that stay as they are.
bool BlankLine(const vek::TStrings& row) {
    for (const std::string& cell : row) {
        for (const char c : cell) {
            const auto u = static_cast<unsigned char>(c);
            if (u > 32 || u == 0 || c == '\t' || c == '\r' || c == '\n') return false;
        }
    }
    return true;
}

// A name as one quoted identifier, a "." included.
std::string Quoted(const std::string& name) {
    std::string quoted = "\"";
    for (const char c : name) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
    return quoted + "\"";
}

// "SELECT column1 AS "a", ... FROM (VALUES (?, ...), ...)", with every cell bound as text.
std::string TableQuery(const Table& table, std::vector<vek::Variant>& params) {
    std::string sql = "SELECT ";
    for (std::size_t i = 0; i < table.names.size(); ++i)
        sql += (i ? ", column" : "column") + std::to_string(i + 1) + " AS " + Quoted(table.names[i]);
    sql += " FROM (VALUES ";
    for (std::size_t r = 0; r < table.rows.size(); ++r) {
        sql += r ? ", (" : "(";
        for (std::size_t i = 0; i < table.names.size(); ++i) {
            sql += i ? ", ?" : "?";
            params.push_back(vek::Variant(table.rows[r][i]));
        }
        sql += ")";
    }
    return sql + ")";
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietServiceLog();
    LangStrings.assign(143, "text");
    fuzz::ScratchDatabase("CREATE TABLE Unused (x INTEGER)");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Table table;
    if (!ReadTable(data, size, table) || !NamesApart(table.names)) return 0;

    vek::TQuery query;
    query.DatabaseName = "FuzzDB";
    query.SetSQLText(TableQuery(table, query.Params));
    query.Open();
    const std::string file = (fuzz::ScratchDir() / "AT_FUZZ_00001.QMX").string();
    TExportTxtOpts layout;
    layout.Header = false;  // as every export of the system writes
    std::string error;
    ExportDataSetToText(&query, nullptr, nullptr, "[Dst]", file, error, layout);
    fuzz::Check(error.empty(), "the export is written");
    query.Close();

    TImportLineReader reader(file);
    TImportHeader header;
    fuzz::Check(ReadImportHeader(reader, false, header, error), "the export is an import file");
    fuzz::Check(header.Table == "Dst" && header.Procedure.empty(), "the title names the table");
    vek::TStrings trimmed;
    for (const std::string& name : table.names) trimmed.push_back(vek::Trim(name));
    fuzz::Check(SplitImportNames(header.NamesLine) == trimmed, "the names come back");
    const std::vector<int> map = MapColumnsByName(table.names, header.NamesLine);

    vek::TStringList values;
    std::string line;
    for (const vek::TStrings& row : table.rows) {
        if (BlankLine(row)) continue;
        fuzz::Check(ReadImportRow(reader, line, values), "every row comes back");
        fuzz::Check(values.size() == row.size(), "a row keeps its cells apart");
        for (std::size_t i = 0; i < row.size(); ++i)
            fuzz::Check(ImportValue(values, map[i]) == row[i], "a value comes back as it was");
    }
    fuzz::Check(!ReadImportRow(reader, line, values), "no row comes back that was not written");
    return 0;
}
