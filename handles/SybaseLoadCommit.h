// The commit point of a load into an object database: the file leaves the work folder in the same step as its
// commit, so that a committed file is never loaded again, whatever becomes of its move into the archive.
//
// A loaded file waits for that move in the loading folder beside it (".loading\", which no listing of the work
// folder hands over), under one of two names:
//   "S" + session + "." + name    a second name of the file, on the disk before the commit of a load whose rows
//                                 carry its session number; the work folder's name goes right after the commit.
//                                 What a killed run left, the table tells: a session that it holds was committed
//                                 (the file goes on to the archive), one that it lacks was not (the file stays in
//                                 the work folder and is loaded again).
//   "C" + k + "." + archived name  a committed file, renamed here right after the commit, where nothing in the
//                                 object database marks the load; k (1, 2, ...) makes the name free.
// From either the file moves into "Archive\" beside the work folder; one whose move fails waits here, and the
// next load run settles the folder before it loads anything.
#pragma once

#include <cstdint>
#include <string>

#include "platform/db/DataSet.h"
#include "platform/db/Database.h"

// The loading folder of a file: its folder + ".loading\".
std::string LoadingFolder(const std::string& fileName);

// One name of the loading folder, taken apart. Kind 'S' (number: the session) or 'C'.
struct TLoadingEntry {
    char Kind = 0;
    std::int32_t Number = 0;
    std::string Name;  // 'S': the file's own name; 'C': its archived name
};
// False for a name that is neither form.
bool ParseLoadingEntry(const std::string& entryName, TLoadingEntry& entry);

// Before the commit of a load whose rows carry the session number: the file's second name in the loading folder,
// on the disk; empty when none could be made (the load then goes on as an unmarked one).
std::string MarkLoading(const std::string& fileName, std::int32_t session);

// Right after the commit, in one step: a marked file loses its work folder name, any other is renamed into the
// loading folder under its archived name. The path under which the file now waits for the archive: its mark or
// its entry; the file's own path when the rename failed (it stays in the work folder); empty when a marked file
// kept its work folder name (the next run's settling removes that name).
std::string LeaveWorkFolder(const std::string& fileName, const std::string& mark, const std::string& archivedName);

// Moves source in one step into workFolder + "Archive\" (made when missing) under the archived name, with the
// local date and time "yyyy.mm.dd-hh.mm.ss-" in front when stamp is set; a file of that name there is replaced.
// False when the file stays where it was.
bool MoveToArchive(const std::string& source, const std::string& workFolder, const std::string& archivedName,
                   bool stamp);

// Moves a waiting entry (a path in a loading folder) into the archive beside its work folder: a marked file under
// its ".QM-" name, a committed one under the name it carries. A marked file whose move fails becomes a committed
// entry, so that later runs no longer need the table to tell. False when the file still waits, with the reason.
bool ArchiveLoaded(const std::string& entryPath, bool stamp, std::string& reason);

// The test of a session number: the table's "Session" values equal to the bound number, which tells a drawn number
// that is taken and a committed load from one that was not. Table and column are quoted as the database quotes
// names, so that the test finds them on every backend.
std::string SessionClashSQL(vek::TDatabase& database, const std::string& table);

// After a failed load: rolls back the transaction when one is open (a failing roll-back is logged), then gives
// the message, or, when the failure was raised by the object database's own routine (a procedure or decoder), its
// bvrErrorMessage when that variable exists and holds a text: any other failure would find a text left there by
// an earlier file. A failing read-back leaves the message.
std::string LoadFailureText(vek::TDatabase& database, vek::TQuery& query, const std::string& message,
                            bool routineFailed);

// After a stop request broke a load off: rolls back the transaction when one is open and logs that the file stays
// for the next run.
void LoadBrokenOff(vek::TDatabase& database, const std::string& fileName);
