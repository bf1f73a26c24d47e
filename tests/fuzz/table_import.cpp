// The table import's reader: the input is an import file. Its header (the names checked as the import checks
// them before they reach a statement), the names line (split, unescaped, equal names numbered, mapped onto a
// table with a column of every type), and up to kRows data lines, whose values are set into rows of that table
// and posted; every line is also read as an entry of the column rules. What the table then holds keeps the forms
// of its columns: whole numbers in integer columns, dates, times and date-times as their ISO texts.
#include <cstring>
#include <string_view>

#include "handles/SybaseTableImport.h"
#include "platform/text/Exception.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"
#include "tests/fuzz/FuzzDatabase.h"

namespace {

constexpr int kRows = 64;
// Uniqueness is checked by looking each name up among those before it, so for the first names only.
constexpr std::size_t kNamesChecked = 64;

const char* const kSchema =
    "CREATE TABLE T (I INTEGER, S SMALLINT, L BIGINT, F REAL, N DECIMAL(10, 2), D DATE, H TIME, M DATETIME,"
    " V VARCHAR(20), X TEXT, B BOOLEAN)";

vek::TTable& Table() {
    static vek::TTable* table = [] {
        fuzz::ScratchDatabase(kSchema);
        auto* t = new vek::TTable;  // kept, as its database is
        t->DatabaseName = "FuzzDB";
        t->TableName = "T";
        t->Open();
        return t;
    }();
    return *table;
}

// A name that may go into a statement holds none of the characters that would change what it does.
void CheckName(const std::string& name) {
    fuzz::Check(ShownName(name).size() <= 67, "a shown name is cut");
    if (!IsImportIdentifier(name)) return;
    for (const unsigned char c : name)
        fuzz::Check(c >= 0x80 || std::string_view("_$#.").find(static_cast<char>(c)) != std::string_view::npos ||
                        (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'),
                    "an accepted name holds no quote, blank, separator or control character");
}

// The file column of every table column.
std::vector<int> CheckNames(const std::string& namesLine, const vek::TStrings& columns) {
    const vek::TStringList names = SplitImportNames(namesLine);
    fuzz::Check(!names.empty(), "a names line gives a name");
    for (std::size_t i = 1; i < names.size() && i < kNamesChecked; ++i)
        fuzz::Check(FindInList(names[i], vek::TStrings(names.begin(), names.begin() + i)) == -1,
                    "no name matches one before it");
    const std::vector<int> map = MapColumnsByName(columns, namesLine);
    for (const int k : map)
        fuzz::Check(k >= -1 && k < static_cast<int>(names.size()), "a column maps onto a name or none");
    return map;
}

void CheckRule(const std::string& entry) {
    const TImportRule rule = ParseImportRule(entry);
    fuzz::Check(std::string_view("-&NL").find(rule.Rule) != std::string_view::npos, "a rule has its letter");
    fuzz::Check((rule.Rule == 'N' || rule.Rule == 'L') == !rule.Select.empty(), "a select rule has its select");
    fuzz::Check(!rule.NameOnly || rule.Rule == '-', "a name alone has no rule");
    IsImportTypeLetter(rule.Type);
}

// "d" stands for a digit, any other character for itself.
bool HasForm(const std::string& text, std::string_view form) {
    if (text.size() != form.size()) return false;
    for (std::size_t i = 0; i < form.size(); ++i) {
        if (form[i] == 'd' ? !(text[i] >= '0' && text[i] <= '9') : text[i] != form[i]) return false;
    }
    return true;
}

void CheckStoredForms() {
    vek::TQuery q;
    q.DatabaseName = "FuzzDB";
    // The stored texts as they are, not as the fields read them.
    q.SetSQLText("SELECT typeof(I) || typeof(S) || typeof(L), ifnull(CAST(D AS TEXT), ''),"
                 " ifnull(CAST(H AS TEXT), ''), ifnull(CAST(M AS TEXT), '') FROM T");
    q.Open();
    for (; !q.Eof(); q.Next()) {
        std::string types = q.Fields(0).AsString();
        for (const char* kind : {"integer", "null"})
            for (std::size_t at; (at = types.find(kind)) != std::string::npos;) types.erase(at, std::strlen(kind));
        fuzz::Check(types.empty(), "an integer column holds whole numbers");
        const std::string d = q.Fields(1).AsString(), h = q.Fields(2).AsString(), m = q.Fields(3).AsString();
        fuzz::Check(d.empty() || HasForm(d, "dddd-dd-dd"), "a date column holds dates");
        fuzz::Check(h.empty() || HasForm(h, "dd:dd:dd") || HasForm(h, "dd:dd:dd.ddd"), "a time column holds times");
        fuzz::Check(m.empty() || HasForm(m, "dddd-dd-dd dd:dd:dd") || HasForm(m, "dddd-dd-dd dd:dd:dd.ddd"),
                    "a date-time column holds date-times");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietServiceLog();
    LangStrings.assign(143, "text");
    SetFormatSettings();  // as the service reads dates and numbers
    Table();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    vek::TDatabase& db = fuzz::ScratchDatabase(kSchema);
    vek::TTable& table = Table();
    const std::string file = fuzz::WriteScratchFile("import.txt", fuzz::Text(data, size));
    TImportLineReader reader(file);
    TImportHeader header;
    std::string error;
    if (!ReadImportHeader(reader, false, header, error)) {
        fuzz::Check(!error.empty(), "a refused file has its reason");
        return 0;
    }
    CheckName(header.Table);
    CheckName(header.Procedure);
    CheckRule(header.NamesLine);
    const std::vector<int> map = CheckNames(header.NamesLine, table.FieldNames());

    db.StartTransaction();
    vek::TStringList values;
    std::string line;
    for (int rows = 0; rows < kRows && ReadImportRow(reader, line, values); ++rows) {
        CheckRule(line);
        table.Append();
        for (int i = 0; i < table.FieldCount(); ++i) {
            if (map[i] == -1) continue;
            try {
                SetImportValue(table.Fields(i), ImportValue(values, map[i]));
            } catch (const vek::Exception&) {
                // A value that does not convert fails its file; here the next column goes on.
            }
        }
        table.Post();
    }
    CheckStoredForms();
    db.Rollback();
    return 0;
}
