// Directory listings of the FTP client: the text splitter, one parsed listing line, the parsed listing and the
// directory tree that keeps the current folder, the listing style and the last listing.
#pragma once

#include <cstdint>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ftp/GraphNodes.h"
#include "ftp/PackedRecords.h"
#include "platform/net/Stream.h"
#include "platform/text/Range.h"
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
    friend class TNetFtpFileList;
    TNetFtpFileInfo() = default;
    // The entry as a record of the file list, and back.
    void Pack(std::string& record) const;
    static TNetFtpFileInfo Unpack(std::string_view record);
    void Parse(TNetFtpDirStyle style, const TNetFtpListingLine& line);
    // A kind and a name: what the list keeps.
    bool Parsed() const { return FileType != ekUnknown && !FileName.empty(); }
    void ParseUnixLine(const TNetFtpListingLine& line);
    void ParseDosLine(const TNetFtpListingLine& line);
    void ParseMultiNetLine(const TNetFtpListingLine& line);
    void ParseVmsLine(const TNetFtpListingLine& line);
    // Name and kind of a MultiNet or VMS entry: "NAME.DIR;1" is the folder NAME, "FILE.TXT;3" the file FILE.TXT.
    void ParseVmsName(std::string_view token);
};

// The entries of a listing, each held as a packed record of the fields it has: a long listing costs about the
// bytes of its entries' texts. Entries are read back as copies.
class TNetFtpFileList {
public:
    TNetFtpFileList() = default;
    virtual ~TNetFtpFileList() { ClearFiles(); }
    TNetFtpFileList(TNetFtpFileList&&) noexcept = default;
    TNetFtpFileList& operator=(TNetFtpFileList&&) noexcept = default;

    void ClearFiles();
    // Replaces the entries by those parsed from the listing text, whose lines end at LF or CR LF; true when at
    // least one entry was kept.
    bool Populate(const std::string& Text, TNetFtpDirStyle DirStyle, const TNetUserParseStyleEvent& ParseEvent);
    void Add(const TNetFtpFileInfo& entry);

    int Count() const { return static_cast<int>(records_.Count()); }
    // Reaching an entry by its index reads up to 63 records before it; in order, iterate instead.
    TNetFtpFileInfo operator[](int index) const;

    class Iterator {
    public:
        using value_type = TNetFtpFileInfo;
        using difference_type = std::ptrdiff_t;
        TNetFtpFileInfo operator*() const { return TNetFtpFileInfo::Unpack(cursor_.Record()); }
        Iterator& operator++() {
            cursor_.Next();
            return *this;
        }
        bool operator==(std::default_sentinel_t) const { return cursor_.AtEnd(); }

    private:
        friend class TNetFtpFileList;
        explicit Iterator(PackedRecords::Cursor cursor) : cursor_(cursor) {}
        PackedRecords::Cursor cursor_;
    };
    // The entries in order, each unpacked as it is reached.
    vek::TRange<Iterator, std::default_sentinel_t> Entries() const {
        return {Iterator(records_.Begin()), std::default_sentinel};
    }

private:
    PackedRecords records_;
    std::string record_;  // the one being packed
};

// A listing as its data connection delivers it, kept as its lines (each a packed record without its line end)
// until it is parsed: receiving costs no more than the listing's bytes, and parsing lets each block of lines go
// as its entries are made. Lines end at LF, with or without a CR before it, and are counted as the CR LF pieces
// of SplitString are: a text that ends with a line end has an empty last line.
class TNetFtpListingStream : public vek::TStream {
public:
    // Entries go to the stream's own list, or to `into`. Lines longer than maxLine bytes, line end included, are
    // left out (0: any length).
    TNetFtpListingStream(TNetFtpDirStyle style, TNetUserParseStyleEvent event, std::size_t maxLine,
                         TNetFtpFileList* into = nullptr);

    // Write raises EWriteError when the listing would grow past Limit bytes.
    std::size_t Limit = static_cast<std::size_t>(-1);
    void Write(const char* data, std::size_t size) override;
    // A listing is read once, from its start: the position stays at its end.
    std::int64_t Seek(std::int64_t) override { return Position(); }
    std::int64_t Position() const override { return static_cast<std::int64_t>(received_); }
    std::int64_t Size() const override { return Position(); }

    // The end of the listing: its last line, which has no line end, is taken too.
    void Finish();
    std::size_t Lines() const { return lines_; }
    std::size_t Overlong() const { return overlong_; }
    // Parses the lines taken so far (each once) and gives the list of entries.
    TNetFtpFileList& ParsedEntries();

private:
    void LineEnded(std::string_view line, bool lineFeed);

    TNetFtpFileList own_;
    TNetFtpFileList* entries_;
    TNetFtpDirStyle style_;
    TNetUserParseStyleEvent event_;
    std::size_t maxLine_;
    PackedRecords taken_;     // the counted lines not parsed yet
    std::string line_;        // the line being received
    bool lineTooLong_ = false;
    bool lineFeedSeen_ = false;
    std::size_t keptBytes_ = 0;  // of the lines not left out
    std::size_t received_ = 0;
    std::size_t lines_ = 0;
    std::size_t overlong_ = 0;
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
    // The client that fills the tree (not owned), and how the tree tells it that it goes away: the client sets
    // both when it links the tree.
    TNetCustomFtpClient* FtpClient = nullptr;
    std::function<void(TNetFtpDirectoryTree& Sender)> OnGone;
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
    // Stores a listing received through the stream: its lines are parsed into FileList.
    void PopulateFileList(TNetFtpListingStream& Listing);
    void SetDirectoryStyle(TNetFtpDirStyle Value) { DirectoryStyle = Value; }
    // A handler switches the style to dsUser; removing it keeps the style.
    void SetOnParseStyle(TNetUserParseStyleEvent Value);
    void SetRootNode(std::unique_ptr<TGraphNode> Node) { rootNode_ = std::move(Node); }

private:
    // The folders of the new FileList as nodes.
    void FileListStored();
    TNetUserParseStyleEvent onParseStyle_;
    std::unique_ptr<TGraphNode> rootNode_;
};
