// The XML export documents: each document of an export row's text as a UTF-8 file of its own in the work folder.
#include <memory>

#include "handles/SybaseDataHandle.h"
#include "handles/SybaseExportCommit.h"
#include "platform/fs/Files.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"

namespace {

const std::string EndOfXml = "<ENDOFXML>";

bool IsXmlBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The document as written is UTF-8: an XML declaration that names another encoding is made to say so, or every
// reader would decode the file by the name.
std::string DeclaredUtf8(std::string document) {
    const std::size_t start = document.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // after a byte-order mark
    if (document.compare(start, 5, "<?xml") != 0 || document.size() < start + 6 || !IsXmlBlank(document[start + 5]))
        return document;
    const std::size_t end = document.find("?>", start);
    if (end == std::string::npos) return document;
    for (std::size_t at = document.find("encoding", start + 5); at < end; at = document.find("encoding", at + 1)) {
        if (!IsXmlBlank(document[at - 1])) continue;
        std::size_t p = at + 8;
        while (p < end && IsXmlBlank(document[p])) ++p;
        if (p >= end || document[p] != '=') continue;
        ++p;
        while (p < end && IsXmlBlank(document[p])) ++p;
        if (p >= end || (document[p] != '"' && document[p] != '\'')) continue;
        const std::size_t close = document.find(document[p], p + 1);
        if (close >= end) return document;
        if (!vek::SameText(document.substr(p + 1, close - p - 1), "UTF-8"))
            document.replace(p + 1, close - p - 1, "UTF-8");
        return document;
    }
    return document;
}

}  // namespace

void T_Sybase_DataHandle::WriteXmlDocuments(const std::string& xml, const std::string& query,
                                            const std::string& fileName, std::string& error) {
    error.clear();
    if (xml.empty()) return;
    error = LangString(11);
    std::string rest = xml;
    for (bool more = true; more;) {
        const std::size_t p = vek::FindSameText(rest, EndOfXml);
        more = p != std::string::npos;
        std::string document = more ? rest.substr(0, p) : rest;
        if (more) rest.erase(0, p + EndOfXml.size());
        document = vek::Trim(document);
        if (!document.empty() && !WriteXmlFile(document, query, fileName)) return;
    }
    error.clear();
}

void T_Sybase_DataHandle::MakeXmlFileName(const std::string& query, const std::string& fileName,
                                          std::string& fullName) {
    if (!fileName.empty()) {
        const std::string base = LocalDir + fileName;
        std::string candidate = base;
        if (!vek::SameText(vek::ExtractFileExt(base), ".xml")) candidate += ".xml";
        for (int k = 1; vek::FileExists(candidate) || (exportOutput_ && exportOutput_->IsPending(candidate)); ++k)
            candidate = base + "_" + std::to_string(k) + ".xml";
        fullName = candidate;
        return;
    }
    const std::string lowered = vek::LowerCase(query);
    const std::string kind = lowered.find("desadv") != std::string::npos    ? "DESADV"
                             : lowered.find("invoice") != std::string::npos ? "INVOICE"
                                                                            : "";
    const std::string counter = PelSQL("select GetCounter(2)").AsString();
    fullName = LocalDir + "OUT-" + counter + "_" + kind + ".xml";
}

bool T_Sybase_DataHandle::WriteXmlFile(const std::string& xml, const std::string& query,
                                       const std::string& fileName) {
    std::string fullName;
    MakeXmlFileName(query, fileName, fullName);
    // Outside a part the document is written under its name straight away.
    const std::string output = exportOutput_ ? exportOutput_->Path(fullName) : fullName;
    std::unique_ptr<vek::TFileWriter> file;
    try {
        file = std::make_unique<vek::TFileWriter>(output);
        file->Write(DeclaredUtf8(vek::AnsiToUtf8(xml)));
        file->Write("\r\n");
        file->Close();
        if (exportOutput_) exportOutput_->Add(output, fullName);
        return true;
    } catch (const std::exception&) {
        // A document that was not written whole is not left for delivery.
        if (file) {
            file.reset();
            vek::DeleteFile(output);
        }
        return false;
    }
}
