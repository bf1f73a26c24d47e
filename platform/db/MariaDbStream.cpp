// Streamed reads of a MariaDB or MySQL server through its own client library (libmariadb). The rows come one at a
// time (mysql_use_result), on a connection of the stream's own, so that the statements that run while they are
// read keep their connection free; the session variables that the statement reads are copied over first.
#include <mysql.h>
#include <odbcinst.h>

#include <charconv>
#include <cstring>

#include "platform/db/SqlConnection.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "platform/text/Text.h"

namespace vek {

namespace {

// The value of the first key of the list that the "KEY=value;..." text has ("{...}" values keep their ";").
std::string ConnectionStringValue(const std::string& text, std::initializer_list<const char*> keys) {
    // The order of the list decides, not that of the text: for the keys SERVER and HOST,
    // "HOST=a;SERVER=b" gives "b", since the whole text is searched for one key before the next is
    // tried. A key that is present with an empty value ends the search too.
    for (const char* key : keys) {
        std::size_t pos = 0;
        while (pos < text.size()) {
            const std::size_t eq = text.find('=', pos);
            if (eq == std::string::npos) break;
            const std::string name = Trim(text.substr(pos, eq - pos));
            std::size_t end;
            std::string value;
            if (eq + 1 < text.size() && text[eq + 1] == '{') {
                end = text.find('}', eq + 2);
                if (end == std::string::npos) end = text.size();
                // The braces are dropped and the search for the next ";" starts behind them, so
                // "{a;b}" gives "a;b". A brace that is not closed takes the rest of the text.
                value = text.substr(eq + 2, end - eq - 2);
                end = text.find(';', end);
            } else {
                end = text.find(';', eq + 1);
                value = text.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
            }
            if (SameText(name, key)) return Trim(value);
            if (end == std::string::npos) break;
            pos = end + 1;
        }
    }
    return "";
}

// The value of the first key of the list in the data source's section of odbc.ini.
std::string DataSourceValue(const std::string& dsn, std::initializer_list<const char*> keys) {
    // Unlike in a connection string, an entry that is there but empty counts as missing, and the
    // next key is tried.
    for (const char* key : keys) {
        char value[1024] = "";
        if (SQLGetPrivateProfileString(dsn.c_str(), key, "", value, sizeof value, "odbc.ini") > 0 && value[0])
            return value;
    }
    return "";
}

// A text of the server's text protocol as the value of a column of that type; a zero date reads as NULL, as it
// does through ODBC.
Variant ValueOfText(const char* data, unsigned long length, TFieldType type) {
    const char* end = data + length;
    switch (type) {
    case TFieldType::ftSmallint:
    case TFieldType::ftInteger:
    case TFieldType::ftLargeint: {
        std::int64_t v = 0;
        // from_chars stops at the first character that cannot belong to an integer, so "12.7"
        // gives 12 here; the reading as a double is for texts that fail as an integer.
        if (std::from_chars(data, end, v).ec == std::errc()) return Variant(v);
        double d = 0;
        std::from_chars(data, end, d);
        return Variant(static_cast<std::int64_t>(d));
    }
    case TFieldType::ftFloat: {
        double v = 0;
        std::from_chars(data, end, v);
        return Variant(v);
    }
    case TFieldType::ftBCD: {
        double v = 0;
        const auto [stop, ec] = std::from_chars(data, end, v);
        // A decimal that cannot be read whole as a double is kept as text, so one column can give
        // numbers in some rows and texts in others.
        if (ec != std::errc() || stop != end) return Variant(std::string(data, length));
        return Variant(v);
    }
    case TFieldType::ftBoolean: {
        // BIT columns arrive as their bytes, expressions as digits.
        bool set = false;
        // One pass serves both forms: the byte 1 and the digit "1" set the flag, a zero byte and
        // "0" do not.
        for (const char* c = data; c != end; ++c) set = set || (*c != 0 && *c != '0');
        return Variant(set);
    }
    case TFieldType::ftDate:
    case TFieldType::ftTime:
    case TFieldType::ftDateTime: {
        int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, ms = 0;
        const std::string text(data, length);
        if (type == TFieldType::ftTime) {
            std::sscanf(text.c_str(), "%d:%d:%d", &h, &mi, &s);
            return Variant::FromDateTime(EncodeTime(h, mi, s, 0));
        }
        char fraction[8] = "";
        // A text without a time or a fraction matches fewer fields and leaves the others at zero.
        std::sscanf(text.c_str(), "%d-%d-%d %d:%d:%d.%6[0-9]", &y, &mo, &d, &h, &mi, &s, fraction);
        if (y == 0 || mo == 0 || d == 0) return Variant();
        // The first three digits make the milliseconds, and missing ones count as zero: ".25"
        // gives 2, then 25, then 250, and ".123456" gives 123.
        for (int i = 0; i < 3; ++i) ms = ms * 10 + (fraction[i] >= '0' && fraction[i] <= '9' ? fraction[i] - '0' : 0);
        if (type == TFieldType::ftDate) return Variant::FromDateTime(EncodeDate(y, mo, d));
        return Variant::FromDateTime(EncodeDate(y, mo, d) + EncodeTime(h, mi, s, ms));
    }
    default:
        return Variant(std::string(data, length));
    }
}

}  // namespace

MariaDbLogin MariaDbLoginOf(const std::string& dsn, const std::string& connectionString, const std::string& user,
                            const std::string& password) {
    auto value = [&](std::initializer_list<const char*> keys) {
        return connectionString.empty() ? DataSourceValue(dsn, keys) : ConnectionStringValue(connectionString, keys);
    };
    MariaDbLogin login;
    login.host = value({"SERVER", "HOST", "SERVERNAME"});
    login.socket = value({"SOCKET"});
    login.database = value({"DATABASE", "DB"});
    login.user = value({"UID", "USER"});
    login.password = value({"PWD", "PASSWORD"});
    login.charset = value({"CHARSET"});
    const std::string port = value({"PORT", "TCPPORT"});
    // An empty or unreadable port leaves login.port at the value it was created with.
    std::from_chars(port.data(), port.data() + port.size(), login.port);
    // A user passed in replaces the configured pair as a whole, so an empty password that comes
    // with it replaces the configured password too.
    if (!user.empty()) {
        login.user = user;
        login.password = password;
    }
    return login;
}

// Reads the rows of one running statement. It refers to the stream and uses its connection up to
// its own destructor, so it must be destroyed before the stream; until then busy_ keeps the
// connection reserved, even after the last row.
class MariaDbStreamCursor : public SqlCursor {
public:
    MariaDbStreamCursor(MariaDbStream& stream, MYSQL_RES* result, std::vector<SqlColumn> columns)
        : stream_(stream), result_(result) {
        columns_ = std::move(columns);
        stream_.busy_ = true;
    }
    ~MariaDbStreamCursor() override {
        // A result left before its end would be read to its end by mysql_free_result; the connection goes
        // instead, and the server stops sending.
        if (result_) {
            // The handle is cleared first because mysql_free_result uses it to find the connection
            // that it would read empty. Rows still under way make that connection unfit for
            // another statement, hence the Disconnect after it.
            result_->handle = nullptr;
            mysql_free_result(result_);
            stream_.Disconnect();
        }
        stream_.busy_ = false;
    }

    bool Fetch(std::vector<Variant>& row) override {
        if (!result_) return false;
        MYSQL_ROW values = mysql_fetch_row(result_);
        if (!values) {
            // A null row means the end or a failure, and the error number tells which. The message
            // is copied because it lives in the connection, which Disconnect closes. After a
            // normal end the connection stays open for the next Open.
            const std::string error = mysql_errno(stream_.mysql_) ? mysql_error(stream_.mysql_) : "";
            mysql_free_result(result_);
            result_ = nullptr;
            if (!error.empty()) {
                stream_.Disconnect();
                throw EDatabaseError(error);
            }
            return false;
        }
        const unsigned long* lengths = mysql_fetch_lengths(result_);
        row.resize(columns_.size());
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            // A text is assigned into the string left from the row before, which can spare an
            // allocation per value. The column type is checked as well: a decimal's place may hold
            // a text, and its next value must still go through ValueOfText.
            if (!values[i]) {
                row[i] = Variant();
            } else if (std::string* text = row[i].TextIf(); text && IsText(columns_[i].type)) {
                text->assign(values[i], lengths[i]);
            } else {
                row[i] = ValueOfText(values[i], lengths[i], columns_[i].type);
            }
        }
        return true;
    }

private:
    static bool IsText(TFieldType type) {
        return type == TFieldType::ftString || type == TFieldType::ftMemo || type == TFieldType::ftBlob;
    }
    MariaDbStream& stream_;
    MYSQL_RES* result_;
};

MariaDbStream::~MariaDbStream() { Disconnect(); }

void MariaDbStream::Connect() {
    // An open connection is used again, together with the session variables that earlier reads
    // have set on it.
    if (mysql_) return;
    mysql_ = mysql_init(nullptr);
    if (!mysql_) throw EDatabaseError("Cannot start a MariaDB client");
    if (!login_.charset.empty()) mysql_options(mysql_, MYSQL_SET_CHARSET_NAME, login_.charset.c_str());
    const unsigned timeout = 15;
    mysql_options(mysql_, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    // An empty setting is passed as null, which the client library takes as "not given" and
    // replaces with its default.
    auto text = [](const std::string& s) { return s.empty() ? nullptr : s.c_str(); };
    if (!mysql_real_connect(mysql_, text(login_.host), login_.user.c_str(), login_.password.c_str(),
                            text(login_.database), login_.port, text(login_.socket), 0)) {
        // The reason is copied before the handle that holds it is closed.
        const std::string reason = mysql_error(mysql_);
        Disconnect();
        throw EDatabaseError(reason);
    }
}

// May be called at any time, also twice; the null pointer makes the next Connect open a new
// connection.
void MariaDbStream::Disconnect() {
    if (mysql_) mysql_close(mysql_);
    mysql_ = nullptr;
}

// Writes a value as SQL text. Strings are escaped by the client library according to the
// connection, so Connect must have succeeded before.
std::string MariaDbStream::Literal(const Variant& value) {
    switch (value.type()) {
    case Variant::Type::Unassigned:
        return "NULL";
    case Variant::Type::Integer:
    case Variant::Type::Boolean:
        return std::to_string(value.AsInteger());
    case Variant::Type::Float: {
        char buffer[32];
        // to_chars gives the shortest digits that read back as the same double, whatever the
        // locale.
        const auto end = std::to_chars(buffer, buffer + sizeof buffer, value.AsFloat()).ptr;
        return std::string(buffer, end);
    }
    case Variant::Type::DateTime:
        return "'" + IsoDateTimeText(value.AsDateTime(), TFieldType::ftDateTime) + "'";
    default: {
        const std::string text = value.AsString();
        // Escaping can double each byte and adds a closing zero: "a'b" gets room for 7 bytes and
        // is then cut to the length that was written.
        std::string escaped(text.size() * 2 + 1, '\0');
        escaped.resize(mysql_real_escape_string(mysql_, escaped.data(), text.data(), text.size()));
        return "'" + escaped + "'";
    }
    }
}

std::unique_ptr<SqlCursor> MariaDbStream::Open(const std::string& sql, std::vector<SqlColumn> columns,
                                               const std::vector<std::pair<std::string, Variant>>& variables) {
    Connect();
    auto run = [&](const std::string& statement) {
        if (mysql_real_query(mysql_, statement.data(), statement.size()) != 0) {
            const std::string reason = mysql_error(mysql_);
            // After a failure the connection is dropped, so that the next Open starts from a new
            // session and not from one in an unknown state.
            Disconnect();
            throw EDatabaseError(reason);
        }
    };
    // All the variables go into one statement, such as "SET SESSION sql_mode = '', @a = 5", and
    // they must be set before the query that reads them runs.
    if (!variables.empty()) {
        std::string set = "SET ";
        for (std::size_t i = 0; i < variables.size(); ++i)
            set += (i ? ", " : "") + variables[i].first + " = " + Literal(variables[i].second);
        run(set);
    }
    run(sql);
    MYSQL_RES* result = mysql_use_result(mysql_);
    if (!result) {
        // A missing result has two causes: an error, which sets the error number, or a statement
        // that gives no rows, which does not.
        const std::string reason = mysql_errno(mysql_) ? mysql_error(mysql_) : "The statement returned no rows";
        Disconnect();
        throw EDatabaseError(reason);
    }
    // Fetch takes as many values from each row as there are described columns, matched by
    // position; with fewer in the result it would read past the row's end.
    if (mysql_num_fields(result) != columns.size()) {
        mysql_free_result(result);
        Disconnect();
        throw EDatabaseError("The streamed result has other columns than the statement");
    }
    return std::make_unique<MariaDbStreamCursor>(*this, result, std::move(columns));
}

}  // namespace vek
