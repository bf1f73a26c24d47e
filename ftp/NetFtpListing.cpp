#include "ftp/NetFtpListing.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "service/ServiceLog.h"

namespace {

using vek::TStringList;

bool IsBlankOrControl(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimmedPiece(std::string_view text, std::size_t begin, std::size_t end) {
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

using Tokens = std::vector<std::string_view>;

bool IsInteger(std::string_view token) {
    std::int64_t value = 0;
    return vek::TryStrToInt(std::string(token), value);
}

std::int64_t TokenToInt64(std::string_view token, std::int64_t def) {
    std::int64_t value = 0;
    return vek::TryStrToInt(std::string(token), value) ? value : def;
}

// The token as a signed 32-bit integer, or the default when it is none.
std::int32_t TokenToInt(std::string_view token, std::int32_t def) {
    std::int64_t value = TokenToInt64(token, def);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return def;
    return static_cast<std::int32_t>(value);
}

// The tokens from `first` up to `last` (not included), joined by one blank.
std::string JoinRange(const Tokens& tokens, std::size_t first, std::size_t last) {
    std::string text;
    for (std::size_t i = first; i < last; ++i) {
        if (i > first) text += ' ';
        text += tokens[i];
    }
    return text;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool IsDigits(std::string_view token) {
    return !token.empty() && std::all_of(token.begin(), token.end(), IsDigit);
}

// Whether the text matches the pattern, in which '9' stands for a digit and any other character for itself.
bool Matches(std::string_view text, std::size_t from, const char* pattern) {
    for (; *pattern; ++pattern, ++from) {
        if (from >= text.size()) return false;
        if (*pattern == '9' ? !IsDigit(text[from]) : text[from] != *pattern) return false;
    }
    return true;
}

// "9:99" or "99:99", seconds and their fraction allowed after it.
bool IsClockTime(std::string_view token) {
    const std::size_t hour = Matches(token, 0, "99:99") ? 2 : Matches(token, 0, "9:99") ? 1 : 0;
    if (hour == 0) return false;
    const std::size_t rest = hour + 3;
    return rest == token.size() || (Matches(token, rest, ":99") &&
                                    (rest + 3 == token.size() || Matches(token, rest + 3, ".9")));
}

// How many tokens the date of a UNIX line takes that begins at token i, or 0 when none begins there:
// "Mar 1 2020" and "Mar 1 10:15" (the month in any language), "2005-06-07 21:22" (ls --time-style=long-iso)
// and "2005-06-07 21:22:33.000000000 +0200" (full-iso).
std::size_t UnixDateTokens(const Tokens& t, std::size_t i) {
    const std::size_t n = t.size();
    if (i + 1 < n && t[i].size() == 10 && Matches(t[i], 0, "9999-99-99") && IsClockTime(t[i + 1])) {
        const bool zone = i + 2 < n && t[i + 2].size() == 5 && (t[i + 2][0] == '+' || t[i + 2][0] == '-') &&
                          Matches(t[i + 2], 1, "9999");
        return zone ? 3 : 2;
    }
    if (i + 2 >= n) return 0;
    const std::string_view month = t[i], day = t[i + 1], last = t[i + 2];
    const bool monthWord = std::none_of(month.begin(), month.end(), IsDigit) && month.find(':') == month.npos;
    const bool dayNumber = (day.size() == 1 || day.size() == 2) && IsDigits(day);
    const bool timeOrYear = IsClockTime(last) || (last.size() == 4 && IsDigits(last));
    return monthWord && dayNumber && timeOrYear ? 3 : 0;
}

// A DOS size, also as Windows writes it with thousands separators: "9,730", "1.234.567".
std::int64_t DosSize(std::string_view token) {
    const std::size_t mark = token.find_first_of(",.");
    if (mark == token.npos) return TokenToInt64(token, -1);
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
std::string NameOrNone(std::string_view name) {
    return name.find_first_not_of(' ') == name.npos ? std::string() : std::string(name);
}

bool Contains(std::string_view text, std::string_view part) { return text.find(part) != text.npos; }

bool StartsWith(std::string_view text, std::string_view part) { return text.substr(0, part.size()) == part; }

bool EqualsIgnoringCase(std::string_view text, std::string_view upper) {
    return text.size() == upper.size() && std::equal(text.begin(), text.end(), upper.begin(), [](char a, char b) {
               return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
           });
}

// Letters anywhere in the group, in any case.
TNetFtpPermissions PermissionsFrom(std::string_view text, std::size_t from, std::size_t count, char read,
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

TNetFtpPermissions VmsPermissions(std::string_view item) {
    return PermissionsFrom(item, 0, item.size(), 'R', 'W', 'E');
}

}  // namespace

// The blank-separated tokens of a listing line, as SplitString(line, " ") gives them, and where each one's
// stretch of the line ends.
struct TNetFtpListingLine {
    explicit TNetFtpListingLine(const std::string& line) : text(line) {
        tokens.reserve(16);
        ends.reserve(16);
        std::size_t start = 0;
        for (std::size_t blank = text.find(' '); start < text.size(); blank = text.find(' ', start)) {
            const std::size_t end = blank == std::string::npos ? text.size() : blank;
            if (end > start) {
                tokens.push_back(TrimmedPiece(text, start, end));
                ends.push_back(end);
            }
            start = end + 1;
        }
    }
    const std::string& text;
    Tokens tokens;
    std::vector<std::size_t> ends;
};

TStringList SplitString(const std::string& text, const std::string& separator) {
    TStringList list;
    ForEachPiece(text, separator, [&](std::size_t begin, std::size_t end) {
        list.emplace_back(TrimmedPiece(text, begin, end));
    });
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
        ParseMultiNetLine(line);
        break;
    case dsVms:
        ParseVmsLine(line);
        break;
    default:
        break;
    }
}

void TNetFtpFileInfo::ParseUnixLine(const TNetFtpListingLine& line) {
    const Tokens& t = line.tokens;
    const std::string_view mode = t[0];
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
        if (size > 2) Owner.assign(t[2]);
        if (size > 3) Group = JoinRange(t, 3, size);
    } else {
        // No date found: the fields stand where ls puts them; some servers leave out the group.
        const bool noGroup = n > 4 && IsInteger(t[3]) && !IsInteger(t[4]);
        size = noGroup ? 3 : 4;
        dateTokens = 3;
        if (n > 2) Owner.assign(t[2]);
        if (n > 3 && !noGroup) Group.assign(t[3]);
    }
    if (n > size) Size = TokenToInt(t[size], 0);
    const std::size_t time = size + dateTokens;  // the date's last token
    if (n <= time) return;
    TimeStamp = JoinRange(t, size + 1, time + 1);
    // The name is the rest of the line after the blank that ends the date, blanks and all.
    std::size_t from = line.ends[time] + 1;
    if (from > line.text.size()) return;
    FileName = NameOrNone(std::string_view(line.text).substr(from));
    if (type == 'l' || type == 'L') {
        auto arrow = FileName.find(" -> ");
        if (arrow != std::string::npos) FileName.resize(arrow);
    }
}

void TNetFtpFileInfo::ParseDosLine(const TNetFtpListingLine& line) {
    const Tokens& t = line.tokens;
    std::size_t n = t.size();
    if (n == 2) {
        std::int64_t size = TokenToInt64(t[0], -1);
        if (size >= 0) {
            FileType = ekFile;
            Size = size;
            FileName.assign(t[1]);
        }
        return;
    }
    // The second column is the time ("10:15AM"); summary lines ("3 File(s) 1234 bytes") and UNIX lines have none.
    if (n < 4 || !Contains(t[1], ":")) return;
    // The name begins after the one blank that ends the size column; IIS writes <DIR> left-aligned in that
    // column, nine blanks of padding after it.
    std::size_t separator = 1;
    if (EqualsIgnoringCase(t[2], "<DIR>")) {
        FileType = ekDirectory;
        Size = 0;
        separator = 10;
    } else {
        std::int64_t size = DosSize(t[2]);
        if (size < 0) return;
        FileType = ekFile;
        Size = size;
    }
    TimeStamp.assign(t[0]).append(" ").append(t[1]);
    std::size_t from = line.ends[2];
    for (std::size_t blanks = 0; blanks < separator && from < line.text.size() && line.text[from] == ' '; ++blanks)
        ++from;
    FileName = NameOrNone(std::string_view(line.text).substr(from));
}

void TNetFtpFileInfo::ParseVmsName(std::string_view token) {
    auto version = token.find(';');
    if (version == token.npos) return;
    // Only the type ".DIR" right before the version marks a folder: "DATA.DIRTY;2" is a file.
    if (version >= 4 && EqualsIgnoringCase(token.substr(version - 4, 4), ".DIR")) {
        FileType = ekDirectory;
        FileName.assign(token.substr(0, token.find('.')));
    } else {
        FileType = ekFile;
        FileName.assign(token.substr(0, version));
    }
}

void TNetFtpFileInfo::ParseMultiNetLine(const TNetFtpListingLine& line) {
    const Tokens& t = line.tokens;
    if (Contains(t[0], ":")) return;  // a header line
    ParseVmsName(t[0]);
    std::size_t n = t.size();
    if (n > 2) TimeStamp = JoinRange(t, 1, 3);
    if (n > 3) Size = TokenToInt(t[3], 0);
    if (n > 4) {
        TStringList items = SplitString(std::string(t[4]), ",");
        if (items.size() >= 2) UserPermissions = VmsPermissions(items[1]);
        if (items.size() >= 3) GroupPermissions = VmsPermissions(items[2]);
    }
}

void TNetFtpFileInfo::ParseVmsLine(const TNetFtpListingLine& line) {
    const Tokens& t = line.tokens;
    if (Contains(t[0], ":")) return;  // a header line such as "DISK1:[MAIN]"
    std::size_t n = t.size();
    // A status message in place of the sizes: "*.*;0 <%RMS-E-FNF, file not found>".
    if (n > 1 && (StartsWith(t[1], "%") || StartsWith(t[1], "<%"))) return;
    ParseVmsName(t[0]);
    if (n > 1) {
        auto slash = t[1].find('/');
        std::int32_t blocks = slash == t[1].npos ? 0 : TokenToInt(t[1].substr(0, slash), 0);
        // 512-byte blocks in 32-bit arithmetic, wrapping as the field does.
        Size = static_cast<std::int32_t>(static_cast<std::uint32_t>(blocks) * 512u);
    }
    if (n > 3) TimeStamp = JoinRange(t, 2, 4);
    if (n > 4) {
        TStringList items = SplitString(std::string(t[4]), ",");
        if (!items.empty()) Owner = items[0];
        if (items.size() > 1) Group = items[1];
    }
    if (n > 5) {
        TStringList items = SplitString(std::string(t[5]), ",");
        if (items.size() >= 2) UserPermissions = VmsPermissions(items[0]);
        if (items.size() >= 3) GroupPermissions = VmsPermissions(items[1]);
        if (items.size() >= 4) OtherPermissions = VmsPermissions(items[2]);
    }
}

// A record: a byte with the kind (bits 0-1) and which fields follow (bits 2-7: size, permissions, owner, group,
// time stamp, link path), the size (zigzag-coded), the permissions (three bits each), then the name and the other
// texts, each after its length. Fields at their initial values are left out.
void TNetFtpFileInfo::Pack(std::string& record) const {
    const bool owner = Owner != "Unknown", group = Group != "Unknown";
    const unsigned permissions = UserPermissions | GroupPermissions << 3 | OtherPermissions << 6;
    record.clear();
    record += static_cast<char>(FileType | (Size != 0) << 2 | (permissions != 0) << 3 | owner << 4 | group << 5 |
                                !TimeStamp.empty() << 6 | !LinkPath.empty() << 7);
    if (Size != 0) {
        const auto size = static_cast<std::uint64_t>(Size);
        PackedRecords::AppendNumber(record, size << 1 ^ (Size < 0 ? ~std::uint64_t{0} : 0));
    }
    if (permissions != 0) PackedRecords::AppendNumber(record, permissions);
    auto text = [&](const std::string& field) {
        PackedRecords::AppendNumber(record, field.size());
        record += field;
    };
    text(FileName);
    if (owner) text(Owner);
    if (group) text(Group);
    if (!TimeStamp.empty()) text(TimeStamp);
    if (!LinkPath.empty()) text(LinkPath);
}

TNetFtpFileInfo TNetFtpFileInfo::Unpack(std::string_view record) {
    TNetFtpFileInfo entry;
    const auto flags = static_cast<unsigned char>(record.front());
    record.remove_prefix(1);
    entry.FileType = static_cast<TNetFtpEntryKind>(flags & 3);
    if (flags & 1 << 2) {
        const std::uint64_t size = PackedRecords::TakeNumber(record);
        entry.Size = static_cast<std::int64_t>(size >> 1 ^ (size & 1 ? ~std::uint64_t{0} : 0));
    }
    if (flags & 1 << 3) {
        const auto permissions = static_cast<unsigned>(PackedRecords::TakeNumber(record));
        entry.UserPermissions = permissions & 7;
        entry.GroupPermissions = permissions >> 3 & 7;
        entry.OtherPermissions = permissions >> 6 & 7;
    }
    auto text = [&](std::string& field) {
        const auto length = static_cast<std::size_t>(PackedRecords::TakeNumber(record));
        field.assign(record.substr(0, length));
        record.remove_prefix(std::min(length, record.size()));
    };
    text(entry.FileName);
    if (flags & 1 << 4) text(entry.Owner);
    if (flags & 1 << 5) text(entry.Group);
    if (flags & 1 << 6) text(entry.TimeStamp);
    if (flags & 1 << 7) text(entry.LinkPath);
    return entry;
}

void TNetFtpFileList::ClearFiles() { records_.Clear(); }

void TNetFtpFileList::Add(const TNetFtpFileInfo& entry) {
    entry.Pack(record_);
    records_.Append(record_);
}

TNetFtpFileInfo TNetFtpFileList::operator[](int index) const {
    if (index < 0) throw std::out_of_range("TNetFtpFileList: no entry " + vek::IntToStr(index));
    return TNetFtpFileInfo::Unpack(records_[static_cast<std::size_t>(index)]);
}

namespace {

void LogLineCount(std::size_t lines) { AppendServiceLog("[DIR_RECEIVED] ParsedFileList Count:" + vek::IntToStr(lines)); }

}  // namespace

bool TNetFtpFileList::Populate(const std::string& Text, TNetFtpDirStyle DirStyle,
                               const TNetUserParseStyleEvent& ParseEvent) {
    ClearFiles();
    TNetFtpListingStream listing(DirStyle, ParseEvent, 0, this);
    listing.Write(Text.data(), Text.size());
    listing.Finish();
    LogLineCount(listing.Lines());
    listing.ParsedEntries();
    return Count() > 0;
}

TNetFtpListingStream::TNetFtpListingStream(TNetFtpDirStyle style, TNetUserParseStyleEvent event,
                                           std::size_t maxLine, TNetFtpFileList* into)
    : entries_(into ? into : &own_), style_(style), event_(std::move(event)), maxLine_(maxLine) {}

void TNetFtpListingStream::Write(const char* data, std::size_t size) {
    if (size > Limit - received_)
        throw vek::EWriteError("Stream write error: more than " + std::to_string(Limit) + " bytes");
    received_ += size;
    const char* end = data + size;
    while (data < end) {
        const auto* lf = static_cast<const char*>(std::memchr(data, '\n', static_cast<std::size_t>(end - data)));
        const std::size_t piece = static_cast<std::size_t>((lf ? lf : end) - data);
        if (lineTooLong_ || (maxLine_ != 0 && line_.size() + piece > maxLine_)) {
            lineTooLong_ = true;
            line_.clear();
        } else if (lf && line_.empty()) {
            // A whole line in this piece of the data goes on without a copy of its own.
            LineEnded(std::string_view(data, piece), true);
            data = lf + 1;
            continue;
        } else {
            line_.append(data, piece);
        }
        if (!lf) break;
        LineEnded(line_, true);
        data = lf + 1;
    }
}

void TNetFtpListingStream::Finish() { LineEnded(line_, false); }

void TNetFtpListingStream::LineEnded(std::string_view line, bool lineFeed) {
    const bool tooLong = lineTooLong_ || (lineFeed && maxLine_ != 0 && line.size() + 1 > maxLine_);
    lineTooLong_ = false;
    if (tooLong) {
        // Left out as if the server had never sent it.
        ++overlong_;
    } else {
        keptBytes_ += line.size() + (lineFeed ? 1 : 0);
        bool counted;
        if (lineFeed) {
            if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
            // The first line counts when it holds something; every later one counts.
            counted = lineFeedSeen_ || !line.empty();
            lineFeedSeen_ = true;
        } else {
            // After the last line end, or a text without one: a piece whenever the text is not empty.
            counted = keptBytes_ > 0;
        }
        if (counted) {
            ++lines_;
            taken_.Append(line);
        }
    }
    line_.clear();
}

TNetFtpFileList& TNetFtpListingStream::ParsedEntries() {
    std::string line;
    taken_.TakeEach([&](std::string_view text) {
        line.assign(text);
        const TNetFtpFileInfo info(line, style_, event_);
        // "." and ".." and hidden names stay out.
        if ((info.FileType != ekUnknown || style_ == dsNone) && !info.FileName.empty() && info.FileName[0] != '.')
            entries_->Add(info);
    });
    return *entries_;
}

TNetFtpDirectoryTree::TNetFtpDirectoryTree() { SetRootNode(std::make_unique<TGraphNode>()); }

TNetFtpDirectoryTree::~TNetFtpDirectoryTree() {
    if (OnGone) OnGone(*this);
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
    for (TGraphNode* parent = rootNode_.get(); const std::string& component : components) {
        TGraphNode* found = parent->FindChild(component);
        if (!found) break;
        result = parent = found;
    }
    return result;
}

void TNetFtpDirectoryTree::PopulateFileList(const std::string& Text) {
    AppendServiceLog("[DIR_RECEIVED] PopulateFileList");
    FileList.Populate(Text, DirectoryStyle, onParseStyle_);
    FileListStored();
}

void TNetFtpDirectoryTree::PopulateFileList(TNetFtpListingStream& Listing) {
    AppendServiceLog("[DIR_RECEIVED] PopulateFileList");
    LogLineCount(Listing.Lines());
    FileList = std::move(Listing.ParsedEntries());
    FileListStored();
}

void TNetFtpDirectoryTree::FileListStored() {
    if (TGraphNode* node = FindNode(CurrentDir))
        node->ClearChildren();
    else
        ClearTree();
    for (const TNetFtpFileInfo& entry : FileList.Entries()) {
        // Without a style, a line that parsed as no known kind may still name a folder.
        bool folder = entry.FileType == ekDirectory || (DirectoryStyle == dsNone && entry.FileType == ekUnknown);
        if (!folder) continue;
        if (entry.FileName.empty() || entry.FileName[0] == '.') continue;
        rootNode_->AddChild(entry.FileName, std::string());
    }
    if (OnChanged) OnChanged(*this);
}
