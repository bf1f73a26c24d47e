// The partner-file layout check on small files: which files pass, the first cause of a failure, and that a
// failing file is deleted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handles/FTPDataHandle.h"
#include "platform/fs/Files.h"
#include "service/Logs.h"
#include "tests/support/LevelledLog.h"
#include "tests/support/TestEnv.h"

namespace {

// A program folder with an Options.ini and the levelled logger's line list on.
class PartnerFile : public ::testing::Test {
protected:
    // Just the message texts, in the order they were logged.
    std::vector<std::string> Logged() const { return log_.Texts(); }

    // Declared before log_, whose constructor takes this folder.
    vektest::TempDir tmp_;
    vektest::LevelledLogCapture log_{tmp_.dir()};
};

const std::string Q = "\"";

struct Case {
    const char* what;
    std::string text;   // the file's bytes
    std::string error;  // empty: the file passes
};

// Lines joined with CR LF, each ended by one.
std::string Lines(const std::vector<std::string>& lines) {
    // Every line gets its own ending, so an empty last entry yields a real empty line and not
    // merely the end of the line before it.
    std::string text;
    for (const auto& line : lines) text += line + "\r\n";
    return text;
}

}  // namespace

// A line is "6455", a two-character record type and the rest. Type 99 marks a control line, which
// goes on with the counted type in two characters and then the count: "645599102" says that two
// lines of type 10 have come so far. Counts are running totals compared when the control line is
// reached, and a control line for 99 includes itself. Type 46 counts half, so four lines need the
// count 2.
TEST_F(PartnerFile, EachFilePassesOrFailsAtItsFirstCause) {
    // The failing cases also fix the order of the checks. Header, number and count errors come up
    // while the lines are read; after that a file without control lines gets the general message,
    // and only then is a type without its own control line named. That last check asks whether a
    // control line exists, not whether its count is final, so "645599200" ahead of a type 20 line
    // passes.
    const Case cases[] = {
        {"records with their control line", Lines({"645510first", "645510second", "645599102"}), ""},
        {"running totals, and a control line for 99 counting the control lines so far",
         Lines({"645510a", "645510b", "645599102", "645510c", "645599103", "645599993"}), ""},
        {"a control line for 99 counts itself", Lines({"645599991"}), ""},
        {"type 46 is counted in halves", Lines({"645546a", "645546b", "645546c", "645546d", "645599462"}), ""},
        {"a control line with count 0 before the lines of its type", Lines({"645599200", "645520a"}),
         ""},
        {"a type without lines needs no control line; its count 0 agrees", Lines({"645599300"}), ""},
        {"lines ended by LF alone or CR alone", "645510a\n645599101\r645599992", ""},
        {"the last line without a line end", "645510a\r\n645599101", ""},

        {"an empty file", "", "Control blocks missing."},
        {"records without any control line", Lines({"645510a"}), "Control blocks missing."},
        {"a wrong header", Lines({"645510a", "6456991", "645599101"}), "Invalid line header at line 2"},
        {"an empty line", Lines({"645510a", "", "645599101"}), "Invalid line header at line 2"},
        {"a line shorter than the header", Lines({"645"}), "Invalid line header at line 1"},
        {"a trailing empty line", Lines({"645510a", "645599101", ""}), "Invalid line header at line 3"},
        {"a header without a record type", Lines({"6455"}), "'' is not a valid integer value"},
        {"a record type that is no number", Lines({"6455ab"}), "'ab' is not a valid integer value"},
        {"a control line of eight characters", Lines({"645510a", "64559910"}), "'' is not a valid integer value"},
        {"a count padded with blanks", Lines({"645510a", "645599101  "}), "'1  ' is not a valid integer value"},
        {"a count beyond 32 bits", Lines({"645510a", "6455991099999999999"}),
         "'99999999999' is not a valid integer value"},
        {"a running total stated as a fresh count", Lines({"645510a", "645510b", "645599102", "645510c", "645599101"}),
         "Invalid item count at line 5"},
        {"type 46 counted in full", Lines({"645546a", "645546b", "645546c", "645546d", "645599464"}),
         "Invalid item count at line 5"},
        {"a control line before the lines it counts", Lines({"645599201", "645520a"}), "Invalid item count at line 1"},
        {"a type without its control line",
         Lines({"645520a", "645599201", "645530b", "645599992"}), "No control block for message type 30"},
        {"a single-digit type is named without leading zero", Lines({"645505a", "645599991"}),
         "No control block for message type 5"},
        {"a negative record type", Lines({"645510a", "6455-1a", "645599101"}), "Invalid record type -1 at line 2"},
        {"a negative counted type", Lines({"6455-5a", "645599-51"}), "Invalid record type -5 at line 1"},
        {"a control line counting a negative type", Lines({"645599-90"}), "Invalid counted record type -9 at line 1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string file = tmp_ / "partner.txt";
        // Written anew for each case, because a failing check deletes the file.
        vek::WriteFileBytes(file, c.text);
        // Cleared so that the comparison below covers exactly the lines of this case.
        log_.Clear();

        const bool passed = T_FTP_DataHandle::ValidatePartnerFile(file);

        EXPECT_EQ(passed, c.error.empty());
        // The file must still exist after a pass and be gone after a failure.
        EXPECT_EQ(vek::FileExists(file), passed);
        std::vector<std::string> expected{"Validating " + Q + file + Q + " ..."};
        if (passed) {
            expected.push_back("Validation successful.");
        } else {
            expected.push_back("Error during Quenstad validation: " + c.error);
            expected.push_back("File " + Q + file + Q + " deleted due to error in validation.");
        }
        // The whole list is compared, so a second error message after the first cause would fail
        // the test as well.
        EXPECT_EQ(Logged(), expected);
    }
}

// A file that cannot be read is reported like one with a bad layout, and the deletion message is
// logged although there was no file.
TEST_F(PartnerFile, AFileThatCannotBeReadFails) {
    const std::string file = tmp_ / "missing.txt";
    EXPECT_FALSE(T_FTP_DataHandle::ValidatePartnerFile(file));
    auto logged = Logged();
    // ASSERT stops the test here if lines are missing, as the checks below index into the list.
    ASSERT_EQ(logged.size(), 3u);
    // Just the beginning is compared, so the test does not depend on the wording of the read
    // error.
    EXPECT_EQ(logged[1].rfind("Error during Quenstad validation: ", 0), 0u) << logged[1];
    EXPECT_EQ(logged[2], "File " + Q + file + Q + " deleted due to error in validation.");
}
