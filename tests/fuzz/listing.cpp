// Listing parsers: the input is one listing text, parsed in every style. Its first line also goes through the
// client's choice of style (as the text of a SYST reply) and into the directory tree as the current folder, which
// then takes the listing as the client hands it over.
#include "ftp/NetFtp.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

class Client : public TNetFtpClient {
public:
    using TNetCustomFtpClient::ProcessSystemReply;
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

    const std::string first = text.substr(0, text.find('\n'));
    Client client;
    TNetFtpDirectoryTree tree;
    client.DirectoryTree = &tree;
    tree.FtpClient = &client;
    client.ProcessSystemReply("215 " + first + "\r\n");
    tree.AddDirectoryNode(first);
    tree.PopulateFileList(text);
    CheckEntries(tree.FileList, tree.DirectoryStyle);
    return 0;
}
