// One export part as it runs: a select on the object database whose result becomes a text file or XML documents
// in the work folder, with its check function, the statements before and after it, the statement after each
// written file and the last-export state of the part.
//
// The items of a part, separated by ";" (a ";" after a backslash belongs to the item): 0 the select, 2 the
// statement after each file, 3 and 4 the title pieces, 6 the check function, 7 the filter, 9 the statements
// after the rows, 10 those before the select (both separated by ";" once more), 11 "XML".
#pragma once

#include <string>

#include "handles/SybaseDataHandle.h"
#include "handles/SybaseExportCommit.h"
#include "platform/db/DataSet.h"
#include "platform/text/Text.h"
#include "service/VEKPelUnit.h"

class TExportPart {
public:
    // titles: further title pieces; options: "NAME=value" lines of the object's layout; key: the part's record
    // of the last-export state; fileNameFromQuery: files are named by the query's FileName column, else by
    // counter 1.
    TExportPart(T_Sybase_DataHandle& handle, const std::string& text, const vek::TStrings* titles,
                const vek::TStrings* options, const TLastExportKey& key, bool fileNameFromQuery);

    // Carries out the part. result: empty (nothing exported), the text file's path, "XML files", "No XML files"
    // or "e-r-r-o-r".
    void Command(std::string& result);
    // Command, with the line of what was exported; false only when the part failed.
    bool Export();

private:
    // One row; false when it failed. ended: the row wrote the part's text file (or tried to).
    bool ExportRow(bool& ended, std::string& result);
    // The text layout of a file: every file starts from the same one, which the object's options then change.
    TExportTxtOpts TextOptions() const;

    T_Sybase_DataHandle& handle_;
    bool complete_;  // the part has the six items it needs
    std::string select_, perFile_, check_, filter_, title_;
    vek::TStringList after_, before_;
    bool xml_;
    const vek::TStrings* options_;
    TLastExportKey key_;
    bool fileNameFromQuery_;
    TExportOutput output_;
};
