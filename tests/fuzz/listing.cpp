// Listing parsers: the input is one listing text, parsed in every style, and received in pieces as a data
// connection delivers it. Its first line also goes through the client's choice of style (as the text of a SYST
// reply) and into the directory tree as the current folder, which then takes the listing as the client hands it
// over.
#include <algorithm>

#include "ftp/NetFtp.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

class Client : public TNetFtpClient {
public:
    // The reply to a SYST the client sent.
    void SystemReply(const std::string& text) {
        FProcessState = psCmd;
        ProcessSystemReply(text);
    }
};

void CheckEntries(const TNetFtpFileList& list, TNetFtpDirStyle style) {
    for (int i = 0; i < list.Count(); ++i) {
        fuzz::Check(!list[i].FileName.empty() && list[i].FileName[0] != '.', "a kept entry has a visible name");
        fuzz::Check(style == dsNone || list[i].FileType != ekUnknown, "a kept entry has a kind");
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::QuietServiceLog();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text = fuzz::Text(data, size);
    for (TNetFtpDirStyle style : {dsNone, dsUnix, dsDos, dsMultiNet, dsVms, dsUser}) {
        TNetFtpFileList list;
        list.Populate(text, style, nullptr);
        CheckEntries(list, style);
    }

    // In pieces whose size the first byte chooses, with and without a bound on the lines: the whole text's
    // entries when no line is left out.
    const std::size_t piece = size > 0 ? 1 + data[0] % 16 : 1;
    for (std::size_t maxLine : {std::size_t{0}, std::size_t{24}}) {
        TNetFtpListingStream stream(dsUnix, nullptr, maxLine);
        for (std::size_t at = 0; at < text.size(); at += piece)
            stream.Write(text.data() + at, std::min(piece, text.size() - at));
        stream.Finish();
        const TNetFtpFileList& streamed = stream.ParsedEntries();
        CheckEntries(streamed, dsUnix);
        if (stream.Overlong() > 0) continue;
        TNetFtpFileList whole;
        whole.Populate(text, dsUnix, nullptr);
        fuzz::Check(streamed.Count() == whole.Count(), "a listing in pieces keeps the entries of the whole");
        for (int i = 0; i < whole.Count() && i < streamed.Count(); ++i)
            fuzz::Check(streamed[i].FileName == whole[i].FileName, "a listing in pieces keeps the names of the whole");
    }

    const std::string first = text.substr(0, text.find('\n'));
    Client client;
    TNetFtpDirectoryTree tree;
    client.Notification(&tree, opInsert);
    client.SystemReply("215 " + first + "\r\n");
    tree.AddDirectoryNode(first);
    tree.PopulateFileList(text);
    CheckEntries(tree.FileList, tree.DirectoryStyle);
    return 0;
}
