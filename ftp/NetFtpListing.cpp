#include "ftp/NetFtpListing.h"

#include <limits>

#include "ftp/NetFtp.h"
#include "platform/text/DateTime.h"

namespace {

using vek::TStringList;

// The token as a signed 32-bit integer, or the default when it is none.
std::int32_t TokenToInt(const std::string& token, std::int32_t def) {
    std::int64_t value = 0;
    if (!vek::TryStrToInt(token, value)) return def;
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return def;
    return static_cast<std::int32_t>(value);
}

std::string JoinFrom(const TStringList& tokens, std::size_t first, const std::string& stopAt = {}) {
    std::string text;
    for (std::size_t i = first; i < tokens.size(); ++i) {
        if (!stopAt.empty() && tokens[i] == stopAt) break;
        if (i > first) text += ' ';
        text += tokens[i];
    }
    return text;
}

bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// "rwx"-style letters anywhere in the group, in any case.
TNetFtpPermissions PermissionsFrom(const std::string& group, char read, char write, char execute) {
    TNetFtpPermissions set = 0;
    for (char c : vek::UpperCase(group)) {
        if (c == read) set |= fpRead;
        if (c == write) set |= fpWrite;
        if (c == execute) set |= fpExecute;
    }
    return set;
}

TNetFtpPermissions VmsPermissions(const std::string& item) { return PermissionsFrom(item, 'R', 'W', 'E'); }

}  // namespace

TStringList SplitString(const std::string& text, const std::string& separator) {
    TStringList list;
    std::string rest = text;
    if (separator.empty()) {
        if (!rest.empty()) list.push_back(vek::Trim(rest));
        return list;
    }
    for (auto p = rest.find(separator); p != std::string::npos; p = rest.find(separator)) {
        if (p > 0) list.push_back(vek::Trim(rest.substr(0, p)));
        // The rest starts at the separator's second character: with CR LF the LF opens the next piece.
        rest.erase(0, p + 1);
    }
    if (!rest.empty()) list.push_back(vek::Trim(rest));
    return list;
}

TNetFtpFileInfo::TNetFtpFileInfo(const std::string& Info, TNetFtpDirStyle DirStyle,
                                 const TNetUserParseStyleEvent& ParseEvent) {
    if (ParseEvent) {
        ParseEvent(this, Info, *this);
        return;
    }
    if (DirStyle == dsNone || DirStyle == dsUser) {
        FileName = Info;
        return;
    }
    TStringList tokens = SplitString(Info, " ");
    if (tokens.empty()) return;
    switch (DirStyle) {
    case dsUnix:
        ParseUnixLine(tokens);
        break;
    case dsDos:
        ParseDosLine(tokens);
        break;
    case dsMultiNet:
        ParseMultiNetLine(tokens);
        break;
    case dsVms:
        ParseVmsLine(tokens);
        break;
    default:
        break;
    }
}

void TNetFtpFileInfo::ParseUnixLine(const TStringList& t) {
    const std::string& mode = t[0];
    switch (mode.empty() ? '\0' : mode[0]) {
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
    auto group = [&](std::size_t from) { return from < mode.size() ? mode.substr(from, 3) : std::string(); };
    UserPermissions = PermissionsFrom(group(1), 'R', 'W', 'X');
    GroupPermissions = PermissionsFrom(group(4), 'R', 'W', 'X');
    OtherPermissions = PermissionsFrom(group(7), 'R', 'W', 'X');
    std::size_t n = t.size();
    if (n > 2) Owner = t[2];
    if (n > 3) Group = t[3];
    if (n > 4) Size = TokenToInt(t[4], 0);
    if (n > 7) TimeStamp = t[5] + " " + t[6] + " " + t[7];
    if (n > 8) FileName = JoinFrom(t, 8, "->");
}

void TNetFtpFileInfo::ParseDosLine(const TStringList& t) {
    std::size_t n = t.size();
    if (n == 2) {
        std::int32_t size = TokenToInt(t[0], -1);
        if (size >= 0) {
            FileType = ekFile;
            Size = size;
            FileName = t[1];
        }
        return;
    }
    if (n < 4) return;
    if (vek::UpperCase(t[2]) == "<DIR>") {
        FileType = ekDirectory;
        Size = 0;
    } else {
        std::int32_t size = TokenToInt(t[2], -1);
        if (size < 0) return;
        FileType = ekFile;
        Size = size;
    }
    TimeStamp = t[0] + " " + t[1];
    FileName = JoinFrom(t, 3);
}

void TNetFtpFileInfo::ParseVmsName(const std::string& token) {
    if (Contains(vek::UpperCase(token), ".DIR")) {
        FileType = ekDirectory;
        FileName = token.substr(0, token.find('.'));
    } else if (Contains(token, ";")) {
        FileType = ekFile;
        FileName = token.substr(0, token.find(';'));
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
    ParseVmsName(t[0]);
    std::size_t n = t.size();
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
    TStringList lines = SplitString(Text, "\r\n");
    NetFtp::WriteServiceLog("[DIR_RECEIVED] ParsedFileList Count:" + vek::IntToStr(lines.size()));
    for (const std::string& line : lines) {
        auto info = std::make_unique<TNetFtpFileInfo>(line, DirStyle, ParseEvent);
        if (info->FileType == ekUnknown && DirStyle != dsNone) continue;
        // "." and ".." and hidden names stay out.
        if (info->FileName.empty() || info->FileName[0] == '.') continue;
        items_.push_back(std::move(info));
    }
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
    NetFtp::WriteServiceLog("[DIR_RECEIVED] PopulateFileList");
    FileList.Populate(Text, DirectoryStyle, onParseStyle_);
    if (TGraphNode* node = FindNode(CurrentDir))
        node->ClearChildren();
    else
        ClearTree();
    for (int i = 0; i < FileList.Count(); ++i) {
        const TNetFtpFileInfo& entry = FileList[i];
        if (entry.FileType != ekDirectory && DirectoryStyle != dsNone) continue;
        if (entry.FileName.empty() || entry.FileName[0] == '.') continue;
        rootNode_->AddChild(entry.FileName, std::string());
    }
    if (OnChanged) OnChanged(*this);
}
