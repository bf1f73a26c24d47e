// The SQL Anywhere constructs for backends that lack them. A statement is cut into tokens (words, literals,
// quoted names, comments, punctuation), so that nothing inside a literal or a quoted name is ever taken for a
// construct; the constructs found are replaced, and values (variables, counters) go in as bound parameters.
#include <cctype>
#include <optional>

#include "platform/db/SqlConnection.h"
#include "platform/text/Exception.h"
#include "platform/text/DateTime.h"
#include "platform/text/Text.h"

namespace vek {

namespace {

// Turns a statement written with SQL Anywhere constructs into one that the connected backend can
// run. SqlSession::Open and Execute pass each text through Rewrite, which either carries it out
// itself and returns true, or fills in a new text and parameter list for the connection. Tokenize
// cuts the text into pieces, and Significant lays an index over them that skips blanks and
// comments, so constructs are matched by position. Variable values live in ConnectionVariables
// under upper-cased names or, where ServerVariables() holds, in "@name" variables of the server.
enum class Tok { Space, Comment, Word, Quoted, String, Number, Param, Punct };

struct Token {
    Tok kind;
    std::string text;
};

// Bytes from 0x80 up count as letters, so a UTF-8 name stays one token. "@" may start a word, so
// "@n" is one token and does not match a variable called n.
bool IsWordStart(unsigned char c) { return std::isalpha(c) || c == '_' || c == '@' || c >= 0x80; }
bool IsWordChar(unsigned char c) { return IsWordStart(c) || std::isdigit(c) || c == '$' || c == '#'; }

// Returns the position after the closing quote, or the length of the text when the quote is never
// closed. In 'it''s' the doubled quote is passed over and the scan ends after the last one; "]"
// has no doubled form here.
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

// Each branch moves i forward by at least one and the token is cut from start to i, so the loop
// ends and the joined texts give back the statement unchanged.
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
        // Skips the second quote of a doubled pair, so 'it''s' gives it's.
        if (inner[i] == close && close != ']' && i + 1 < inner.size() && inner[i + 1] == close) ++i;
    }
    return out;
}

bool IsWord(const Token& t, const char* word) { return t.kind == Tok::Word && SameText(t.text, word); }
bool IsPunct(const Token& t, const char* p) { return t.kind == Tok::Punct && t.text == p; }

// Statement tokens without blanks and comments, by index into the full list.
struct Significant {
    // A reference, not a copy: Rewrite edits token texts after the index is built and sees the
    // edits through this. The vector must outlive this object and keep its length.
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
    // Trailing semicolons are already gone from the index, so "set a = 1;" counts as one statement
    // and "set a = 1; set b = 2" does not.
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

// The result that Open returns for a statement the session has carried out itself.
class NoRows : public SqlCursor {
public:
    bool Fetch(std::vector<Variant>&) override { return false; }
};

bool Contains(const std::string& upper, const char* part) { return upper.find(part) != std::string::npos; }

}  // namespace

SqlEmulation SqlEmulation::Parse(const std::string& text) {
    // Upper-casing first makes the names independent of case. NO, NONE and 0 are items that add
    // nothing, so "no, first" still turns first on.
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
    // The type is matched by parts of its name, first match wins: "unsigned bigint" stores an
    // integer, and "varchar(20)" stores text, with the 20 playing no part. An unassigned value
    // skips the conversion, and an empty or unknown type keeps the value as it comes.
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
    // A name created here has an empty type, so Set stores its values unconverted.
    if (!Exists(name)) Create(name, "");
    Set(name, value);
}

Variant ConnectionVariables::Get(const std::string& name) const {
    auto it = variables_.find(UpperCase(name));
    // An unknown name and a declared one that was never set both read as unassigned; Exists tells
    // them apart.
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
    // Names that a VAREXISTS test has put into probed_ count too, since a function on the server
    // may have set them without the session knowing.
    return variables_.Exists(name) || (ServerVariables() && probed_.count(UpperCase(name)) > 0);
}

// One statement's rewriting, a step for each emulated construct. Write's steps take the significant token at
// position p (with what follows it) into the statement as the backend gets it, and say the last position they
// consumed.
class SqlRewriter {
public:
    SqlRewriter(SqlSession& session, const std::string& sql, const std::vector<Variant>& params)
        : session_(session),
          em_(session.emulation_),
          params_(params),
          tokens_(Tokenize(sql, session.connection_->Dialect().backslashEscapes)),
          sig_(tokens_) {}

    // The statements that the session carries out itself (CREATE VARIABLE, SET of a variable), each only as a text
    // of one statement: whether the session carried it out, or nothing for another statement.
    std::optional<bool> OwnStatement(std::string& out, std::vector<Variant>& outParams);
    // "CALL name(...)" as "SELECT name(...)", with "()" after a name that has no arguments.
    void CallAsSelect();
    void Write(std::string& out, std::vector<Variant>& outParams);

private:
    struct Scope {
        bool limit = false;       // "select first" in this parenthesis level
        bool selectList = false;  // between SELECT and FROM
    };

    bool Parenthesis(std::ptrdiff_t p);
    bool Select(std::ptrdiff_t p, std::size_t& last);
    bool From(std::ptrdiff_t p);
    bool VarExists(std::ptrdiff_t p, std::size_t& last);
    bool GetCounter(std::ptrdiff_t p, std::size_t& last);
    bool Variable(std::ptrdiff_t p);
    bool Param(std::ptrdiff_t p);

    SqlSession& session_;
    const SqlEmulation& em_;
    const std::vector<Variant>& params_;
    std::vector<Token> tokens_;
    const Significant sig_;
    std::vector<Scope> scopes_ = std::vector<Scope>(1);
    std::size_t userParam_ = 0;
    std::string* out_ = nullptr;
    std::vector<Variant>* outParams_ = nullptr;
};

std::optional<bool> SqlRewriter::OwnStatement(std::string& out, std::vector<Variant>& outParams) {
    if (!em_.variables || sig_.size() < 3 || !sig_.SingleStatement()) return std::nullopt;
    ConnectionVariables& variables = session_.variables_;
    SqlConnection& connection = *session_.connection_;
    if (IsWord(sig_[0], "CREATE") && IsWord(sig_[1], "VARIABLE") &&
        (sig_[2].kind == Tok::Word || sig_[2].kind == Tok::Quoted)) {
        const std::string name = Unquote(sig_[2]);
        variables.Create(name, sig_.TextFrom(3));
        if (session_.ServerVariables()) connection.Execute("SET " + session_.ServerVariable(name) + " = NULL", {});
        return true;
    }
    if (IsWord(sig_[0], "SET") && (sig_[1].kind == Tok::Word || sig_[1].kind == Tok::Quoted) &&
        IsPunct(sig_[2], "=")) {
        const std::string name = Unquote(sig_[1]);
        if (session_.ServerVariables() && session_.IsVariable(name)) {
            // The server's own SET, its value converted as the variable was declared.
            const bool integer = Contains(UpperCase(variables.Type(name)), "INT");
            const std::string value = sig_.TextFrom(3);
            return session_.Rewrite("SET " + session_.ServerVariable(name) + " = " +
                                        (integer ? "CAST((" + value + ") AS SIGNED)" : value),
                                    params_, out, outParams);
        }
        if (variables.Exists(name) || !connection.Dialect().nativeSet) {
            if (!variables.Exists(name)) throw EDatabaseError("Variable '" + name + "' not found");
            variables.Set(name, session_.Evaluate(sig_.TextFrom(3), params_));
            return true;
        }
    }
    return std::nullopt;
}

void SqlRewriter::CallAsSelect() {
    if (sig_.size() < 2 || !IsWord(sig_[0], "CALL")) return;
    tokens_[sig_.index[0]].text = "SELECT";
    std::size_t last = 1;
    while (IsPunct(sig_[last + 1], ".") && last + 2 < sig_.size()) last += 2;
    if (!IsPunct(sig_[last + 1], "(")) tokens_[sig_.index[last]].text += "()";
}

void SqlRewriter::Write(std::string& out, std::vector<Variant>& outParams) {
    out_ = &out;
    outParams_ = &outParams;
    out.clear();
    outParams.clear();
    std::size_t endOfStatement = 0;  // where a LIMIT of the outer level goes
    std::size_t k = 0;               // significant position of the current token
    for (std::size_t i = 0; i < tokens_.size(); ++i) {
        const Token& t = tokens_[i];
        if (t.kind == Tok::Space || t.kind == Tok::Comment || k >= sig_.size() || sig_.index[k] != i) {
            out += t.text;
            continue;
        }
        const std::ptrdiff_t p = static_cast<std::ptrdiff_t>(k);
        std::size_t skipTo = k;  // last significant position this step consumes
        if (!Parenthesis(p) && !Select(p, skipTo) && !From(p) && !VarExists(p, skipTo) && !GetCounter(p, skipTo) &&
            !Variable(p) && !Param(p))
            out += t.text;
        // Tokens consumed with this one are dropped, blanks between them included.
        while (k < skipTo) {
            ++k;
            i = sig_.index[k];
        }
        ++k;
        if (k == sig_.size()) endOfStatement = out.size();
    }
    if (scopes_.front().limit) out.insert(endOfStatement, " LIMIT 1");
    // Parameters without a "?" are handed on, so that the backend reports the mismatch.
    while (userParam_ < params_.size()) outParams.push_back(params_[userParam_++]);
}

bool SqlRewriter::Parenthesis(std::ptrdiff_t p) {
    const Token& t = sig_[p];
    if (IsPunct(t, "(")) {
        scopes_.emplace_back();
    } else if (IsPunct(t, ")")) {
        if (scopes_.size() > 1) {
            if (scopes_.back().limit) *out_ += " LIMIT 1";
            scopes_.pop_back();
        }
    } else {
        return false;
    }
    *out_ += t.text;
    return true;
}

// "SELECT FIRST": the LIMIT 1 goes at the end of its parenthesis level; a column named FIRST stays.
bool SqlRewriter::Select(std::ptrdiff_t p, std::size_t& last) {
    if (!IsWord(sig_[p], "SELECT")) return false;
    scopes_.back().selectList = true;
    *out_ += sig_[p].text;
    const Token& after = sig_[p + 2];
    if (em_.first && IsWord(sig_[p + 1], "FIRST") && !IsPunct(after, ",") && !IsPunct(after, ")") &&
        !IsPunct(after, "") && !IsWord(after, "FROM")) {
        scopes_.back().limit = true;
        last = static_cast<std::size_t>(p) + 1;
    }
    return true;
}

bool SqlRewriter::From(std::ptrdiff_t p) {
    if (!IsWord(sig_[p], "FROM")) return false;
    scopes_.back().selectList = false;
    *out_ += sig_[p].text;
    return true;
}

// VAREXISTS('name'): 1 or 0 as the session knows the variable, or asked of the server.
bool SqlRewriter::VarExists(std::ptrdiff_t p, std::size_t& last) {
    if (!(em_.variables && IsWord(sig_[p], "VAREXISTS") && IsPunct(sig_[p + 1], "(") &&
          sig_[p + 2].kind == Tok::String && IsPunct(sig_[p + 3], ")")))
        return false;
    const std::string name = Unquote(sig_[p + 2]);
    if (session_.ServerVariables() && !session_.variables_.Exists(name)) {
        // A variable that the server's functions may have set.
        session_.probed_.insert(UpperCase(name));
        *out_ += "(CASE WHEN " + session_.ServerVariable(name) + " IS NULL THEN 0 ELSE 1 END)";
    } else {
        *out_ += session_.variables_.Exists(name) ? "1" : "0";
    }
    last = static_cast<std::size_t>(p) + 3;
    return true;
}

// GETCOUNTER(n): the counter's next value, drawn now and bound.
bool SqlRewriter::GetCounter(std::ptrdiff_t p, std::size_t& last) {
    if (!(em_.counter && IsWord(sig_[p], "GETCOUNTER") && IsPunct(sig_[p + 1], "(") &&
          (sig_[p + 2].kind == Tok::String || sig_[p + 2].kind == Tok::Number) && IsPunct(sig_[p + 3], ")")))
        return false;
    outParams_->emplace_back(session_.connection_->DrawCounter(StrToInt(Unquote(sig_[p + 2]))));
    *out_ += "?";
    last = static_cast<std::size_t>(p) + 3;
    return true;
}

// A connection variable: the server's own, or its value bound.
bool SqlRewriter::Variable(std::ptrdiff_t p) {
    const Token& t = sig_[p];
    if (!(em_.variables && t.kind == Tok::Word && session_.IsVariable(t.text) && !IsPunct(sig_[p - 1], ".") &&
          !IsPunct(sig_[p + 1], ".") && !IsPunct(sig_[p + 1], "(")))
        return false;
    if (session_.ServerVariables()) {
        *out_ += session_.ServerVariable(t.text);
    } else {
        outParams_->push_back(session_.variables_.Get(t.text));
        *out_ += "?";
    }
    // A variable that stands alone in the select list keeps its name as the column's name.
    const Token& next = sig_[p + 1];
    if (scopes_.back().selectList && (IsWord(sig_[p - 1], "SELECT") || IsPunct(sig_[p - 1], ",")) &&
        (IsPunct(next, ",") || IsPunct(next, "") || IsPunct(next, ")") || IsWord(next, "FROM"))) {
        *out_ += " AS " + t.text;
    }
    return true;
}

// The caller's own "?": its value goes in its place.
bool SqlRewriter::Param(std::ptrdiff_t p) {
    if (sig_[p].kind != Tok::Param) return false;
    if (userParam_ < params_.size()) outParams_->push_back(params_[userParam_++]);
    *out_ += sig_[p].text;
    return true;
}

bool SqlSession::Rewrite(const std::string& sql, const std::vector<Variant>& params, std::string& out,
                         std::vector<Variant>& outParams) {
    const SqlEmulation& em = emulation_;
    if (!em.first && !em.variables && !em.counter && !em.call) {
        out = sql;
        outParams = params;
        return false;
    }
    SqlRewriter rewriter(*this, sql, params);
    if (const std::optional<bool> done = rewriter.OwnStatement(out, outParams)) return *done;
    if (em.call) rewriter.CallAsSelect();
    rewriter.Write(out, outParams);
    return false;
}

Variant SqlSession::Evaluate(const std::string& expression, const std::vector<Variant>& params) {
    // Open leads through Rewrite again, so variables and counters inside the expression are
    // replaced as well. A query without a row gives an unassigned value.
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
