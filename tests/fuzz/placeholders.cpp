// The placeholders of the NaVision and MySQL drivers' export commands: the input's first line is the row id that
// the last export stored, the rest the command. The row id goes in as a string literal of the object database:
// read back by SQLite (and by the rules of a backend whose literals take backslash escapes) it is the row id as
// it was, and no placeholder is left or made by what was put in.
#include <sqlite3.h>

#include "handles/SybaseDataHandle.h"
#include "platform/db/SqlConnection.h"
#include "platform/text/Text.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const std::string LastDate = "'05.03.2024 14:07'";

// A literal read back as SQLite reads it; nullopt when the statement does not hold one literal.
std::optional<std::string> SqliteValue(const std::string& literal) {
    static sqlite3* db = [] {
        sqlite3* handle = nullptr;
        sqlite3_open(":memory:", &handle);
        return handle;
    }();
    const std::string sql = "select " + literal;
    sqlite3_stmt* statement = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, nullptr) != SQLITE_OK)
        return std::nullopt;
    std::optional<std::string> value;
    if (sqlite3_step(statement) == SQLITE_ROW && sqlite3_column_type(statement, 0) == SQLITE_TEXT)
        value = std::string(reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                            static_cast<std::size_t>(sqlite3_column_bytes(statement, 0)));
    sqlite3_finalize(statement);
    return value;
}

// A literal read back by the rules of MariaDB and MySQL: a backslash escapes the next character, and a quote is
// doubled; nullopt when the literal ends before its last character.
std::optional<std::string> BackslashValue(const std::string& literal) {
    if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'') return std::nullopt;
    std::string value;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '\\') {
            if (i + 2 >= literal.size()) return std::nullopt;
            const char next = literal[++i];
            value += next == '0' ? '\0' : next == 'n' ? '\n' : next == 'r' ? '\r' : next == 't' ? '\t' : next;
        } else if (c == '\'') {
            if (i + 2 >= literal.size() || literal[i + 1] != '\'') return std::nullopt;
            value += '\'';
            ++i;
        } else {
            value += c;
        }
    }
    return value;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::Text(data, size);
    const std::size_t newline = text.find('\n');
    const std::string rowId = text.substr(0, newline);
    const std::string command = newline == std::string::npos ? "" : text.substr(newline + 1);

    for (bool backslashEscapes : {false, true}) {
        const std::string quoted = vek::QuoteLiteral(rowId, backslashEscapes);
        const std::string replaced = WithExportPlaceholders(command, LastDate, quoted);
        if (rowId.find('$') == std::string::npos) {
            fuzz::Check(vek::FindSameText(replaced, "$RowID$") == std::string::npos, "no $RowID$ is left");
            fuzz::Check(vek::FindSameText(replaced, "$LastDate$") == std::string::npos, "no $LastDate$ is left");
        }
        const std::string alone = WithExportPlaceholders("$rowid$", LastDate, quoted);
        fuzz::Check(alone == quoted, "a placeholder alone becomes the literal");
        if (backslashEscapes)
            fuzz::Check(BackslashValue(alone) == rowId, "the literal reads back as the row id");
        else if (rowId.find('\0') == std::string::npos)  // SQLite reads a statement up to its first NUL
            fuzz::Check(SqliteValue(alone) == rowId, "SQLite reads the literal back as the row id");
    }
    return 0;
}
