// The export command (one part of an export list: a select whose result becomes a text file or XML documents
// in the work folder) and the XML export documents.
#include <algorithm>
#include <chrono>
#include <optional>

#include "handles/DriverKit.h"
#include "handles/SybaseDataHandle.h"
#include "platform/fs/Files.h"
#include "platform/text/DateTime.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"

namespace {

const std::string& Prefix = DbLinePrefix;
const std::string ErrorResult = "e-r-r-o-r";
const std::string EndOfXml = "<ENDOFXML>";
const std::string Q = "\"";

// A mark for the output of one export part, new in every part: the time in microseconds, one more than the last
// mark where the clock has not moved on.
std::string NewOutputMark() {
    static std::int64_t last = 0;
    const std::int64_t now = std::chrono::duration_cast<std::chrono::microseconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    last = std::max(last + 1, now);
    return std::to_string(last);
}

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

// Every file starts from the same layout; the object's options then change it.
void SetExportOptions(const vek::TStrings* options) {
    TExportTxtOpts& opts = ExportTxtOpts;
    opts.Header = false;
    opts.ColNames = true;
    opts.PageBreaks = false;
    opts.ColDelimiter = "\t";
    opts.FixedWidth = false;
    opts.CyrilicSet = 0;
    if (!options) return;
    auto flag = [&](const char* key, bool& field) {
        if (auto value = OptionValue(*options, key)) field = vek::UpperCase(*value) == "TRUE";
    };
    flag("HEADER", opts.Header);
    flag("COLNAMES", opts.ColNames);
    flag("PAGEBREAKS", opts.PageBreaks);
    if (auto value = OptionValue(*options, "ColDelimiter")) opts.ColDelimiter = value->substr(0, 1);
    if (auto value = OptionValue(*options, "CYRILICSET"))
        opts.CyrilicSet = static_cast<std::uint8_t>(vek::StrToInt(*value) & 0xFF);
    if (auto value = OptionValue(*options, "QUOTES")) opts.Quotes = *value;
}

// ExportTxtOpts as it was before the row, whatever the row does.
class SavedExportOptions {
public:
    SavedExportOptions() : saved_(ExportTxtOpts) {}
    ~SavedExportOptions() { ExportTxtOpts = saved_; }

private:
    TExportTxtOpts saved_;
};

std::string Item(const vek::TStrings& items, std::size_t index) {
    return index < items.size() ? items[index] : std::string();
}

vek::TStringList Statements(const std::string& item) {
    return item.empty() ? vek::TStringList() : SplitFields(item, ';');
}

}  // namespace

bool T_Sybase_DataHandle::RunExport(const std::string& part) {
    std::string result;
    ExportCommand(part, nullptr, ExportOptions.get(), result);
    if (result == ErrorResult) return false;
    if (result.empty()) return true;
    AddLog(Prefix + result + " exported", llInfo);
    return true;
}

std::string T_Sybase_DataHandle::MakeCounterFileName() {
    const auto counter = static_cast<std::int32_t>(PelSQL("select GetCounter('1')").AsInteger());
    return "AT_" + DB->AliasName + "_" + FormatNumberMask("00000", counter) + ".QMX";
}

void T_Sybase_DataHandle::ExportCommand(const std::string& part, const vek::TStrings* titles,
                                        const vek::TStrings* options, std::string& result) {
    ExportQuery->Filter.clear();
    result.clear();
    vek::TStringList items = SplitFields(part, ';');
    for (std::string& item : items) item = vek::Trim(item);
    if (items.size() < 6) return;
    const std::string select = items[0];
    const std::string perFile = items[2];
    const std::string check = Item(items, 6);
    const std::string filter = Item(items, 7);
    const vek::TStringList after = Statements(Item(items, 9));
    const vek::TStringList before = Statements(Item(items, 10));
    const bool xml = Item(items, 11) == "XML";

    std::string title = items[3];
    if (!vek::Trim(items[3]).empty()) title += "; ";
    title += items[4];
    if (titles) {
        for (const std::string& line : *titles) {
            if (!vek::Trim(title).empty()) title += "; ";
            title += line;
        }
    }

    try {
        if (!check.empty()) {
            const std::string refusal =
                PelQuerySQL("SELECT " + check + "(0, " + DB->QuotedStr(GetCurrentDateText()) + ")", *WorkQuery)
                    .AsString();
            if (!refusal.empty()) throw vek::Exception(refusal);
        }
        for (const std::string& statement : before) PelQuerySQL(statement, *WorkQuery);
        ExportQuery->Close();
        ExportQuery->SetSQLText(select);
        ExportQuery->Filter = filter;
        // A text export streams its rows; XML rows are few, and the last good one must be found again.
        ExportQuery->UniDirectional = !xml;
        ExportQuery->Open();
        ExportQuery->First();
        lastGoodRow_.reset();
        outputMark_ = NewOutputMark();
        bool failed = false;      // an XML row failed
        bool textWritten = false; // the text file was written and committed
        for (bool ended = false; !ExportQuery->Eof() && !ended;) {
            const bool ok = ExportRow(title, perFile, select, xml, options, ended, result);
            if (xml) {
                // The state cannot pass a row whose documents are missing, so the rows after it wait for the
                // next run, and so do their statements.
                if (!ok) {
                    failed = true;
                    break;
                }
                lastGoodRow_ = ExportQuery->GetBookmark();
            } else if (ended) {
                textWritten = ok;
            }
            if (!ended) ExportQuery->Next();
        }
        // The last-export state moves only past rows whose output is delivered with it.
        ExportQuery->Last();
        if (!ExportQuery->IsEmpty() && (xml ? lastGoodRow_.has_value() : textWritten)) {
            RecordExport(PartKey());
            if (!PlaceExport()) result = ErrorResult;
        }
        DiscardOutput();
        if (failed) result = ErrorResult;
        for (const std::string& statement : after) PelQuerySQL(statement, *WorkQuery);
        ExportQuery->Close();
    } catch (const std::exception& e) {
        AddLog(Prefix + e.what(), llError);
        result = ErrorResult;
    }
    DiscardOutput();
    outputMark_.clear();
    lastGoodRow_.reset();
}

bool T_Sybase_DataHandle::ExportRow(const std::string& title, const std::string& perFile, const std::string& select,
                                    bool xml, const vek::TStrings* options, bool& ended, std::string& result) {
    std::string path, rowError;
    bool drewCounter = false;
    const std::size_t rowOutput = output_.size();
    try {
        if (DB->IsSQLBased()) DB->StartTransaction();
        std::string xmlName;
        if (xml && ExportQuery->FieldCount() >= 2 && vek::LowerCase(ExportQuery->Fields(1).FieldName()) == "filename") {
            xmlName = ExportQuery->Fields(1).AsString();
            if (!xmlName.empty() && PlainNameRefusal(xmlName))
                throw vek::Exception("The file name in the query is not a plain file name");
        }
        if (FileNameFromQuery) {
            vek::TField* field = ExportQuery->FindField("FileName");
            const std::string name = field ? field->AsString() : "";
            if (name.empty()) throw vek::Exception("No FileName in Query");
            if (PlainNameRefusal(name)) throw vek::Exception("The file name in the query is not a plain file name");
            path = LocalDir + name;
        } else {
            path = LocalDir + MakeCounterFileName();
            drewCounter = true;
        }
        {
            SavedExportOptions saved;
            SetExportOptions(options);
            if (xml) {
                const std::string documents = ExportQuery->Fields(0).AsString();
                if (!documents.empty()) {
                    WriteXmlDocuments(documents, select, xmlName, rowError);
                    path = "XML files";
                } else {
                    path = "No XML files";
                }
            } else {
                ended = true;
                // The file holds every record of the result, also when records before this one had no name: a
                // forward-only result that has moved on is read again from its start.
                if (ExportQuery->IsUniDirectional() && !ExportQuery->Bof()) {
                    ExportQuery->Close();
                    ExportQuery->Open();
                }
                const std::string output = OutputPath(path);
                ExportDataSetToText(ExportQuery.get(), nullptr, nullptr,
                                    vek::Trim(title).empty() ? title : "[" + title + "]", output, rowError);
                if (rowError.empty()) AddOutput(output, path);
            }
        }
        if (!rowError.empty()) {
            if (drewCounter) PelSQL("Update Counters set Counter = Counter-1 where id = 1");
            throw vek::Exception(rowError);
        }
        if (!vek::Trim(perFile).empty()) PelQuerySQL(perFile, *WorkQuery);
        if (DB->IsSQLBased()) DB->Commit();
        result = path;
        return true;
    } catch (const std::exception& e) {
        if (DB->InTransaction()) {
            try {
                DB->Rollback();
            } catch (const std::exception& r) {
                AddLog(Prefix + r.what(), llError);
            }
        }
        // What the row wrote is not delivered when the row failed.
        DiscardOutput(rowOutput);
        result = ErrorResult;
        AddLog(Prefix + e.what(), llError);
        return false;
    }
}

// --- XML documents ---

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
        for (int k = 1; vek::FileExists(candidate) || IsPendingOutput(candidate); ++k)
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
    const std::string output = OutputPath(fullName);
    std::unique_ptr<vek::TFileWriter> file;
    try {
        file = std::make_unique<vek::TFileWriter>(output);
        file->Write(DeclaredUtf8(vek::AnsiToUtf8(xml)));
        file->Write("\r\n");
        file->Close();
        AddOutput(output, fullName);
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

// --- the commit point ---

std::string T_Sybase_DataHandle::OutputPath(const std::string& finalPath) {
    if (outputMark_.empty()) return finalPath;
    const std::string folder = PartialFolder(LocalDir);
    if (!vek::DirectoryExists(folder)) vek::ForceDirectories(folder);
    return folder + outputMark_ + "-" + vek::ExtractFileName(finalPath);
}

void T_Sybase_DataHandle::AddOutput(const std::string& path, const std::string& finalPath) {
    if (outputMark_.empty()) return;
    output_.push_back({path, finalPath});
    outputNames_.insert(finalPath);
}

bool T_Sybase_DataHandle::IsPendingOutput(const std::string& finalPath) const {
    return outputNames_.count(finalPath) > 0;
}

void T_Sybase_DataHandle::DiscardOutput(std::size_t from) {
    for (std::size_t i = from; i < output_.size(); ++i) {
        vek::DeleteFile(output_[i].path);
        outputNames_.erase(output_[i].finalPath);
    }
    if (from < output_.size()) output_.resize(from);
    if (output_.empty()) vek::RemoveDir(PartialFolder(LocalDir));
}

bool T_Sybase_DataHandle::PlaceExport() {
    const std::vector<TOutputFile> files = std::move(output_);
    output_.clear();
    outputNames_.clear();
    if (files.empty()) return true;
    for (const TOutputFile& file : files) {
        if (!vek::MoveFileReplace(file.path, file.finalPath)) {
            AddLog(Prefix + "The export file " + Q + file.finalPath + Q + " cannot take its name (" +
                       vek::LastFileErrorText() + "); the next run gives it",
                   llError);
            return false;
        }
    }
    // The names are durable before the mark that would give them again goes.
    if (!vek::SyncFolder(LocalDir)) {
        AddLog(Prefix + "Error syncing folder " + Q + LocalDir + Q + ": " + vek::LastFileErrorText(), llError);
        return false;
    }
    ForgetOutputMark(outputMark_);
    vek::RemoveDir(PartialFolder(LocalDir));
    return true;
}
