// How the file routines fail, on local disks and on shares alike: the last failure of each thread, and the fault
// seam (platform/text/FaultSeam.h) that makes their calls fail.
#pragma once

#include <array>
#include <string>

#include "platform/text/FaultSeam.h"

namespace vek {

// The system's text for the reason of the last failing file routine in this thread; for a share, the share's name
// and the server's reason.
std::string LastFileErrorText();
// The last failing file routine in this thread failed for this errno value.
bool LastFileErrorIs(int code);

// The calls that FileFaults can make fail, as the routines of Files.h make them. A failing call fails as the
// system would with EIO ("Input/output error"): the bool routines return false, the others raise.
enum TFileCall {
    fcCreate,  // a new file, name or folder: a copy's temporary file, WriteFileBytes, TFileWriter, each
               // ForceDirectories, LinkFileNoReplace
    fcWrite,   // one block of data written: WriteFileBytes, AppendToExistingFile, each block of a copy or of a
               // TFileWriter
    fcRename,  // a file takes its new name: the end of a copy (TCopyBatch::Commit), MoveFileReplace,
               // RenameFileNoReplace
    fcDelete,  // DeleteFile, and the source of a move across file systems
};
inline TFaultSeam<TFileCall, 4> FileFaults;
inline constexpr std::array<const char*, 4> FileCallNames{"create", "write", "rename", "delete"};

}  // namespace vek

namespace vek::detail {
// The last failure of a file routine in this thread: its errno value and the text that LastFileErrorText() gives.
struct FileError {
    int Code = 0;
    std::string Text;
};
// Records a failure with the text that LastFileErrorText() gives for it (the errno text when empty); false.
bool FailWithText(int code, const std::string& text);
inline bool Fail(const FileError& error) { return FailWithText(error.Code, error.Text); }
FileError LastFileError();
}  // namespace vek::detail
