// The XML export documents: the input is one row's text, cut into documents at "<ENDOFXML>" and written into a
// work folder. A document of the row that is well-formed (read as UTF-8, whatever it declares) must be written as
// a well-formed file, as expat reads it by its own declaration; and the documents are written in order, one file
// each.
#include <expat.h>

#include "handles/SybaseDataHandle.h"
#include "platform/fs/Files.h"
#include "service/AppDirs.h"
#include "service/VEKPelUnit.h"
#include "tests/fuzz/FuzzSupport.h"

namespace {

const std::string Mark = "<ENDOFXML>";

// The documents of the text as the mark's ASCII letters, in any case, separate them; blank ones left out.
std::vector<std::string> Documents(const std::string& text) {
    auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
    std::vector<std::string> documents;
    std::size_t start = 0;
    for (std::size_t at = 0;; ++at) {
        const bool end = at + Mark.size() > text.size();
        bool mark = !end;
        for (std::size_t i = 0; mark && i < Mark.size(); ++i) mark = upper(text[at + i]) == Mark[i];
        if (!mark && !end) continue;
        const std::string document = vek::Trim(text.substr(start, end ? std::string::npos : at - start));
        if (!document.empty()) documents.push_back(document);
        if (end) return documents;
        start = at + Mark.size();
        at = start - 1;
    }
}

// encoding: forced on the parser ("UTF-8"), or nullptr for the document's own declaration.
bool WellFormed(const std::string& document, const char* encoding) {
    XML_Parser parser = XML_ParserCreate(encoding);
    const bool ok = XML_Parse(parser, document.data(), static_cast<int>(document.size()), 1) == XML_STATUS_OK;
    XML_ParserFree(parser);
    return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const bool ready = [] {
        LangStrings.assign(143, "");
        LangStrings[11] = "The export failed.";
        return true;
    }();
    (void)ready;
    const std::filesystem::path work = fuzz::ScratchDir() / "work";
    std::error_code ec;
    std::filesystem::remove_all(work, ec);
    std::filesystem::create_directories(work);

    const std::string text = fuzz::Text(data, size);
    T_Sybase_DataHandle handle;
    handle.LocalDir = work.string() + "/";
    std::string error;
    handle.WriteXmlDocuments(text, "select Xml from v_Orders", "doc", error);
    fuzz::Check(error.empty(), "every document is written");

    const std::vector<std::string> documents = Documents(text);
    for (std::size_t i = 0; i < documents.size(); ++i) {
        const std::string name = i == 0 ? "doc.xml" : "doc_" + std::to_string(i) + ".xml";
        const std::string written = vek::ReadFileBytes((work / name).string());
        fuzz::Check(written.size() >= 2 && written.compare(written.size() - 2, 2, "\r\n") == 0,
                    "a document's file ends with CR LF");
        if (WellFormed(documents[i], "UTF-8"))
            fuzz::Check(WellFormed(written, nullptr), "a well-formed document is written well-formed");
    }
    std::size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(work)) files += entry.is_regular_file();
    fuzz::Check(files == documents.size(), "one file per document");
    return 0;
}
