// An import file, as both loads read it: the stream of its lines, its header, the names it carries and the values
// of its data lines.
//
// An import file: optional empty lines, a header line "[" table ";" procedure ... "]", the column-names line
// (TAB-separated), then TAB-separated data lines whose values carry the backslash escapes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/fs/Files.h"
#include "platform/text/Text.h"

// A longer line is refused, so that a file without line breaks cannot fill the memory.
inline constexpr std::size_t ImportMaxLineLength = 8u << 20;

// The lines of an import file, read in blocks as they are asked for: a line ends at CR, LF or CR LF, and a NUL
// character ends the text. Memory stays at one block and one line, whatever the file's size; a line longer than
// ImportMaxLineLength raises vek::Exception.
class TImportLineReader : public vek::TTextLineReader {
public:
    // Raises vek::EFOpenError when the file cannot be opened for reading.
    explicit TImportLineReader(const std::string& fileName)
        : TTextLineReader(fileName, ImportMaxLineLength, std::size_t{64} << 10, true) {}
};

// What the first lines of an import file say.
struct TImportHeader {
    bool Bracketed = false;  // the first line with a character is "[...]"
    std::string Table;       // item 1, trimmed
    std::string Procedure;   // item 2, trimmed; empty: no call
    std::string NamesLine;   // the column-names line
};

// Reads the file up to its first data line: the first line with at least one character is the header (or, not
// bracketed, stands as the names line itself); the line after it is the names line, unless the header carries
// the item "$USE FIRST" (letter case ignored, no blanks) or useFirst is set, when the header's inner text stands
// as the names line and the line after it is passed over. False, with the reason in error, for a file without
// a line holding a character, a header that is the file's last line, or an empty names line.
bool ReadImportHeader(TImportLineReader& reader, bool useFirst, TImportHeader& header, std::string& error);

// Whether a table or procedure name taken from a file may go into a statement: letters and digits of any script
// (the characters of the ANSI code page), "_", "$" and "#", with at most one "." between an owner and the name.
bool IsImportIdentifier(const std::string& name);
// The name cut for a log line, so that a hostile header cannot flood the log.
std::string ShownName(const std::string& name);

// Splits a data line into its values (cleared first) at each TAB. A TAB after an odd number of backslashes is
// part of the value (the last backslash is dropped); after an even number the backslashes are escaped ones, as
// the exporter writes a value that ends in a backslash, and the TAB ends the value.
void SplitImportValues(const std::string& line, vek::TStrings& values);

// The next data line that is not blank after trimming, split into its values; false at the end of the text.
bool ReadImportRow(TImportLineReader& reader, std::string& line, vek::TStrings& values);
// The value of file column k with its escapes undone; empty when the line has no such column.
std::string ImportValue(const vek::TStrings& values, int k);

// The names of a names line, split at each TAB as a data line is (a name may end in an escaped backslash), each
// with its escapes undone, as the exporter writes them, and a name that matches an earlier one renamed as
// SplitFieldsEx renames under UniqueNames ('Qty', 'Qty' become 'Qty', 'Qty2').
vek::TStringList SplitImportNames(const std::string& namesLine);
