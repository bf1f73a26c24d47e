// Directory listings of the FTP client: the text splitter, one parsed listing line, the parsed listing and the
// directory tree that keeps the current folder, the listing style and the last listing.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ftp/GraphNodes.h"
#include "platform/text/Text.h"

class TNetCustomFtpClient;

enum TNetFtpDirStyle : std::uint8_t { dsNone, dsUnix, dsDos, dsMultiNet, dsVms, dsUser };
enum TNetFtpEntryKind : std::uint8_t { ekFile, ekDirectory, ekLink, ekUnknown };

// A set of these bits.
enum TNetFtpPermission : std::uint8_t { fpRead = 1, fpWrite = 2, fpExecute = 4 };
using TNetFtpPermissions = std::uint8_t;

class TNetFtpFileInfo;
struct TNetFtpListingLine;
// Fills the entry itself from the listing line.
using TNetUserParseStyleEvent =
    std::function<void(void* Sender, const std::string& Info, TNetFtpFileInfo& FtpFileInfo)>;

// The pieces of the text between occurrences of the separator, trimmed; pieces that are empty before trimming
// are left out, except the rest after the last separator.
vek::TStringList SplitString(const std::string& text, const std::string& separator);

// One listing line. A line that does not parse in the given style, or any line under dsNone, is tried with the
// UNIX and then the DOS rules: servers that name another system, or none, often send such lines.
class TNetFtpFileInfo {
public:
    TNetFtpFileInfo(const std::string& Info, TNetFtpDirStyle DirStyle, const TNetUserParseStyleEvent& ParseEvent);
    virtual ~TNetFtpFileInfo() = default;

    std::string FileName;
    TNetFtpEntryKind FileType = ekUnknown;
    std::string Group = "Unknown";
    std::string LinkPath;
    std::string Owner = "Unknown";
    TNetFtpPermissions UserPermissions = 0;
    TNetFtpPermissions GroupPermissions = 0;
    TNetFtpPermissions OtherPermissions = 0;
    std::int64_t Size = 0;
    std::string TimeStamp;  // the listed tokens joined by one blank, never interpreted

private:
    TNetFtpFileInfo() = default;
    void Parse(TNetFtpDirStyle style, const TNetFtpListingLine& line);
    // A kind and a name: what the list keeps.
    bool Parsed() const { return FileType != ekUnknown && !FileName.empty(); }
    void ParseUnixLine(const TNetFtpListingLine& line);
    void ParseDosLine(const TNetFtpListingLine& line);
    void ParseMultiNetLine(const vek::TStringList& tokens);
    void ParseVmsLine(const vek::TStringList& tokens);
    // Name and kind of a MultiNet or VMS entry: "NAME.DIR;1" is the folder NAME, "FILE.TXT;3" the file FILE.TXT.
    void ParseVmsName(const std::string& token);
};

class TNetFtpFileList {
public:
    virtual ~TNetFtpFileList() { ClearFiles(); }

    void ClearFiles();
    // Replaces the entries by those parsed from the listing text, whose lines end at LF or CR LF; true when at
    // least one entry was kept.
    bool Populate(const std::string& Text, TNetFtpDirStyle DirStyle, const TNetUserParseStyleEvent& ParseEvent);

    int Count() const { return static_cast<int>(items_.size()); }
    TNetFtpFileInfo& operator[](int index) const { return *items_.at(static_cast<std::size_t>(index)); }

private:
    std::vector<std::unique_ptr<TNetFtpFileInfo>> items_;
};

class TNetFtpDirectoryTree {
public:
    TNetFtpDirectoryTree();
    // Tells its client that it goes away.
    virtual ~TNetFtpDirectoryTree();
    TNetFtpDirectoryTree(const TNetFtpDirectoryTree&) = delete;
    TNetFtpDirectoryTree& operator=(const TNetFtpDirectoryTree&) = delete;

    // The server's current folder in backslash form, without a trailing backslash.
    std::string CurrentDir;
    TNetFtpDirStyle DirectoryStyle = dsNone;
    TNetCustomFtpClient* FtpClient = nullptr;  // not owned
    TNetFtpFileList FileList;
    std::function<void(TNetFtpDirectoryTree& Sender)> OnChanged;
    const TNetUserParseStyleEvent& OnParseStyle() const { return onParseStyle_; }
    TGraphNode* RootNode() const { return rootNode_.get(); }

    void AddDirectoryNode(const std::string& Path);
    // Keeps nodes, current folder and file list as they are.
    void ClearTree() {}
    // The node matching the longest leading run of the path's components, or none.
    TGraphNode* FindNode(const std::string& Path) const;
    void PopulateFileList(const std::string& Text);
    void SetDirectoryStyle(TNetFtpDirStyle Value) { DirectoryStyle = Value; }
    // A handler switches the style to dsUser; removing it keeps the style.
    void SetOnParseStyle(TNetUserParseStyleEvent Value);
    void SetRootNode(std::unique_ptr<TGraphNode> Node) { rootNode_ = std::move(Node); }

private:
    TNetUserParseStyleEvent onParseStyle_;
    std::unique_ptr<TGraphNode> rootNode_;
};
