#include "ftp/NetFtpListing.h"

#include <algorithm>
#include <limits>

#include "ftp/NetFtp.h"
#include "platform/text/DateTime.h"
#include "service/ServiceLog.h"

namespace {

using vek::TStringList;

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string TrimmedPiece(const std::string& text, std::size_t begin, std::size_t end) {
    while (begin < end && IsBlankOrControl(text[begin])) ++begin;
    while (end > begin && IsBlankOrControl(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

// Calls piece(begin, end) for each stretch of the text before an occurrence of the separator that is not empty,
// and for the rest after the last occurrence when that is not empty. After an occurrence the next stretch starts
// at the separator's second character: with CR LF the LF opens the next piece.
template <class Piece>
void ForEachPiece(const std::string& text, const std::string& separator, Piece&& piece) {
    std::size_t start = 0;
    auto next = [&](std::size_t from) {
        return separator.size() == 1 ? text.find(separator[0], from) : text.find(separator, from);
    };
    if (!separator.empty()) {
        for (auto p = next(0); p != std::string::npos; p = next(start)) {
            if (p > start) piece(start, p);
            start = p + 1;
        }
    }
    if (start < text.size()) piece(start, text.size());
}

// Calls line(begin, end) for each line of a listing, line end left out. A line ends at LF, with or without a CR
// before it; lines are counted as the CR LF pieces of SplitString are, so a text that ends with a line end has
// an empty last line.
template <class Line>
void ForEachListingLine(const std::string& text, Line&& line) {
    std::size_t start = 0;  // the LF that ended the previous line, or 0
    std::size_t from = 0;   // where the current line's text begins
    for (auto lf = text.find('\n'); lf != std::string::npos; lf = text.find('\n', lf + 1)) {
        std::size_t end = lf > from && text[lf - 1] == '\r' ? lf - 1 : lf;
        if (end > start) line(from, end);
        start = lf;
        from = lf + 1;
    }
    if (start < text.size()) line(from, text.size());
}

bool IsInteger(const std::string& token) {
    std::int64_t value = 0;
    return vek::TryStrToInt(token, value);
}

std::int64_t TokenToInt64(const std::string& token, std::int64_t def) {
    std::int64_t value = 0;
    return vek::TryStrToInt(token, value) ? value : def;
}

// The token as a signed 32-bit integer, or the default when it is none.
std::int32_t TokenToInt(const std::string& token, std::int32_t def) {
    std::int64_t value = TokenToInt64(token, def);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return def;
    return static_cast<std::int32_t>(value);
}

// The tokens from `first` up to `last` (not included), joined by one blank.
std::string JoinRange(const TStringList& tokens, std::size_t first, std::size_t last) {
    std::string text;
    for (std::size_t i = first; i < last; ++i) {
        if (i > first) text += ' ';
        text += tokens[i];
    }
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsDigits(const std::string& token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), IsDigit);
}

// Whether the text matches the pattern, in which '9' stands for a digit and any other character for itself.
bool Matches(const std::string& text, std::size_t from, const char* pattern) {
    for (; *pattern; ++pattern, ++from) {
        if (from >= text.size()) return false;
        if (*pattern == '9' ? !IsDigit(text[from]) : text[from] != *pattern) return false;
    }
    return true;
}

// "9:99" or "99:99", seconds and their fraction allowed after it.
bool IsClockTime(const std::string& token) {
    const std::size_t hour = Matches(token, 0, "99:99") ? 2 : Matches(token, 0, "9:99") ? 1 : 0;
    if (hour == 0) return false;
    const std::size_t rest = hour + 3;
    return rest == token.size() || (Matches(token, rest, ":99") &&
                                    (rest + 3 == token.size() || Matches(token, rest + 3, ".9")));
}

// How many tokens the date of a UNIX line takes that begins at token i, or 0 when none begins there:
// "Mar 1 2020" and "Mar 1 10:15" (the month in any language), "2005-06-07 21:22" (ls --time-style=long-iso)
// and "2005-06-07 21:22:33.000000000 +0200" (full-iso).
std::size_t UnixDateTokens(const TStringList& t, std::size_t i) {
    const std::size_t n = t.size();
    if (i + 1 < n && t[i].size() == 10 && Matches(t[i], 0, "9999-99-99") && IsClockTime(t[i + 1])) {
        const bool zone = i + 2 < n && t[i + 2].size() == 5 && (t[i + 2][0] == '+' || t[i + 2][0] == '-') &&
                          Matches(t[i + 2], 1, "9999");
        return zone ? 3 : 2;
    }
    if (i + 2 >= n) return 0;
    const std::string& month = t[i];
    const std::string& day = t[i + 1];
    const std::string& last = t[i + 2];
    const bool monthWord = std::none_of(month.begin(), month.end(), IsDigit) && month.find(':') == std::string::npos;
    const bool dayNumber = (day.size() == 1 || day.size() == 2) && IsDigits(day);
    const bool timeOrYear = IsClockTime(last) || (last.size() == 4 && IsDigits(last));
    return monthWord && dayNumber && timeOrYear ? 3 : 0;
}

// A DOS size, also as Windows writes it with thousands separators: "9,730", "1.234.567".
std::int64_t DosSize(const std::string& token) {
    const std::size_t mark = token.find_first_of(",.");
    if (mark == std::string::npos) return TokenToInt64(token, -1);
    if (mark == 0 || mark > 3 || (token.size() - mark) % 4 != 0) return -1;
    std::string digits;
    for (std::size_t i = 0; i < token.size(); ++i) {
        const bool separator = i >= mark && (i - mark) % 4 == 0;
        if (separator ? token[i] != token[mark] : !IsDigit(token[i])) return -1;
        if (!separator) digits += token[i];
    }
    return TokenToInt64(digits, -1);
}

// A name of blanks only is no name: what a line ends with after its last field.
std::string NameOrNone(std::string name) {
    return name.find_first_not_of(' ') == std::string::npos ? std::string() : name;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

bool StartsWith(const std::string& text, const std::string& part) { return text.compare(0, part.size(), part) == 0; }

// Letters anywhere in the group, in any case.
TNetFtpPermissions PermissionsFrom(const std::string& text, std::size_t from, std::size_t count, char read,
                                   char write, char execute) {
    TNetFtpPermissions set = 0;
    for (std::size_t i = from; i < text.size() && i < from + count; ++i) {
        char c = text[i] >= 'a' && text[i] <= 'z' ? static_cast<char>(text[i] - 'a' + 'A') : text[i];
        if (c == read) set |= fpRead;
        if (c == write) set |= fpWrite;
        if (c == execute) set |= fpExecute;
    }
    return set;
}

TNetFtpPermissions VmsPermissions(const std::string& item) {
    return PermissionsFrom(item, 0, item.size(), 'R', 'W', 'E');
}

}  // namespace

// The blank-separated tokens of a listing line and where each one's stretch of the line ends.
struct TNetFtpListingLine {
    explicit TNetFtpListingLine(const std::string& line) : text(line) {
        tokens.reserve(12);
        ends.reserve(12);
        ForEachPiece(text, " ", [&](std::size_t begin, std::size_t end) {
            tokens.push_back(TrimmedPiece(text, begin, end));
            ends.push_back(end);
        });
    }
    const std::string& text;
    TStringList tokens;
    std::vector<std::size_t> ends;
};

TStringList SplitString(const std::string& text, const std::string& separator) {
    TStringList list;
    ForEachPiece(text, separator,
                 [&](std::size_t begin, std::size_t end) { list.push_back(TrimmedPiece(text, begin, end)); });
    return list;
}

TNetFtpFileInfo::TNetFtpFileInfo(const std::string& Info, TNetFtpDirStyle DirStyle,
                                 const TNetUserParseStyleEvent& ParseEvent) {
    if (ParseEvent) {
        ParseEvent(this, Info, *this);
        return;
    }
    if (DirStyle == dsUser) {
        FileName = Info;
        return;
    }
    const TNetFtpListingLine line(Info);
    if (line.tokens.empty()) {
        if (DirStyle == dsNone) FileName = Info;
        return;
    }
    if (DirStyle != dsNone) {
        Parse(DirStyle, line);
        if (Parsed()) return;
    }
    for (TNetFtpDirStyle other : {dsUnix, dsDos}) {
        if (other == DirStyle) continue;
        TNetFtpFileInfo tried;
        tried.Parse(other, line);
        if (tried.Parsed()) {
            *this = std::move(tried);
            return;
        }
    }
    // Nothing parsed: the selected style's result stands.
    if (DirStyle == dsNone) FileName = Info;
}

void TNetFtpFileInfo::Parse(TNetFtpDirStyle style, const TNetFtpListingLine& line) {
    switch (style) {
    case dsUnix:
        ParseUnixLine(line);
        break;
    case dsDos:
        ParseDosLine(line);
        break;
    case dsMultiNet:
        ParseMultiNetLine(line.tokens);
        break;
    case dsVms:
        ParseVmsLine(line.tokens);
        break;
    default:
        break;
    }
}

void TNetFtpFileInfo::ParseUnixLine(const TNetFtpListingLine& line) {
    const TStringList& t = line.tokens;
    const std::string& mode = t[0];
    const char type = mode.empty() ? '\0' : mode[0];
    switch (type) {
    case '-':
        FileType = ekFile;
        break;
    case 'd':
    case 'D':
    case 'l':
    case 'L':
        // A symbolic link may name a folder; it is taken as one.
        FileType = ekDirectory;
        break;
    default:
        FileType = ekUnknown;
    }
    UserPermissions = PermissionsFrom(mode, 1, 3, 'R', 'W', 'X');
    GroupPermissions = PermissionsFrom(mode, 4, 3, 'R', 'W', 'X');
    OtherPermissions = PermissionsFrom(mode, 7, 3, 'R', 'W', 'X');
    const std::size_t n = t.size();
    std::size_t size = 0, dateTokens = 0;
    // The size is the first number that a date follows: owners and groups may hold blanks ("Domain Users"),
    // and the group or even the link count may be missing.
    for (std::size_t i = 2; i + 1 < n && dateTokens == 0; ++i) {
        if (IsDigits(t[i])) {
            size = i;
            dateTokens = UnixDateTokens(t, i + 1);
        }
    }
    if (dateTokens > 0) {
        if (size > 2) Owner = t[2];
        if (size > 3) Group = JoinRange(t, 3, size);
    } else {
        // No date found: the fields stand where ls puts them; some servers leave out the group.
        const bool noGroup = n > 4 && IsInteger(t[3]) && !IsInteger(t[4]);
        size = noGroup ? 3 : 4;
        dateTokens = 3;
        if (n > 2) Owner = t[2];
        if (n > 3 && !noGroup) Group = t[3];
    }
    if (n > size) Size = TokenToInt(t[size], 0);
    const std::size_t time = size + dateTokens;  // the date's last token
    if (n <= time) return;
    TimeStamp = JoinRange(t, size + 1, time + 1);
    // The name is the rest of the line after the blank that ends the date, blanks and all.
    std::size_t from = line.ends[time] + 1;
    if (from > line.text.size()) return;
    FileName = NameOrNone(line.text.substr(from));
    if (type == 'l' || type == 'L') {
        auto arrow = FileName.find(" -> ");
        if (arrow != std::string::npos) FileName.resize(arrow);
    }
}

void TNetFtpFileInfo::ParseDosLine(const TNetFtpListingLine& line) {
    const TStringList& t = line.tokens;
    std::size_t n = t.size();
    if (n == 2) {
        std::int64_t size = TokenToInt64(t[0], -1);
        if (size >= 0) {
            FileType = ekFile;
            Size = size;
            FileName = t[1];
        }
        return;
    }
    // The second column is the time ("10:15AM"); summary lines ("3 File(s) 1234 bytes") and UNIX lines have none.
    if (n < 4 || !Contains(t[1], ":")) return;
    // The name begins after the one blank that ends the size column; IIS writes <DIR> left-aligned in that
    // column, nine blanks of padding after it.
    std::size_t separator = 1;
    if (vek::UpperCase(t[2]) == "<DIR>") {
        FileType = ekDirectory;
        Size = 0;
        separator = 10;
    } else {
        std::int64_t size = DosSize(t[2]);
        if (size < 0) return;
        FileType = ekFile;
        Size = size;
    }
    TimeStamp = t[0] + " " + t[1];
    std::size_t from = line.ends[2];
    for (std::size_t blanks = 0; blanks < separator && from < line.text.size() && line.text[from] == ' '; ++blanks)
        ++from;
    FileName = NameOrNone(line.text.substr(from));
}

void TNetFtpFileInfo::ParseVmsName(const std::string& token) {
    auto version = token.find(';');
    if (version == std::string::npos) return;
    // Only the type ".DIR" right before the version marks a folder: "DATA.DIRTY;2" is a file.
    if (version >= 4 && vek::UpperCase(token.substr(version - 4, 4)) == ".DIR") {
        FileType = ekDirectory;
        FileName = token.substr(0, token.find('.'));
    } else {
        FileType = ekFile;
        FileName = token.substr(0, version);
    }
}

void TNetFtpFileInfo::ParseMultiNetLine(const TStringList& t) {
    if (Contains(t[0], ":")) return;  // a header line
    ParseVmsName(t[0]);
    std::size_t n = t.size();
    if (n > 2) TimeStamp = t[1] + " " + t[2];
    if (n > 3) Size = TokenToInt(t[3], 0);
    if (n > 4) {
        TStringList items = SplitString(t[4], ",");
        if (items.size() >= 2) UserPermissions = VmsPermissions(items[1]);
        if (items.size() >= 3) GroupPermissions = VmsPermissions(items[2]);
    }
}

void TNetFtpFileInfo::ParseVmsLine(const TStringList& t) {
    if (Contains(t[0], ":")) return;  // a header line such as "DISK1:[MAIN]"
    std::size_t n = t.size();
    // A status message in place of the sizes: "*.*;0 <%RMS-E-FNF, file not found>".
    if (n > 1 && (StartsWith(t[1], "%") || StartsWith(t[1], "<%"))) return;
    ParseVmsName(t[0]);
    if (n > 1) {
        auto slash = t[1].find('/');
        std::int32_t blocks = slash == std::string::npos ? 0 : TokenToInt(t[1].substr(0, slash), 0);
        // 512-byte blocks in 32-bit arithmetic, wrapping as the field does.
        Size = static_cast<std::int32_t>(static_cast<std::uint32_t>(blocks) * 512u);
    }
    if (n > 3) TimeStamp = t[2] + " " + t[3];
    if (n > 4) {
        TStringList items = SplitString(t[4], ",");
        if (!items.empty()) Owner = items[0];
        if (items.size() > 1) Group = items[1];
    }
    if (n > 5) {
        TStringList items = SplitString(t[5], ",");
        if (items.size() >= 2) UserPermissions = VmsPermissions(items[0]);
        if (items.size() >= 3) GroupPermissions = VmsPermissions(items[1]);
        if (items.size() >= 4) OtherPermissions = VmsPermissions(items[2]);
    }
}

void TNetFtpFileList::ClearFiles() {
    for (auto& item : items_) item.reset();
    items_.clear();
}

bool TNetFtpFileList::Populate(const std::string& Text, TNetFtpDirStyle DirStyle,
                               const TNetUserParseStyleEvent& ParseEvent) {
    ClearFiles();
    std::size_t lines = 0;
    ForEachListingLine(Text, [&](std::size_t, std::size_t) { ++lines; });
    AppendServiceLog("[DIR_RECEIVED] ParsedFileList Count:" + vek::IntToStr(lines));
    std::string line;
    ForEachListingLine(Text, [&](std::size_t begin, std::size_t end) {
        line.assign(Text, begin, end - begin);
        auto info = std::make_unique<TNetFtpFileInfo>(line, DirStyle, ParseEvent);
        if (info->FileType == ekUnknown && DirStyle != dsNone) return;
        // "." and ".." and hidden names stay out.
        if (info->FileName.empty() || info->FileName[0] == '.') return;
        items_.push_back(std::move(info));
    });
    return !items_.empty();
}

TNetFtpDirectoryTree::TNetFtpDirectoryTree() { SetRootNode(std::make_unique<TGraphNode>()); }

TNetFtpDirectoryTree::~TNetFtpDirectoryTree() {
    if (FtpClient) FtpClient->Notification(this, opRemove);
}

void TNetFtpDirectoryTree::SetOnParseStyle(TNetUserParseStyleEvent Value) {
    onParseStyle_ = std::move(Value);
    if (onParseStyle_) DirectoryStyle = dsUser;
}

void TNetFtpDirectoryTree::AddDirectoryNode(const std::string& Path) {
    if (!Path.empty()) CurrentDir = Path.back() == '\\' ? Path.substr(0, Path.size() - 1) : Path;
    if ((DirectoryStyle == dsVms || DirectoryStyle == dsMultiNet) && Contains(Path, ":")) {
        // "DISK1:[MAIN.SUB]" keeps "SUB", "DISK1:[MAIN]" keeps "MAIN".
        auto open = Path.find('[');
        auto close = Path.find(']');
        std::string inner =
            open != std::string::npos && close != std::string::npos && close > open ? Path.substr(open + 1, close - open - 1)
                                                                                  : std::string();
        auto dot = inner.find('.');
        CurrentDir = dot == std::string::npos ? inner : inner.substr(dot + 1);
    }
    TStringList components;
    if (Contains(CurrentDir, "\\"))
        components = SplitString(CurrentDir, "\\");
    else if (!CurrentDir.empty())
        components.push_back(CurrentDir);
    if (components.empty()) return;

    TGraphNode* match = FindNode(CurrentDir);
    vek::Variant data = match ? match->Data : vek::Variant(std::string());
    for (std::size_t i = match ? static_cast<std::size_t>(match->Level() + 1) : 0; i < components.size(); ++i)
        rootNode_->AddChild(components[i], data);
}

TGraphNode* TNetFtpDirectoryTree::FindNode(const std::string& Path) const {
    bool vms = DirectoryStyle == dsVms || DirectoryStyle == dsMultiNet;
    TStringList components = SplitString(Path, vms ? "." : "\\");
    TGraphNode* result = nullptr;
    TGraphNode* candidate = rootNode_->FirstChild();
    for (const std::string& component : components) {
        TGraphNode* found = nullptr;
        for (TGraphNode* node = candidate; node; node = node->NextSibling()) {
            if (node->Name.type() == vek::Variant::Type::Text && node->Name.AsString() == component) {
                found = node;
                break;
            }
        }
        if (!found) break;
        result = found;
        candidate = found->FirstChild();
    }
    return result;
}

void TNetFtpDirectoryTree::PopulateFileList(const std::string& Text) {
    AppendServiceLog("[DIR_RECEIVED] PopulateFileList");
    FileList.Populate(Text, DirectoryStyle, onParseStyle_);
    if (TGraphNode* node = FindNode(CurrentDir))
        node->ClearChildren();
    else
        ClearTree();
    for (int i = 0; i < FileList.Count(); ++i) {
        const TNetFtpFileInfo& entry = FileList[i];
        // Without a style, a line that parsed as no known kind may still name a folder.
        bool folder = entry.FileType == ekDirectory || (DirectoryStyle == dsNone && entry.FileType == ekUnknown);
        if (!folder) continue;
        if (entry.FileName.empty() || entry.FileName[0] == '.') continue;
        rootNode_->AddChild(entry.FileName, std::string());
    }
    if (OnChanged) OnChanged(*this);
}
