// The database drivers ("Sybase", "NaVision", "MySQL"): a database object reached through its own alias with the
// object's login. As a task's source the handle runs the object's export list against the object database and
// writes ".QMX" text files or XML documents into the work folder, each part only with what is new since its last
// run; as a task's destination it loads the work folder's files through a decoder function or the table import.
//
// A run: ProcessData connects (Connect: database, two queries, start script), runs one phase (export for
// direction 0, load for any other) and closes the database (Disconnect) whatever happened; the task run frees the
// handle right after.
//
// Sources: SybaseDataHandle.cpp (the handle), SybaseConnection.cpp (connection), SybaseTaskRun.cpp (task run),
// SybaseExport.h, .cpp (export command: one export part as an object of its own), SybaseXmlDocuments.cpp (XML
// documents), SybaseExportCommit.h, .cpp (the export's commit point), SybaseLastExport.cpp (last-export
// bookkeeping), SybaseDecoderLoad.cpp (loading through decoder functions), SybaseTableImport.cpp (table import),
// SybaseImportFile.cpp (reading an import file), SybaseLoadCommit.cpp (the commit point of both loads).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "handles/DataHandles.h"
#include "platform/db/DataSet.h"
#include "platform/db/Database.h"
#include "platform/text/Text.h"

namespace vek {
class TTextLineReader;
}

// A per-line decoder load reads its file in blocks and hands up to this many lines to one statement: far below the
// backends' limits on the parameters (SQLite 32766, MariaDB 65535) and the result columns (SQLite 2000) of one.
inline constexpr std::size_t DecoderBlockLines = 100;
// A block ends before the line that would take its lines past this size (a longer line goes alone), so that a
// statement stays within the size of a packet that a server takes (MariaDB's max_allowed_packet is 16 MiB).
inline constexpr std::size_t DecoderBlockBytes = 1u << 20;
// A longer line fails its file, so that a file without line breaks cannot fill the memory.
inline constexpr std::size_t DecoderMaxLineLength = 8u << 20;

// The export command with every "$LastDate$", then every "$RowID$" (any case) replaced by the texts given, which
// the caller has quoted for the object database.
std::string WithExportPlaceholders(const std::string& command, const std::string& lastDate, const std::string& rowId);

// The key of an export part's record in ExportLastDates: the object, the export row and the part's number.
struct TLastExportKey {
    std::int32_t ObjectID = 0;
    std::int32_t ExportType = 0;
    std::int32_t Part = 0;
    // " where ObjectID = ... and ExportType_id = ... and ExportTypeTask = ..."
    std::string Where() const;
};

class TExportOutput;
class TExportPart;

class T_Sybase_DataHandle : public TDataHandle {
public:
    T_Sybase_DataHandle();
    ~T_Sybase_DataHandle() override;

    // --- fields; Address is the object database's alias ---

    std::unique_ptr<vek::TDatabase> DB;           // none until Connect; its database name is the handle's own
    std::unique_ptr<vek::TQuery> ExportQuery;     // the result an export part writes; after-download and per-line calls
    std::unique_ptr<vek::TQuery> WorkQuery;       // single statements: script lines, part statements, variables
    bool Connected = false;                       // Connect's outcome, then whether the database is open after Disconnect
    vek::TStringList UploadLines;                 // lines of the file loaded whole through a decoder function
    std::int32_t hExportType = 0;                 // ExportType.id of the export row being run
    std::int32_t CommandNo = 0;                   // 1-based number of the part of that row's command
    std::unique_ptr<vek::TStringList> ExportOptions;  // "NAME=value" lines; only during the export phase
    bool FileNameFromQuery = false;                   // export files are named by the query's FileName column

    // --- connection (SybaseConnection.cpp) ---

    // A test connection to the alias, opened and closed; DB and the queries stay untouched.
    bool CheckConnection(const THandleParams& params) override;
    // Opens DB with the object's login, makes both queries and runs the object's start script (property 25).
    // True when the database is open and the queries exist; failures of script lines are only logged.
    bool Connect(const std::string& remoteDir) override;
    // Closes DB; true when it is still open afterwards (the opposite sense of a success flag).
    bool Disconnect() override;

    // --- the handle's small operations (SybaseDataHandle.cpp) ---

    // Every file of the work folder.
    bool GetFileList(vek::TStrings& files) override;
    // Runs one export part (command): what RunExport answers. The name is not used.
    bool GetFile(const std::string& name, std::string& command) override;
    bool ValidateFile(const std::string& fileName) override;  // always true

    // --- task run (SybaseTaskRun.cpp) ---

    // The run: connect, the export phase (Direction 0) or the load phase, and the closing step.
    std::int32_t ProcessData(const THandleParams& params, TFileList& files) override;

    // The export phase: runs the object's export list, then fills files with the work folder and calls the
    // after-download function (property 32). Sets result to -1 for each failure.
    void ExportPhase(const std::string& objectName, TFileList& files, std::int32_t& result);
    // The load phase: the table import (property 31) or a decoder function (property 30) per file, then the
    // closing line of the phase unless result is -1.
    void LoadPhase(const std::string& objectName, TFileList& files, std::int32_t& result);

    // --- export command (SybaseExport.cpp: TExportPart) ---

    // ExportCommand on the part with ExportOptions; false only when the part failed.
    bool RunExport(const std::string& part);
    // Carries out one export part with the key of the part being run (TExportPart). result: empty (nothing
    // exported), the text file's path, "XML files", "No XML files" or "e-r-r-o-r".
    void ExportCommand(const std::string& part, const vek::TStrings* titles, const vek::TStrings* options,
                       std::string& result);
    // "AT_" + alias + "_" + counter 1 (at least five digits) + ".QMX".
    std::string MakeCounterFileName();

    // --- XML documents (SybaseXmlDocuments.cpp) ---

    // Writes each document of the text (separated by "<ENDOFXML>", any case) as a file of its own; error is
    // empty after success.
    void WriteXmlDocuments(const std::string& xml, const std::string& query, const std::string& fileName,
                           std::string& error);
    // The full path of a document: the given name made free in the work folder, or "OUT-" + counter 2 + "_" +
    // "DESADV", "INVOICE" or nothing + ".xml".
    void MakeXmlFileName(const std::string& query, const std::string& fileName, std::string& fullName) override;
    // One document in UTF-8 without byte-order mark, followed by CR LF.
    bool WriteXmlFile(const std::string& xml, const std::string& query, const std::string& fileName) override;

    // --- last-export bookkeeping (SybaseLastExport.cpp) ---

    // Reads (or creates) the part's record of ExportLastDates and sets bvrRowId and bvrExportData on the
    // connection; the command is left unchanged.
    virtual void GetLastExpDate(const TLastExportKey& key, std::string& command);
    // Stores ExportDate and RowID of the export query's last record in the part's record.
    virtual void SetLastExpDate(const TLastExportKey& key);

    // --- loading through decoder functions (SybaseDecoderLoad.cpp) ---

    // Loads one file through the decoder function, whole (property 35 is 1) or line by line.
    bool PutFile(const std::string& fileName, std::string& decoder) override;
    // Moves the loaded file into the "Archive\" folder beside it (time-stamped with property 44).
    bool RemoveSource(const std::string& fileName) override;

    // --- table import (SybaseTableImport.cpp) ---

    // Imports each file in list order; stops at the first that fails. True when every file was imported.
    bool ImportFiles(const vek::TStrings& files);
    // One file inside one transaction (TTableImport): its rows, then the header's procedure.
    bool ImportFile(const std::string& fileName, const std::string& tableName, const vek::TStrings* rules,
                    const vek::TStrings* options);

protected:
    friend class TTableImport;

    // --- connection (SybaseConnection.cpp) ---

    // The database name of this handle's connection: its own, so that an object on the main database's alias
    // does not collide with the main database.
    std::string HandleDatabaseName() const;
    // A database on Address with the object's login, not yet open.
    std::unique_ptr<vek::TDatabase> MakeDatabase(const std::string& databaseName) const;
    // Runs the start script's lines on WorkQuery.
    void RunStartScript(const vek::TStrings& lines);

    // --- last-export bookkeeping (SybaseLastExport.cpp) ---

    // The key of the part being run (hExportType, CommandNo).
    TLastExportKey PartKey() const;
    // The part's record: its date (0 when missing or NULL) and row id (empty when NULL).
    void ReadLastExport(const TLastExportKey& key, double& lastDate, std::string& rowId);
    // A missing date becomes the default date, stored in the part's record (made when there is none).
    void DefaultLastExport(const TLastExportKey& key, double& lastDate);
    // Replaces "$LastDate$" (the date in the given format) and "$RowID$" in the command, any case, each quoted
    // for the object database.
    void ReplacePlaceholders(const TLastExportKey& key, std::string& command, const std::string& dateFormat);

    // SetLastExpDate's record of the export query: the last row, or in XML mode the last row before the one
    // that failed.
    void GoToLastExportedRow();

    // --- the commit point of both loads (SybaseLoadCommit.cpp) ---

    // The load phase's first step, before anything is loaded: what earlier runs left in the work folder's loading
    // folder goes to the archive when it was committed, and back to be loaded when it was not. Files lists the
    // work folder's files to load: a committed one leaves it, one whose state cannot be told leaves it for this
    // run, one that comes back goes to its front. Sets result to -1 for what still waits.
    void SettleLoads(TFileList& files, std::int32_t& result);
    // Whether the table that the marked file's header names holds the session number.
    bool SessionCommitted(const std::string& markPath, std::int32_t session);
    // Records where the file that has just been committed now waits (LeaveWorkFolder's answer).
    void Committed(const std::string& fileName, const std::string& mark, const std::string& archivedName);
    // Moves the file that the last load committed (any other file: from where it lies) into the archive; false,
    // with the reason, when it still waits.
    bool ArchiveCommitted(const std::string& fileName, const std::string& archivedName, bool stamp,
                          std::string& reason);

    // What a killed run left in the partial folder of the export (SybaseExportCommit.cpp).
    void SettleExportLeftovers();

private:
    friend class TExportPart;
    // The lines of a file in per-line mode, each with the file's name, to the decoder function.
    void LoadLines(vek::TTextLineReader& lines, const std::string& name, const std::string& decoder);

    std::unique_ptr<vek::TDatabase> testDB_;  // CheckConnection's; lives until the handle is freed
    // Property 44 as the load phase read it before the first file: after a commit no read may fail.
    std::optional<bool> archiveStamp_;
    // The file that the last load committed, where it waits for the archive (empty: its work folder name stays
    // until the next run's settling) and why it could not leave the work folder.
    struct TCommittedLoad {
        std::string file, waiting, reason;
    } committed_;
    TExportOutput* exportOutput_ = nullptr;  // what the export part being run has delivered; none outside a part
};

// The NaVision driver: the stored values go into the part's text through "$LastDate$" ("dd.mm.yyyy hh:nn") and
// "$RowID$"; the RowID column of the result is required when storing.
class T_NaVision_Handle : public T_Sybase_DataHandle {
public:
    void GetLastExpDate(const TLastExportKey& key, std::string& command) override;
    void SetLastExpDate(const TLastExportKey& key) override;
};

// The MySQL driver: "$LastDate$" as "yyyy-mm-dd hh:nn:ss.zzz" and "$RowID$"; stores only the date, from the
// required ExportDate column.
class T_MySQL_DataHandle : public T_Sybase_DataHandle {
public:
    void GetLastExpDate(const TLastExportKey& key, std::string& command) override;
    void SetLastExpDate(const TLastExportKey& key) override;
};
