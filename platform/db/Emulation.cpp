// The SQL Anywhere constructs for backends that lack them. A statement is cut into tokens (words, literals,
// quoted names, comments, punctuation), so that nothing inside a literal or a quoted name is ever taken for a
// construct; the constructs found are replaced, and values (variables, counters) go in as bound parameters.
#include <cctype>

#include "platform/db/SqlConnection.h"
#include "platform/text/Exception.h"
#include "platform/text/DateTime.h"
#include "platform/text/Text.h"

namespace vek {

namespace {

enum class Tok { Space, Comment, Word, Quoted, String, Number, Param, Punct };

struct Token {
    Tok kind;
    std::string text;
};

bool IsWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '@' || c >= 0x80; }
bool IsWordChar(unsigned char c) { return IsWordStart(c) || std::isdigit(c) || c == '$' || c == '#'; }

std::size_t EndOfQuoted(const std::string& s, std::size_t i, char close, bool backslashEscapes) {
    const std::size_t n = s.size();
    for (++i; i < n; ++i) {
        if (backslashEscapes && s[i] == '\\') {
            ++i;
        } else if (s[i] == close) {
            if (close != ']' && i + 1 < n && s[i + 1] == close) {
                ++i;
            } else {
                return i + 1;
            }
        }
    }
    return n;
}

std::vector<Token> Tokenize(const std::string& s, bool backslashEscapes) {
    std::vector<Token> tokens;
    const std::size_t n = s.size();
    std::size_t i = 0;
    while (i < n) {
        const unsigned char c = s[i];
        const std::size_t start = i;
        Tok kind;
        if (std::isspace(c)) {
            while (i < n && std::isspace(static_cast<unsigned char>(s[i]))) ++i;
            kind = Tok::Space;
        } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
            while (i < n && s[i] != '\n') ++i;
            kind = Tok::Comment;
        } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
            const std::size_t end = s.find("*/", i + 2);
            i = end == std::string::npos ? n : end + 2;
            kind = Tok::Comment;
        } else if (c == '\'') {
            i = EndOfQuoted(s, i, '\'', backslashEscapes);
            kind = Tok::String;
        } else if (c == '"' || c == '`' || c == '[') {
            i = EndOfQuoted(s, i, c == '[' ? ']' : static_cast<char>(c), false);
            kind = Tok::Quoted;
        } else if (std::isdigit(c) || (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
            while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.')) ++i;
            kind = Tok::Number;
        } else if (IsWordStart(c)) {
            while (i < n && IsWordChar(static_cast<unsigned char>(s[i]))) ++i;
            kind = Tok::Word;
        } else {
            ++i;
            kind = c == '?' ? Tok::Param : Tok::Punct;
        }
        tokens.push_back({kind, s.substr(start, i - start)});
    }
    return tokens;
}

// The text of a string literal or a quoted name, without its quotes.
std::string Unquote(const Token& t) {
    if (t.kind != Tok::String && t.kind != Tok::Quoted) return t.text;
    const char open = t.text.front();
    const char close = open == '[' ? ']' : open;
    std::string inner = t.text.substr(1, t.text.size() >= 2 && t.text.back() == close ? t.text.size() - 2 : 0);
    std::string out;
    for (std::size_t i = 0; i < inner.size(); ++i) {
        out += inner[i];
        if (inner[i] == close && close != ']' && i + 1 < inner.size() && inner[i + 1] == close) ++i;
    }
    return out;
}

bool IsWord(const Token& t, const char* word) { return t.kind == Tok::Word && SameText(t.text, word); }
bool IsPunct(const Token& t, const char* p) { return t.kind == Tok::Punct && t.text == p; }

// Statement tokens without blanks and comments, by index into the full list.
struct Significant {
    const std::vector<Token>& tokens;
    std::vector<std::size_t> index;

    explicit Significant(const std::vector<Token>& all) : tokens(all) {
        for (std::size_t i = 0; i < all.size(); ++i) {
            if (all[i].kind != Tok::Space && all[i].kind != Tok::Comment) index.push_back(i);
        }
        while (!index.empty() && IsPunct(all[index.back()], ";")) index.pop_back();
    }
    std::size_t size() const { return index.size(); }
    // An empty punctuation token past either end, so lookups need no bounds test.
    const Token& operator[](std::ptrdiff_t k) const {
        static const Token none{Tok::Punct, ""};
        return k < 0 || static_cast<std::size_t>(k) >= index.size() ? none : tokens[index[k]];
    }
    bool SingleStatement() const {
        for (std::size_t k = 0; k < index.size(); ++k) {
            if (IsPunct(tokens[index[k]], ";")) return false;
        }
        return true;
    }
    // The original text of the tokens from significant position k to the end (trailing ";" left out).
    std::string TextFrom(std::size_t k) const {
        std::string out;
        if (k >= index.size()) return out;
        for (std::size_t i = index[k]; i <= index.back(); ++i) out += tokens[i].text;
        return out;
    }
};

class NoRows : public SqlCursor {
public:
    bool Fetch(std::vector<Variant>&) override { return false; }
};

bool Contains(const std::string& upper, const char* part) { return upper.find(part) != std::string::npos; }

}  // namespace

SqlEmulation SqlEmulation::Parse(const std::string& text) {
    const std::string t = UpperCase(Trim(text));
    if (t == "1" || t == "YES" || t == "TRUE" || t == "ALL") return All();
    SqlEmulation e;
    std::size_t start = 0;
    while (start <= t.size()) {
        std::size_t end = t.find_first_of(",;", start);
        if (end == std::string::npos) end = t.size();
        const std::string item = Trim(t.substr(start, end - start));
        if (item == "FIRST") e.first = true;
        else if (item == "VARIABLES") e.variables = true;
        else if (item == "COUNTER") e.counter = true;
        else if (item == "CALL") e.call = true;
        else if (!item.empty() && item != "0" && item != "NO" && item != "NONE")
            throw EDatabaseError("Unknown emulation '" + item + "' (first, variables, counter, call)");
        start = end + 1;
    }
    return e;
}

bool ConnectionVariables::Exists(const std::string& name) const { return variables_.count(UpperCase(name)) > 0; }

void ConnectionVariables::Create(const std::string& name, const std::string& type) {
    if (Exists(name)) throw EDatabaseError("Variable '" + name + "' already exists");
    variables_[UpperCase(name)] = Variable{Trim(type), Variant()};
}

void ConnectionVariables::Set(const std::string& name, const Variant& value) {
    auto it = variables_.find(UpperCase(name));
    if (it == variables_.end()) throw EDatabaseError("Variable '" + name + "' not found");
    const std::string type = UpperCase(it->second.type);
    if (value.IsUnassigned()) {
        it->second.value = value;
    } else if (Contains(type, "INT") || type == "BIT") {
        it->second.value = Variant(value.AsInteger());
    } else if (Contains(type, "CHAR") || Contains(type, "TEXT") || Contains(type, "STRING")) {
        it->second.value = Variant(value.AsString());
    } else if (Contains(type, "FLOAT") || Contains(type, "DOUBLE") || Contains(type, "REAL") ||
               Contains(type, "NUMERIC") || Contains(type, "DECIMAL") || Contains(type, "MONEY")) {
        it->second.value = Variant(value.AsFloat());
    } else {
        it->second.value = value;
    }
}

void ConnectionVariables::Assign(const std::string& name, const Variant& value) {
    if (!Exists(name)) Create(name, "");
    Set(name, value);
}

Variant ConnectionVariables::Get(const std::string& name) const {
    auto it = variables_.find(UpperCase(name));
    return it == variables_.end() ? Variant() : it->second.value;
}

std::vector<std::string> ConnectionVariables::Names() const {
    std::vector<std::string> names;
    for (const auto& [name, variable] : variables_) names.push_back(name);
    return names;
}

std::string ConnectionVariables::Type(const std::string& name) const {
    auto it = variables_.find(UpperCase(name));
    return it == variables_.end() ? std::string() : it->second.type;
}

std::string SqlSession::ServerVariable(const std::string& name) const {
    for (unsigned char c : name)
        if (!IsWordChar(c)) return "@" + QuoteIdentifier(name, '`');
    return "@" + name;
}

bool SqlSession::IsVariable(const std::string& name) const {
    return variables_.Exists(name) || (ServerVariables() && probed_.count(UpperCase(name)) > 0);
}

bool SqlSession::Rewrite(const std::string& sql, const std::vector<Variant>& params, std::string& out,
                         std::vector<Variant>& outParams) {
    const SqlEmulation& em = emulation_;
    if (!em.first && !em.variables && !em.counter && !em.call) {
        out = sql;
        outParams = params;
        return false;
    }
    std::vector<Token> tokens = Tokenize(sql, connection_->Dialect().backslashEscapes);
    const Significant sig(tokens);

    // Statements that the session carries out itself; only a text of one statement is taken for one.
    if (em.variables && sig.size() >= 3 && sig.SingleStatement()) {
        if (IsWord(sig[0], "CREATE") && IsWord(sig[1], "VARIABLE") &&
            (sig[2].kind == Tok::Word || sig[2].kind == Tok::Quoted)) {
            const std::string name = Unquote(sig[2]);
            variables_.Create(name, sig.TextFrom(3));
            if (ServerVariables()) connection_->Execute("SET " + ServerVariable(name) + " = NULL", {});
            return true;
        }
        if (IsWord(sig[0], "SET") && (sig[1].kind == Tok::Word || sig[1].kind == Tok::Quoted) &&
            IsPunct(sig[2], "=")) {
            const std::string name = Unquote(sig[1]);
            if (ServerVariables() && IsVariable(name)) {
                // The server's own SET, its value converted as the variable was declared.
                const bool integer = Contains(UpperCase(variables_.Type(name)), "INT");
                const std::string value = sig.TextFrom(3);
                return Rewrite("SET " + ServerVariable(name) + " = " +
                                   (integer ? "CAST((" + value + ") AS SIGNED)" : value),
                               params, out, outParams);
            }
            if (variables_.Exists(name) || !connection_->Dialect().nativeSet) {
                if (!variables_.Exists(name)) throw EDatabaseError("Variable '" + name + "' not found");
                variables_.Set(name, Evaluate(sig.TextFrom(3), params));
                return true;
            }
        }
    }
    if (em.call && sig.size() >= 2 && IsWord(sig[0], "CALL")) {
        tokens[sig.index[0]].text = "SELECT";
        std::size_t last = 1;
        while (IsPunct(sig[last + 1], ".") && last + 2 < sig.size()) last += 2;
        if (!IsPunct(sig[last + 1], "(")) tokens[sig.index[last]].text += "()";
    }

    struct Scope {
        bool limit = false;       // "select first" in this parenthesis level
        bool selectList = false;  // between SELECT and FROM
    };
    std::vector<Scope> scopes(1);
    std::size_t userParam = 0;
    std::size_t endOfStatement = 0;  // where a LIMIT of the outer level goes
    out.clear();
    outParams.clear();
    std::size_t k = 0;  // significant position of the current token
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        const Token& t = tokens[i];
        if (t.kind == Tok::Space || t.kind == Tok::Comment || k >= sig.size() || sig.index[k] != i) {
            out += t.text;
            continue;
        }
        const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(k);
        std::size_t skipTo = k;  // last significant position this step consumes
        if (IsPunct(t, "(")) {
            scopes.emplace_back();
            out += t.text;
        } else if (IsPunct(t, ")")) {
            if (scopes.size() > 1) {
                if (scopes.back().limit) out += " LIMIT 1";
                scopes.pop_back();
            }
            out += t.text;
        } else if (IsWord(t, "SELECT")) {
            scopes.back().selectList = true;
            out += t.text;
            const Token& after = sig[p + 2];
            if (em.first && IsWord(sig[p + 1], "FIRST") && !IsPunct(after, ",") && !IsPunct(after, ")") &&
                !IsPunct(after, "") && !IsWord(after, "FROM")) {
                scopes.back().limit = true;
                skipTo = k + 1;
            }
        } else if (IsWord(t, "FROM")) {
            scopes.back().selectList = false;
            out += t.text;
        } else if (em.variables && IsWord(t, "VAREXISTS") && IsPunct(sig[p + 1], "(") &&
                   sig[p + 2].kind == Tok::String && IsPunct(sig[p + 3], ")")) {
            const std::string name = Unquote(sig[p + 2]);
            if (ServerVariables() && !variables_.Exists(name)) {
                // A variable that the server's functions may have set.
                probed_.insert(UpperCase(name));
                out += "(CASE WHEN " + ServerVariable(name) + " IS NULL THEN 0 ELSE 1 END)";
            } else {
                out += variables_.Exists(name) ? "1" : "0";
            }
            skipTo = k + 3;
        } else if (em.counter && IsWord(t, "GETCOUNTER") && IsPunct(sig[p + 1], "(") &&
                   (sig[p + 2].kind == Tok::String || sig[p + 2].kind == Tok::Number) && IsPunct(sig[p + 3], ")")) {
            outParams.emplace_back(connection_->DrawCounter(StrToInt(Unquote(sig[p + 2]))));
            out += "?";
            skipTo = k + 3;
        } else if (em.variables && t.kind == Tok::Word && IsVariable(t.text) && !IsPunct(sig[p - 1], ".") &&
                   !IsPunct(sig[p + 1], ".") && !IsPunct(sig[p + 1], "(")) {
            if (ServerVariables()) {
                out += ServerVariable(t.text);
            } else {
                outParams.push_back(variables_.Get(t.text));
                out += "?";
            }
            // A variable that stands alone in the select list keeps its name as the column's name.
            const Token& next = sig[p + 1];
            if (scopes.back().selectList && (IsWord(sig[p - 1], "SELECT") || IsPunct(sig[p - 1], ",")) &&
                (IsPunct(next, ",") || IsPunct(next, "") || IsPunct(next, ")") || IsWord(next, "FROM"))) {
                out += " AS " + t.text;
            }
        } else if (t.kind == Tok::Param) {
            if (userParam < params.size()) outParams.push_back(params[userParam++]);
            out += t.text;
        } else {
            out += t.text;
        }
        // Tokens consumed with this one are dropped, blanks between them included.
        while (k < skipTo) {
            ++k;
            i = sig.index[k];
        }
        ++k;
        if (k == sig.size()) endOfStatement = out.size();
    }
    if (scopes.front().limit) out.insert(endOfStatement, " LIMIT 1");
    // Parameters without a "?" are handed on, so that the backend reports the mismatch.
    while (userParam < params.size()) outParams.push_back(params[userParam++]);
    return false;
}

Variant SqlSession::Evaluate(const std::string& expression, const std::vector<Variant>& params) {
    auto cursor = Open("SELECT " + expression, params);
    std::vector<Variant> row;
    if (cursor->Fetch(row) && !row.empty()) return row[0];
    return Variant();
}

std::unique_ptr<SqlCursor> SqlSession::Open(const std::string& sql, const std::vector<Variant>& params,
                                            bool streamed, SqlPrepared* kept) {
    std::string text;
    std::vector<Variant> values;
    if (Rewrite(sql, params, text, values)) return std::make_unique<NoRows>();
    if (kept) {
        if (!kept->statement || kept->text != text) {
            kept->statement.reset();
            kept->statement = connection_->Prepare(text);
            kept->text = text;
        }
        return kept->statement->Open(values);
    }
    if (!streamed) return connection_->Open(text, values);
    std::vector<std::string> variables;
    if (ServerVariables()) {
        for (const std::string& name : variables_.Names()) variables.push_back(ServerVariable(name));
        for (const std::string& name : probed_)
            if (!variables_.Exists(name)) variables.push_back(ServerVariable(name));
    }
    return connection_->OpenStreamed(text, values, variables);
}

std::int64_t SqlSession::Execute(const std::string& sql, const std::vector<Variant>& params) {
    std::string text;
    std::vector<Variant> values;
    if (Rewrite(sql, params, text, values)) return 0;
    return connection_->Execute(text, values);
}

}  // namespace vek
