// The database drivers' task run: connect, the export phase or the load phase, and the closing step.
#include "handles/DriverKit.h"
#include "handles/ObjectProperties.h"
#include "handles/SybaseDataHandle.h"
#include "handles/SybaseExport.h"
#include "platform/fs/Files.h"
#include "platform/text/Format.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"

namespace {

const std::string& Prefix = DbLinePrefix;

// Each part of a command, in order: the text before the first "::GO::" (any case), then the rest, and so on.
// Line breaks inside a part become blanks and the part is trimmed; an empty part still takes its number.
std::string NextCommandPart(std::string& command, bool& more) {
    // Called until more is false: "a::go::b" gives "a" with more set and leaves "b", then "b" with
    // more cleared. A separator at the very end therefore yields one last empty part. The search
    // uses an upper-case copy, but the cut is made in the original, so the part keeps its case.
    const std::size_t p = vek::UpperCase(command).find("::GO::");
    std::string part;
    more = p != std::string::npos;
    if (more) {
        part = command.substr(0, p);
        command.erase(0, p + 6);
    } else {
        part = command;
        command.clear();
    }
    // Only the pair of carriage return and line feed is replaced; a line feed on its own stays in
    // the part.
    for (std::size_t i = part.find("\r\n"); i != std::string::npos; i = part.find("\r\n", i + 1))
        part.replace(i, 2, " ");
    return vek::Trim(part);
}

}  // namespace

// Gives -1 for any failure noted on the way, otherwise the result of the inherited step, which
// both phases receive by reference and only ever lower to -1.
std::int32_t T_Sybase_DataHandle::ProcessData(const THandleParams& params, TFileList& files) {
    std::int32_t result = TDataHandle::ProcessData(params, files);
    // A destructor does the closing so that it happens on each way out: after a phase, after a
    // failed connect, and when an exception such as a stop request passes through. Disconnect
    // returns true when closing failed.
    struct ClosingStep {
        T_Sybase_DataHandle& handle;
        ~ClosingStep() {
            try {
                if (handle.Disconnect()) {
                    AddLog("The database couldn't be closed", llError);
                } else {
                    AddLog("The database closed successfully", llInfo);
                }
            } catch (...) {
                // The run's own outcome (or exception) is what the caller must see.
            }
        }
    } closing{*this};
    // Done before connecting, so leftovers of earlier exports are settled even when the database
    // cannot be reached.
    if (Direction == 0) SettleExportLeftovers();
    Connected = Connect("");
    if (!Connected) {
        // A failed connect may leave no database object, and then the address stands in for the
        // alias in the message.
        AddLog(PhaseLine(Prefix, 126, DB ? DB->AliasName : Address), llError);
        return -1;
    }
    const std::string objectName = PelSQL("select name from Objects where id = " + std::to_string(ObjectID)).AsString();
    if (Direction == 0) {
        ExportPhase(objectName, files, result);
    } else {
        LoadPhase(objectName, files, result);
    }
    return result;
}

// Errors set the result to -1 but do not end the phase: the files already produced are still
// listed, and the after-download function still runs for them.
void T_Sybase_DataHandle::ExportPhase(const std::string& objectName, TFileList& files, std::int32_t& result) {
    std::unique_ptr<vek::TQuery> list;
    try {
        list = std::make_unique<vek::TQuery>();
        list->DatabaseName = ScriptDatabase ? ScriptDatabase->DatabaseName() : "";
        list->ParamCheck = false;
        AddLog(PhaseLine(Prefix, 130, objectName), llInfo);
        AddLog("Constructing query...", llDebug);
        list->SetSQLText("select Command, id from ExportType join ExportLastDates on ExportType_id = id where "
                         "ExportTypeTask = 1 and ExpActive = 1 and ObjectID = " +
                         std::to_string(ObjectID) + " order by Priority, id");
        if (!list->Prepared()) list->Prepare();
        list->Open();
        list->Last();
        list->First();
    } catch (const std::exception& e) {
        AddLog("Error while constructing query : " + std::string(e.what()), llError);
        result = -1;
    }

    // The last part that ran and its key, for the after-download function's connection variables.
    std::string lastCommand;
    TLastExportKey lastKey;
    try {
        AddLog("Accessing query...", llDebug);
        ExportOptions = std::make_unique<vek::TStringList>();
        FileNameFromQuery = ReadProperty(PropertyStatements.FileNameFromQuery, TaskID).AsInteger() == 1;
        if (ReadProperty(PropertyStatements.NoCaptionRow, TaskID).AsInteger() > 0)
            ExportOptions->push_back("COLNAMES='FALSE'");
        std::string delimiter = vek::Trim(ReadProperty(PropertyStatements.ColDelimiter, TaskID).AsString());
        if (!delimiter.empty()) {
            if (delimiter == "<Tab>") delimiter = "\t";
            ExportOptions->push_back("COLDELIMITER=" + delimiter);
        }
        // The list is missing or inactive when its construction failed above; the loop is then
        // skipped, with the failure already recorded.
        while (list && list->Active() && !list->Eof()) {
            std::string command = list->FieldByName("Command").AsString();
            hExportType = static_cast<std::int32_t>(list->FieldByName("ID").AsInteger());
            AddLog("vString=" + command, llDebug);
            AddLog("hExportType=" + std::to_string(hExportType), llDebug);
            CommandNo = 1;
            // The number goes up in the loop header, so the continue for an empty part counts as
            // well: in "a::GO::::GO::b" part a has number 1 and b has number 3. Later parts thus
            // keep their numbers when one is emptied.
            for (bool more = true; more; ++CommandNo) {
                std::string part = NextCommandPart(command, more);
                if (part.empty()) continue;
                const TLastExportKey key = PartKey();
                lastCommand = part;
                lastKey = key;
                GetLastExpDate(key, part);
                // A part that reports failure does not stop the ones after it, whereas an
                // exception ends the walk through all remaining commands.
                if (!TExportPart(*this, part, nullptr, ExportOptions.get(), key, FileNameFromQuery).Export())
                    result = -1;
            }
            list->Next();
        }
    } catch (const std::exception& e) {
        AddLog("Error while accessing query : " + std::string(e.what()), llError);
        result = -1;
    }
    ExportOptions.reset();
    list.reset();

    GetFileList(files);
    AddLog(PhaseLine(Prefix, 132, objectName), llInfo);
    const std::string function = vek::Trim(ReadProperty(PropertyStatements.AfterExportFunction, TaskID).AsString());
    // With no files the function is not called, even if exports ran without error.
    if (files.empty() || function.empty()) return;
    AddLog("After download function is : " + function, llDebug);
    ExportQuery->Close();
    ExportQuery->SQL.clear();
    ExportQuery->SetSQLText("select " + function + "()");
    try {
        // The key is that of the last part that was not empty, whether or not its export
        // succeeded.
        if (!lastCommand.empty()) GetLastExpDate(lastKey, lastCommand);
        ExportQuery->Open();
        ExportQuery->Close();
    } catch (const std::exception& e) {
        AddLog("Error in execution of : " + function + "\r\n" + e.what(), llError);
        result = -1;
    }
}

void T_Sybase_DataHandle::LoadPhase(const std::string& objectName, TFileList& files, std::int32_t& result) {
    AddLog(PhaseLine(Prefix, 131, objectName), llInfo);
    // Must come before any load: it deals with files that an earlier run committed or left
    // waiting, and it may change both the list and the result.
    SettleLoads(files, result);
    if (ReadProperty(PropertyStatements.TableImport, TaskID).AsInteger() != 0) {
        if (!ImportFiles(files)) result = -1;
    } else {
        std::string decoder = ReadProperty(PropertyStatements.DecoderFunction, TaskID).AsString();
        AddLog("DecoderFunc is " + decoder, llDebug);
        if (vek::Trim(decoder).empty()) {
            AddLog(Prefix + "No job was done!", llInfo);
            // Files that wait with no way to load them are a failure, not a finished run.
            for (const std::string& file : files) {
                // Names that begin with a tilde are not counted as waiting, just as the loop below
                // passes over them.
                if (file.rfind('~', 0) != 0) result = -1;
            }
        } else {
            archiveStamp_ = ReadProperty(PropertyStatements.ArchiveTimeStamp, ObjectID).AsInteger() != 0;
            for (const std::string& file : files) {
                if (file.rfind('~', 0) == 0) continue;
                AddLog(Prefix + vek::Format(LangString(142) + " ...", {vek::Variant(file)}), llInfo);
                // The decoder text is handed over by reference, so a change made to it while
                // loading one file holds for the next. A failed file ends the loop and the rest
                // are not tried in this run.
                if (!PutFile(file, decoder)) {
                    result = -1;
                    break;
                }
                AddLog(Prefix + "DONE", llInfo);
                if (!RemoveSource(file)) {
                    // The run counts as failed either way, but the loop goes on if the file has at
                    // least left the work folder.
                    result = -1;
                    // Committed, yet still in the work folder: the files after it would share its fate.
                    if (vek::FileExists(file)) break;
                }
            }
        }
    }
    // The closing line is withheld after any failure, including one that came in with the result
    // or from the settling.
    if (result != -1) AddLog(PhaseLine(Prefix, 133, objectName), llInfo);
}
