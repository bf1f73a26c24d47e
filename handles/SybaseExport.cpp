// The export command: one part of an export list, a select whose result becomes a text file or XML documents in
// the work folder.
#include "handles/SybaseExport.h"

#include "handles/DriverKit.h"
#include "platform/text/DateTime.h"
#include "platform/text/ScopeExit.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"

namespace {

const std::string& Prefix = DbLinePrefix;
const std::string ErrorResult = "e-r-r-o-r";

// Only the first six items of a part are required; a later one that was left out reads as empty,
// which switches its step off.
std::string Item(const vek::TStrings& items, std::size_t index) {
    return index < items.size() ? items[index] : std::string();
}

vek::TStringList Statements(const std::string& item) {
    return item.empty() ? vek::TStringList() : SplitFields(item, ';');
}

}  // namespace

// --- the handle's operations ---

bool T_Sybase_DataHandle::RunExport(const std::string& part) {
    return TExportPart(*this, part, nullptr, ExportOptions.get(), PartKey(), FileNameFromQuery).Export();
}

void T_Sybase_DataHandle::ExportCommand(const std::string& part, const vek::TStrings* titles,
                                        const vek::TStrings* options, std::string& result) {
    TExportPart(*this, part, titles, options, PartKey(), FileNameFromQuery).Command(result);
}

// Each call draws a new number: with alias "SHOP" and counter 42 the name is "AT_SHOP_00042.QMX".
std::string T_Sybase_DataHandle::MakeCounterFileName() {
    const auto counter = static_cast<std::int32_t>(PelSQL("select GetCounter('1')").AsInteger());
    return "AT_" + DB->AliasName + "_" + FormatNumberMask("00000", counter) + ".QMX";
}

// --- the part ---

TExportPart::TExportPart(T_Sybase_DataHandle& handle, const std::string& text, const vek::TStrings* titles,
                         const vek::TStrings* options, const TLastExportKey& key, bool fileNameFromQuery)
    : handle_(handle),
      options_(options),
      key_(key),
      fileNameFromQuery_(fileNameFromQuery),
      output_(handle.LocalDir, handle.TaskID) {
    vek::TStringList items = SplitFields(text, ';');
    for (std::string& item : items) item = vek::Trim(item);
    complete_ = items.size() >= 6;
    if (!complete_) return;
    select_ = items[0];
    perFile_ = items[2];
    check_ = Item(items, 6);
    filter_ = Item(items, 7);
    after_ = Statements(Item(items, 9));
    before_ = Statements(Item(items, 10));
    xml_ = Item(items, 11) == "XML";
    title_ = items[3];
    if (!vek::Trim(items[3]).empty()) title_ += "; ";
    title_ += items[4];
    if (titles) {
        for (const std::string& line : *titles) {
            if (!vek::Trim(title_).empty()) title_ += "; ";
            title_ += line;
        }
    }
}

bool TExportPart::Export() {
    std::string result;
    Command(result);
    if (result == ErrorResult) return false;
    if (result.empty()) return true;
    AddLog(Prefix + result + " exported", llInfo);
    return true;
}

void TExportPart::Command(std::string& result) {
    vek::TQuery& query = *handle_.ExportQuery;
    query.Filter.clear();
    result.clear();
    if (!complete_) return;
    handle_.exportOutput_ = &output_;
    const vek::ScopeExit done([this] { handle_.exportOutput_ = nullptr; });
    try {
        if (!check_.empty()) {
            const std::string refusal = PelQuerySQL("SELECT " + check_ + "(0, " +
                                                        handle_.DB->QuotedStr(GetCurrentDateText()) + ")",
                                                    *handle_.WorkQuery)
                                            .AsString();
            if (!refusal.empty()) throw vek::Exception(refusal);
        }
        for (const std::string& statement : before_) PelQuerySQL(statement, *handle_.WorkQuery);
        query.Close();
        query.SetSQLText(select_);
        query.Filter = filter_;
        // A text export streams its rows; XML rows are few, and the last good one must be found again.
        query.UniDirectional = !xml_;
        query.Open();
        query.First();
        output_.Start();
        bool failed = false;      // an XML row failed
        bool textWritten = false; // the text file was written and committed
        for (bool ended = false; !query.Eof() && !ended;) {
            const bool ok = ExportRow(ended, result);
            if (xml_) {
                // The state cannot pass a row whose documents are missing, so the rows after it wait for the
                // next run, and so do their statements.
                if (!ok) {
                    failed = true;
                    break;
                }
                output_.RowDelivered(query.GetBookmark());
            } else if (ended) {
                textWritten = ok;
            }
            if (!ended) query.Next();
        }
        // The last-export state moves only past rows whose output is delivered with it.
        query.Last();
        if (!query.IsEmpty() && (xml_ ? output_.LastGoodRow().has_value() : textWritten)) {
            output_.Record([this] { handle_.SetLastExpDate(key_); });
            if (!output_.Place()) result = ErrorResult;
        }
        output_.Discard();
        if (failed) result = ErrorResult;
        for (const std::string& statement : after_) PelQuerySQL(statement, *handle_.WorkQuery);
        query.Close();
    } catch (const std::exception& e) {
        AddLog(Prefix + e.what(), llError);
        result = ErrorResult;
    }
    output_.Discard();
}

TExportTxtOpts TExportPart::TextOptions() const {
    TExportTxtOpts opts;
    opts.Header = false;
    opts.ColNames = true;
    opts.PageBreaks = false;
    opts.ColDelimiter = "\t";
    opts.FixedWidth = false;
    opts.CyrilicSet = 0;
    if (!options_) return opts;
    auto flag = [&](const char* key, bool& field) {
        if (auto value = OptionValue(*options_, key)) field = vek::UpperCase(*value) == "TRUE";
    };
    flag("HEADER", opts.Header);
    flag("COLNAMES", opts.ColNames);
    flag("PAGEBREAKS", opts.PageBreaks);
    if (auto value = OptionValue(*options_, "ColDelimiter")) opts.ColDelimiter = value->substr(0, 1);
    if (auto value = OptionValue(*options_, "CYRILICSET"))
        opts.CyrilicSet = static_cast<std::uint8_t>(vek::StrToInt(*value) & 0xFF);
    if (auto value = OptionValue(*options_, "QUOTES")) opts.Quotes = *value;
    return opts;
}

bool TExportPart::ExportRow(bool& ended, std::string& result) {
    vek::TQuery& query = *handle_.ExportQuery;
    vek::TDatabase& db = *handle_.DB;
    std::string path, rowError;
    bool drewCounter = false;
    const std::size_t rowOutput = output_.Count();
    try {
        if (db.IsSQLBased()) db.StartTransaction();
        std::string xmlName;
        if (xml_ && query.FieldCount() >= 2 && vek::LowerCase(query.Fields(1).FieldName()) == "filename") {
            xmlName = query.Fields(1).AsString();
            if (!xmlName.empty() && PlainNameRefusal(xmlName))
                throw vek::Exception("The file name in the query is not a plain file name");
        }
        if (fileNameFromQuery_) {
            vek::TField* field = query.FindField("FileName");
            const std::string name = field ? field->AsString() : "";
            if (name.empty()) throw vek::Exception("No FileName in Query");
            if (PlainNameRefusal(name)) throw vek::Exception("The file name in the query is not a plain file name");
            path = handle_.LocalDir + name;
        } else {
            path = handle_.LocalDir + handle_.MakeCounterFileName();
            drewCounter = true;
        }
        TExportTxtOpts layout = TextOptions();
        if (xml_) {
            const std::string documents = query.Fields(0).AsString();
            if (!documents.empty()) {
                handle_.WriteXmlDocuments(documents, select_, xmlName, rowError);
                path = "XML files";
            } else {
                path = "No XML files";
            }
        } else {
            ended = true;
            // The file holds every record of the result, also when records before this one had no name: a
            // forward-only result that has moved on is read again from its start.
            if (query.IsUniDirectional() && !query.Bof()) {
                query.Close();
                query.Open();
            }
            const std::string output = output_.Path(path);
            ExportDataSetToText(&query, nullptr, nullptr, vek::Trim(title_).empty() ? title_ : "[" + title_ + "]",
                                output, rowError, layout);
            if (rowError.empty()) output_.Add(output, path);
        }
        if (!rowError.empty()) {
            if (drewCounter) PelSQL("Update Counters set Counter = Counter-1 where id = 1");
            throw vek::Exception(rowError);
        }
        if (!vek::Trim(perFile_).empty()) PelQuerySQL(perFile_, *handle_.WorkQuery);
        if (db.IsSQLBased()) db.Commit();
        result = path;
        return true;
    } catch (const std::exception& e) {
        if (db.InTransaction()) {
            try {
                db.Rollback();
            } catch (const std::exception& r) {
                AddLog(Prefix + r.what(), llError);
            }
        }
        // What the row wrote is not delivered when the row failed.
        output_.Discard(rowOutput);
        result = ErrorResult;
        AddLog(Prefix + e.what(), llError);
        return false;
    }
}
