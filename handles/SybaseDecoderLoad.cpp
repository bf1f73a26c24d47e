// Loading through decoder functions: one file handed to the object database's decoder function (whole or line by
// line) inside one transaction, and the loaded file moved into the archive.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

#include "handles/DriverKit.h"
#include "handles/ObjectProperties.h"
#include "handles/SybaseDataHandle.h"
#include "handles/SybaseLoadCommit.h"
#include "platform/fs/Fd.h"
#include "platform/fs/Files.h"
#include "platform/loop/Loop.h"
#include "platform/svc/Service.h"
#include "platform/text/DateTime.h"
#include "platform/text/Exception.h"
#include "service/Logs.h"
#include "service/VEKPelSQL.h"
#include "service/VEKPelUnit.h"

namespace {

const std::string& Prefix = DbLinePrefix;

// The size in whole 128-byte records; the file is opened for reading only, so that a read-only file loads too.
std::int64_t RecordCount(const std::string& fileName) {
    const vek::Fd fd(::open(vek::MapPath(fileName).c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) throw vek::EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0)
        throw vek::EFOpenError("Cannot read file \"" + fileName + "\". " + std::strerror(errno));
    return st.st_size / 128;
}

}  // namespace

bool T_Sybase_DataHandle::PutFile(const std::string& fileName, std::string& decoder) {
    bool result = true;
    committed_ = {};
    std::string openError;
    bool decoderRan = false;
    try {
        const std::int64_t records = RecordCount(fileName);
        AddLog("Uploading " + fileName, llInfo);
        AddLog("  File size:" + std::to_string(records), llInfo);
    } catch (const std::exception& e) {
        openError = e.what();
        AddLog("Error in Upload : " + openError, llError);
    }
    try {
        if (!openError.empty()) throw vek::EFOpenError(openError);
        const bool wholeFile = ReadProperty(PropertyStatements.WholeFile, TaskID).AsInteger() == 1;
        std::optional<vek::TTextLineReader> lines;
        if (wholeFile) {
            UploadLines = vek::ReadTextLines(fileName);
        } else {
            UploadLines.clear();
            lines.emplace(fileName, DecoderMaxLineLength);
        }
        // One transaction per file: a failing line or answer leaves nothing of the file behind.
        DB->StartTransaction();
        decoderRan = true;
        if (wholeFile) {
            std::string text;
            for (const std::string& line : UploadLines) text += line + "\r\n";
            const std::string answer = PelQuerySQL("select " + decoder + "(?)", *WorkQuery, {vek::Variant(text)})
                                           .AsString();
            if (!answer.empty()) {
                result = false;
                DB->Rollback();
                AddLog(Prefix + answer, llError);
                AddLog(Prefix + "File " + fileName + " failed to upload.", llError);
            }
        } else {
            LoadLines(*lines, vek::ExtractFileName(fileName), decoder);
        }
        decoderRan = false;
        if (result) {
            DB->Commit();
            Committed(fileName, "", vek::ExtractFileName(fileName));
        }
    } catch (const vek::EStopRequested&) {
        LoadBrokenOff(*DB, fileName);
        throw;
    } catch (const std::exception& e) {
        AddLog(Prefix + "File " + fileName + " failed to upload.", llError);
        AddLog(Prefix + " " + LoadFailureText(*DB, *WorkQuery, e.what(), decoderRan), llError);
        result = false;
    }
    if (result) AddLog(Prefix + "File " + fileName + " uploaded successfully.", llInfo);
    return result;
}

void T_Sybase_DataHandle::LoadLines(vek::TTextLineReader& lines, const std::string& name,
                                    const std::string& decoder) {
    // A block of lines goes in one statement, "Select f(?, ?), f(?, ?), ...": one round trip to the server for the
    // block, not for each line. The select list is evaluated from left to right, so the calls run in line order,
    // and the first that raises ends the statement before the calls after it.
    auto calls = [&](std::size_t count) {
        std::string sql = "Select ";
        for (std::size_t i = 0; i < count; ++i) sql += (i ? ", " : "") + decoder + "(?, ?)";
        return sql;
    };
    const std::string full = calls(DecoderBlockLines);
    ExportQuery->Close();
    ExportQuery->SQL.clear();
    ExportQuery->SetSQLText(full);
    // Compiled once for the file; each full block is bound to it. A shorter block (the file's last, or one of long
    // lines) is a statement of its own.
    ExportQuery->Prepare();
    struct Unprepare {
        vek::TQuery& query;
        ~Unprepare() { query.UnPrepare(); }
    } unprepare{*ExportQuery};
    std::vector<vek::Variant>& params = ExportQuery->Params;
    const vek::Variant fileName(name);
    std::string line;
    bool more = lines.ReadLine(line);
    while (more) {
        // Two parameters to a call: the line and the file's name.
        params.clear();
        std::size_t count = 0, bytes = 0;
        while (more && count < DecoderBlockLines && (count == 0 || bytes + line.size() <= DecoderBlockBytes)) {
            // Decoders rely on the backquote in place of a single quote.
            ReplaceChar(line, '\'', '`');
            bytes += line.size();
            params.emplace_back(std::move(line));
            params.push_back(fileName);
            ++count;
            more = lines.ReadLine(line);
        }
        vek::Loop::Main().ProcessMessages();
        if (vek::StopRequested()) throw vek::EStopRequested();
        if (count == DecoderBlockLines) {
            if (ExportQuery->SQLText() != full) ExportQuery->SetSQLText(full);
        } else {
            ExportQuery->SetSQLText(calls(count));
        }
        ExportQuery->Open();  // the answers are not looked at; a failing line raises
        ExportQuery->Close();
    }
    params.clear();
}

bool T_Sybase_DataHandle::RemoveSource(const std::string& fileName) {
    const bool stamp = archiveStamp_ ? *archiveStamp_
                                     : ReadProperty(PropertyStatements.ArchiveTimeStamp, ObjectID).AsInteger() != 0;
    std::string reason;
    const bool ok = ArchiveCommitted(fileName, vek::ExtractFileName(fileName), stamp, reason);
    if (!ok) AddLog(Prefix + "File " + fileName + " uploaded, but failed to delete.", llError);
    return ok;
}
