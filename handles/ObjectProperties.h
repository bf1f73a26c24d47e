// Object properties: numbered settings of an object in SvoObjectsStn (Svoistvo the number, Glava the object,
// Stoinost the value), and the one statement each driver reads a property with.
#pragma once

#include <cstdint>
#include <string>

#include "platform/text/Variant.h"

enum TObjectProperty : std::int32_t {
    propDeleteAfterDownload = 20,  // FTP: "1" deletes each downloaded file on the server
    propRemoteDir = 21,            // FTP: remote folder; empty: the root
    propSourceDir = 22,            // folder source: folder to take files from
    propDestDir = 23,              // folder destination (destination object): folder to deliver to
    propStartScript = 25,          // database: start script run at each connect
    propDecoderFunction = 30,      // source object of a database destination: registered decoder function
    propTableImport = 31,          // source object of a database destination: not 0 loads by table import
    propAfterExportFunction = 32,  // database source: registered function run after the export
    propWholeFile = 35,            // source object of a database destination: 1 passes the whole file
    propExtList = 43,              // FTP, folder source: extension filter
    propArchiveTimeStamp = 44,     // folder and database destinations: presence stamps archived names
    propColDelimiter = 50,         // database source: column delimiter, "<Tab>" for TAB
    propFileNameFromQuery = 51,    // database source: 1 names export files by the query's FileName column
    propNoCaptionRow = 52,         // database source: presence leaves out the caption row
};

// A statement that reads one property. In Text, "{n}" stands for the property's number and "{id}" for the object
// or task id in decimal; the wording is the drivers' own, blanks included, since object databases and their
// logs see it. It yields the first field of the first row through PelSQL; a missing property reads as unassigned
// (empty text, 0), a count statement as 0.
struct TPropertyStatement {
    std::int32_t Number;
    const char* Text;

    std::string SQL(std::int32_t id) const;
};

// Every property read of the drivers, named after its property. "Of the task" statements take the task id and
// read the task's source or destination object; the others take the object id.
struct TPropertyStatements {
    TPropertyStatement DeleteAfterDownload{propDeleteAfterDownload,
                                           "Select Stoinost from SvoObjectsStn where Svoistvo={n} and Glava={id}"};
    TPropertyStatement RemoteDir{propRemoteDir, "Select Stoinost from SvoObjectsStn where Svoistvo={n} and Glava={id}"};
    TPropertyStatement SourceDir{propSourceDir,
                                 "select Stoinost from SvoObjectsStn where Svoistvo = {n} and Glava ={id}"};
    // Of the task's destination object.
    TPropertyStatement DestDir{propDestDir, "select Stoinost from SvoObjectsStn where Svoistvo = {n} and Glava = "
                                            "(select dest_id from Tasks where id ={id})"};
    TPropertyStatement StartScript{propStartScript,
                                   "Select Stoinost from SvoObjectsStn where Svoistvo={n} and Glava={id}"};
    // Of the task's source object: the name of the RegFunctions row whose ID is the value.
    TPropertyStatement DecoderFunction{propDecoderFunction,
                                       "Select name from RegFunctions, SvoObjectsStn where ID=Stoinost and "
                                       "Svoistvo={n} and Glava=(select source_id from Tasks where id ={id})"};
    // Of the task's source object.
    TPropertyStatement TableImport{propTableImport, "Select Stoinost from SvoObjectsStn where Svoistvo={n} and "
                                                    "Glava=(select source_id from Tasks where id = {id})"};
    // Of the task's source object: the name of the RegFunctions row whose ID is the value.
    TPropertyStatement AfterExportFunction{propAfterExportFunction,
                                           "Select name from RegFunctions, SvoObjectsStn where ID=Stoinost and "
                                           "Svoistvo={n} and Glava=(select source_id from Tasks where id ={id})"};
    // Of the task's source object.
    TPropertyStatement WholeFile{propWholeFile, "Select Stoinost from SvoObjectsStn where Svoistvo={n} and "
                                                "Glava=(select source_id from Tasks where id ={id})"};
    TPropertyStatement ExtList{propExtList, "select Stoinost from SvoObjectsStn where Svoistvo = {n} and Glava={id}"};
    // The number of rows: not 0 means the setting is on, whatever its value.
    TPropertyStatement ArchiveTimeStamp{propArchiveTimeStamp,
                                        "select count(*) from SvoObjectsStn where Glava = {id} and Svoistvo = {n}"};
    // Of the task's source object (two blanks after "Glava=").
    TPropertyStatement ColDelimiter{propColDelimiter, "select Stoinost from SvoObjectsStn where Svoistvo={n} and "
                                                      "Glava=  (select source_id from Tasks where id = {id})"};
    // Of the task's source object (two blanks after "Glava=").
    TPropertyStatement FileNameFromQuery{propFileNameFromQuery,
                                         "select Stoinost from SvoObjectsStn where Svoistvo={n} and "
                                         "Glava=  (select source_id from Tasks where id = {id})"};
    // Of the task's source object: the number of rows (two blanks after "Glava=").
    TPropertyStatement NoCaptionRow{propNoCaptionRow, "select count(*) from SvoObjectsStn where Svoistvo={n} and "
                                                      "Glava=  (select source_id from Tasks where id = {id})"};
    // FTP: a number not 0 validates every download against the partner-file layout. Found by its name in
    // SvoObjects, so it has no number of its own here.
    TPropertyStatement PartnerCheck{0, "select Stoinost from SvoObjectsStn where Svoistvo = (select first N from "
                                       "SvoObjects where Ime='Quenstad валидиране') and Glava ={id}"};
};
inline constexpr TPropertyStatements PropertyStatements{};

// The statement's first field through PelSQL on the main database.
vek::Variant ReadProperty(const TPropertyStatement& statement, std::int32_t id);
