// Folders on network shares, reached through libsmbclient.
//
// A share path is "\\host\share\folder\name" or "//host/share/folder/name" (the separators may be mixed). Every
// share access of a thread presents one set of credentials: while the thread impersonates a logon token
// (platform/svc/Logon.h), the token's user, domain and password; otherwise the service's own, from the file named
// by VEK_SMB_CREDENTIALS (the "username = ", "password = ", "domain = " lines that smbclient -A reads), without an
// account when that is unset (as smbclient -N: the process user's name and no password, a guest of a guest share). A change of credentials starts a fresh client context, so no connection made for one
// account serves another, and a refused login never falls back to an anonymous one.
//
// Every request to the server has a time-out (ShareTimeoutMs), short enough that a server which stops answering
// cannot hold a stop of the service past 5 s; a connection that failed is dropped. A failing routine leaves a text naming the share
// and the reason in LastFileErrorText() (FileErrors.h). The routines here are reached through those of Files.h, which
// hand over every call that has a share path on either side.
#pragma once

#include <string>
#include <vector>

#include "platform/fs/FileErrors.h"

namespace vek::smb {

inline constexpr int ShareTimeoutMs = 3000;

bool IsSharePath(const std::string& path);

bool FileExists(const std::string& path);
bool DirectoryExists(const std::string& path);
bool ForceDirectories(const std::string& path);
// Either side may be local. The copy goes to a temporary name beside the target and gets the target's name only
// when complete; a copy that fails on the way is removed where the share still lets us. Between a share and a
// local file the data goes over the connections of a few worker processes of the thread's context (this program
// again, each with a context of its own, handed the credentials over a socket pair): a large file in ranges over
// all of them at once. A stop kills them and breaks the copy off; a worker that dies fails its copy.
bool CopyFile(const std::string& source, const std::string& target, bool replace);
// Both files, either of them local, hold the same bytes.
bool SameFileContent(const std::string& a, const std::string& b);
// A rename on one share (replacing), else a copy and a delete of the source.
bool MoveFileReplace(const std::string& source, const std::string& target);
bool DeleteFile(const std::string& path);
// The names of the folder's regular files, sorted; a missing folder gives none, any other failure raises
// EFOpenError naming the share and the reason.
std::vector<std::string> ListFolderFiles(const std::string& folder);

// Drops the thread's client context and its connections; the next access makes a fresh one.
void ForgetConnections();

// A copy of a batch (Files.h): from a share into a new local file that the caller made (fd, filled from its
// start), or from a local file onto a share under its name, never replacing (EEXIST when it is taken).
struct ShareCopy {
    std::string source, target;
    int fd = -1;
    bool made = false;
    detail::FileError error;  // why it was not made
};
// Makes the copies over the thread's workers, several at once, in their order; after the first that fails none
// begins (ECANCELED). A copy from a share is left unsynced and unnamed for the caller.
void MakeCopies(std::vector<ShareCopy>& copies);

}  // namespace vek::smb
