// The XML export documents of the database driver: where a row's text is cut into documents, and what each
// document's file holds, in the work folder of a handle without a database.
#include <gtest/gtest.h>

#include <map>

#include "handles/SybaseDataHandle.h"
#include "platform/fs/Files.h"
#include "tests/support/DriverGlobals.h"
#include "tests/support/TestEnv.h"

namespace {

// One export to run and what it must leave behind. The expected files are the whole content of the
// folder, so a missing file, an extra one or a single different byte fails the case.
struct XmlCase {
    const char* what;
    const char* codePage;  // the ANSI code page; nullptr: UTF-8
    // The bytes are in the case's own code page, while the expected contents are UTF-8: 0xE9 under
    // WINDOWS-1252 has to come out as 0xC3 0xA9.
    std::string text;
    std::map<std::string, std::string> files;  // name -> content
};

// GoogleTest finds this by argument-dependent lookup, so a failing case is shown by its
// description instead of a dump of its bytes.
void PrintTo(const XmlCase& c, std::ostream* os) { *os << c.what; }

class XmlDocuments : public ::testing::TestWithParam<XmlCase> {};

TEST_P(XmlDocuments, EachDocumentIsCutAtItsMarkAndWrittenInUtf8) {
    const XmlCase& c = GetParam();
    vektest::TempDir tmp;
    vektest::DriverGlobals globals{tmp.dir(), {{11, "The export failed."}}};
    // Set before the handle exists and kept until the files are read, so the whole export sees one
    // code page.
    vektest::ScopedEnv codePage{"VEK_ANSI_CODEPAGE", c.codePage};
    T_Sybase_DataHandle handle;
    handle.LocalDir = tmp.dir();

    // Starting from a text that is not empty shows that a successful export clears the error.
    std::string error = "untouched";
    // A skipped blank document uses up no number: "A<ENDOFXML>  <endofxml>B" gives doc.xml and
    // doc_1.xml. A declared encoding other than UTF-8 is rewritten to match the converted bytes,
    // and each file ends in CR LF.
    handle.WriteXmlDocuments(c.text, "select Xml from v_Orders", "doc", error);

    EXPECT_EQ(error, "");
    std::map<std::string, std::string> written;
    for (const std::string& name : vektest::SortedFileNames(tmp.path())) written[name] = vek::ReadFileBytes(tmp / name);
    EXPECT_EQ(written, c.files);
}

// Letters whose capitals take another number of bytes in UTF-8: ı (2 -> 1), ɐ, ȿ and ɫ (2 -> 3).
INSTANTIATE_TEST_SUITE_P(
    Cases, XmlDocuments,
    ::testing::Values(
        XmlCase{"blank documents are skipped", nullptr, "A<ENDOFXML>  <endofxml>B",
                {{"doc.xml", "A\r\n"}, {"doc_1.xml", "B\r\n"}}},
        XmlCase{"a mark at the end adds nothing", nullptr, "<a/><EndOfXml>\r\n", {{"doc.xml", "<a/>\r\n"}}},
        XmlCase{"dotless i", nullptr, "<a>\xC4\xB1</a><ENDOFXML><b/>",
                {{"doc.xml", "<a>\xC4\xB1</a>\r\n"}, {"doc_1.xml", "<b/>\r\n"}}},
        XmlCase{"turned a, swash s and l with tilde", nullptr,
                "<a>\xC9\x90\xC8\xBF\xC9\xAB</a><endofxml><b>\xC9\x90</b><ENDOFXML><c/>",
                {{"doc.xml", "<a>\xC9\x90\xC8\xBF\xC9\xAB</a>\r\n"},
                 {"doc_1.xml", "<b>\xC9\x90</b>\r\n"},
                 {"doc_2.xml", "<c/>\r\n"}}},
        XmlCase{"a Windows-1252 declaration", "WINDOWS-1252",
                "<?xml version=\"1.0\" encoding=\"WINDOWS-1252\"?>\r\n<a>\xE9</a>",
                {{"doc.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<a>\xC3\xA9</a>\r\n"}}},
        XmlCase{"a CP1251 declaration in single quotes", "CP1251",
                "<?xml version='1.0' encoding = 'cp1251' standalone='yes'?><a>\xE0</a>",
                {{"doc.xml", "<?xml version='1.0' encoding = 'UTF-8' standalone='yes'?><a>\xD0\xB0</a>\r\n"}}},
        XmlCase{"a declaration after a byte order mark", nullptr,
                "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>",
                {{"doc.xml", "\xEF\xBB\xBF<?xml version=\"1.0\" encoding=\"UTF-8\"?><a/>\r\n"}}},
        XmlCase{"a declaration without an encoding, and an encoding outside it", nullptr,
                "<?xml version=\"1.0\"?><a encoding=\"latin1\"/>",
                {{"doc.xml", "<?xml version=\"1.0\"?><a encoding=\"latin1\"/>\r\n"}}},
        XmlCase{"a UTF-8 declaration stays as written", nullptr, "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>",
                {{"doc.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><a/>\r\n"}}}),
    [](const auto& info) {
        // GoogleTest takes only ASCII letters, digits and underscores in a case name, and the
        // names must differ: "dotless i" becomes dotless_i. The cast is needed because isalnum is
        // undefined for most negative values.
        std::string name;
        for (char ch : std::string(info.param.what)) name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
        return name;
    });

}  // namespace
