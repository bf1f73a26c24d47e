// String and text routines, and the language strings. (The SQL routines of this unit are in VEKPelSQL.h.)
//
// Texts are byte strings. Only ConvertCyrillic and the upper-casing in FindInList depend on a code page.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/DataSet.h"
#include "platform/ini/IniFiles.h"
#include "platform/text/Text.h"

// --- string and text routines ---

// While true, SplitFieldsEx renames every item that the list under construction already holds.
extern bool UniqueNames;

// Recodes the Cyrillic letters of code page 1251: mode 0 unchanged, 2 to code page 866, any other mode all 64
// letters into one block from 0x80 to 0xBF.
std::string ConvertCyrillic(const std::string& text, std::uint8_t mode);
std::int32_t IntMin(std::int32_t a, std::int32_t b);
std::int32_t IntMax(std::int32_t a, std::int32_t b);
void DeleteLastChar(std::string& text);
void ReplaceChar(std::string& text, char oldChar, char newChar);
// The backslash escapes: "\-" TAB, "\." CR, "\_" LF, "\0" NUL, "\\" a backslash.
void UnescapeText(std::string& text);
void EscapeText(std::string& text);
// Appends the text with the backslash escapes.
void AppendEscaped(std::string& out, const std::string& text);
// The text less every blank and punctuation character of the symbol set (not "@", "_", "`").
std::string RemoveSymbols(const std::string& text);
// A number written with "," or "." as its decimal point and with stray symbols; raises EConvertError when the
// cleaned text is still no number.
double ParseFloat(const std::string& text);
// The index of the entry that matches the name, with growing tolerance (exact, "-" as blank, without symbols),
// upper-cased; -1 when none.
int FindInList(const std::string& name, const vek::TStrings& list);
// FindInList on one list for many names: each entry is upper-cased and brought to its forms once.
class TNameLookup {
public:
    explicit TNameLookup(const vek::TStrings& list);
    int Find(const std::string& name) const;

private:
    // Per entry, upper-cased: as it is, with "-" as a blank, and without symbols.
    std::vector<std::string> exact_, blanks_, bare_;
};
// The renaming of SplitFieldsEx while UniqueNames is on, in time linear in the names: Rename gives an item that
// FindInList would find among the entries added (and not removed) a new name that it would not find; the item
// becomes "F" when empty, loses its trailing digits and takes the first counter from 2 up that makes it free.
class TUniqueNames {
public:
    void Rename(std::string& item);
    void Add(const std::string& entry);
    void Forget(const std::string& entry);

private:
    static std::string EntryKey(const std::string& entry);
    static std::string NameKey(const std::string& name);
    bool Taken(const std::string& name) const;

    std::unordered_map<std::string, int> taken_;  // entries by their key
    std::unordered_map<std::string, int> next_;   // per stem, the first counter not known to be taken
};
// Cuts the first item off the text: token := the trimmed text before the delimiter, text := the trimmed rest.
void CutToken(std::string& text, char delimiter, std::string& token);
// Formats a number by a mask such as "#,##0.00" or "00000". Raises vek::Exception when the scaled number does
// not fit 64 bits.
std::string FormatNumberMask(const std::string& mask, double number);
// Splits at the delimiter; a delimiter after the escape character "\" belongs to the item.
vek::TStringList SplitFields(const std::string& text, char delimiter);
// Splits into the target list (cleared first) and returns it.
vek::TStrings& SplitFieldsEx(const std::string& text, char delimiter, char escape, vek::TStrings& target);
vek::TStringList SplitFieldsEx(const std::string& text, char delimiter, char escape);
// Pad with the fill character up to the width, or cut to the first width characters.
void PadRight(std::string& text, std::int32_t width, char fill);
void PadLeft(std::string& text, std::int32_t width, char fill);
void PadCenter(std::string& text, std::int32_t width, char fill);

// --- the dataset-to-text exporter ---

// The layout of ExportDataSetToText.
struct TExportTxtOpts {
    std::string ColDelimiter = "\t";         // at most one character, after every cell but the last field's
    bool Header = true;                      // header mode: title block, dash lines, totals and foot lines
    bool ColNames = true;                    // the caption row
    bool PageBreaks = false;                 // not read
    bool FixedWidth = false;                 // every cell padded or cut to its field's display width
    std::uint8_t CyrilicSet = 0;             // ConvertCyrillic's mode for the written lines; 0 unchanged
    const vek::TStrings* Totals = nullptr;   // the totals row (header mode), one value per field; not owned
    std::string Quotes;                      // put before and after every cell
};
extern TExportTxtOpts ExportTxtOpts;

// Writes every record of the open dataset into the file (created or emptied) in the layout of ExportTxtOpts, one
// CR LF line each: the title when it is bracketed (or the title block in header mode), the caption row and the
// records, both without a field named "FileName", every cell with the backslash escapes. The dataset ends on the
// record it was on; a forward-only one is written from its current record on and ends past its last. error is
// empty after success; otherwise it holds the reason and the file is gone.
void ExportDataSetToText(vek::TDataSet* dataSet, const vek::TStrings* headLines, const vek::TStrings* footLines,
                         const std::string& title, const std::string& fileName, std::string& error);
// The same with the layout given: its Totals is set back to none after success.
void ExportDataSetToText(vek::TDataSet* dataSet, const vek::TStrings* headLines, const vek::TStrings* footLines,
                         const std::string& title, const std::string& fileName, std::string& error,
                         TExportTxtOpts& opts);

// --- language strings ---

// The message texts by position, loaded once at program start; at least the five captions.
extern vek::TStringList LangStrings;
// The language file, kept from loading until the program ends.
extern std::unique_ptr<vek::TMemIniFile> LangIni;
// Copies of entries 0 to 4 ("Message", "Attention!", "Error", "System Message", "Confirm" by default).
extern std::string LangCaptions[5];

// Entry i of LangStrings; raises vek::EListError when the list holds no such entry.
const std::string& LangString(int index);
// Loads AppDir + GetLanguageName() + ".lng", section "Strings", into LangStrings.
void LoadLanguage();
// The English name of the user's language, "English" when none is known.
std::string GetLanguageName();
// Replaces the list's contents by the texts of the named section of LangIni.
void ReadLanguageSection(const std::string& section, vek::TStrings& list);

// Program start, in order: the folder globals (InitHandleDirs), then the language strings.
void InitializeUnits();
