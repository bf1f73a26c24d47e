/*
 * Exercises data handles from creation by driver name through parameter intake to the work folder
 * of a task, and the extension filters and folder listings beside them. Parameters go in by
 * position and come out as fields of the handle; ProcessData then derives LocalDir from the task
 * id and the global BackupDir. Tests that touch the disk work in a temporary folder, and the one
 * that needs a path on drive C maps the drive to it. The last test compares SQL texts and runs
 * none of them.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <typeinfo>

#include "handles/DataHandles.h"
#include "handles/FTPDataHandle.h"
#include "handles/FileDataHandle.h"
#include "handles/ObjectProperties.h"
#include "handles/SybaseDataHandle.h"
#include "platform/fs/Files.h"
#include "tests/support/TestEnv.h"

namespace {

// Puts BackupDir back when a test has pointed it elsewhere.
class ScopedBackupDir {
public:
    // The old folder is saved in the initializer, before the body overwrites the global; the other
    // way round the new folder would be saved as the old one.
    explicit ScopedBackupDir(const std::string& dir) : saved_(BackupDir) { BackupDir = dir; }
    ~ScopedBackupDir() { BackupDir = saved_; }

private:
    std::string saved_;
};

TEST(CreateHandle, EachDriverNameGivesItsClass) {
    struct {
        const char* name;
        const std::type_info& type;
    } cases[] = {
        {"FTP", typeid(T_FTP_DataHandle)},         {"Sybase", typeid(T_Sybase_DataHandle)},
        {"NaVision", typeid(T_NaVision_Handle)},   {"FileDrv", typeid(T_File_DataHandle)},
        {"MySQL", typeid(T_MySQL_DataHandle)},
    };
    for (const auto& c : cases) {
        auto handle = TDataHandle::CreateHandle(c.name);
        ASSERT_TRUE(handle) << c.name;
        // typeid of the dereferenced handle gives its dynamic class, so a driver name that leads
        // to the wrong subclass is caught here.
        EXPECT_EQ(typeid(*handle), c.type) << c.name;
    }
}

TEST(CreateHandle, OtherSpellingsGiveNoHandle) {
    // Names are compared exactly: letter case counts, blanks and tabs are not trimmed, and neither
    // the shorter "File" nor the longer "FileDrvX" passes for "FileDrv".
    for (const char* name : {"ftp", "Ftp", "filedrv", "FILEDRV", "mysql", "sybase", "navision", "FileDrv ",
                             " FTP", "MySQL\t", "", "File", "FileDrvX"})
        EXPECT_FALSE(TDataHandle::CreateHandle(name)) << "[" << name << "]";
}

TEST(ParameterIntake, ElementsBecomeTextsAndNumbers) {
    T_File_DataHandle handle;
    // The position alone decides the field: address, user, password, direction, object id, task
    // id.
    THandleParams params{vek::Variant("OFFICE"), vek::Variant("backup"), vek::Variant("pw"), vek::Variant(1),
                         vek::Variant(7), vek::Variant(12)};
    EXPECT_TRUE(handle.CheckConnection(params));
    EXPECT_EQ(handle.Address, "OFFICE");
    EXPECT_EQ(handle.UserName, "backup");
    EXPECT_EQ(handle.Password, "pw");
    EXPECT_EQ(handle.Direction, 1);
    EXPECT_EQ(handle.ObjectID, 7);
    EXPECT_EQ(handle.TaskID, 12);
    EXPECT_EQ(handle.LocalDir, "");
    // Intake leaves the caller's array as it was.
    EXPECT_EQ(params[0], vek::Variant("OFFICE"));
}

TEST(ParameterIntake, UnassignedElementsGiveEmptyTextsAndZero) {
    T_File_DataHandle handle;
    // Old values are planted first, to show that an unassigned element overwrites its field
    // instead of leaving it alone.
    handle.Address = "old";
    handle.Direction = 1;
    THandleParams params;
    // A text holding a number is converted, so "42" arrives as 42 while the unassigned numbers
    // around it become 0.
    params[4] = vek::Variant("42");
    EXPECT_TRUE(handle.CheckConnection(params));
    EXPECT_EQ(handle.Address, "");
    EXPECT_EQ(handle.UserName, "");
    EXPECT_EQ(handle.Password, "");
    EXPECT_EQ(handle.Direction, 0);
    EXPECT_EQ(handle.ObjectID, 42);
    EXPECT_EQ(handle.TaskID, 0);
}

TEST(ParameterIntake, TextThatIsNoNumberRaises) {
    T_File_DataHandle handle;
    THandleParams params;
    params[5] = vek::Variant("twelve");
    EXPECT_THROW(handle.CheckConnection(params), vek::EConvertError);
}

TEST(BaseProcessData, MakesTheTaskWorkFolderWithItsParents) {
    vektest::TempDir tmp;
    vektest::ScopedEnv drive("VEK_DRIVE_C", tmp.path().c_str());
    ScopedBackupDir backups("c:\\backups\\vek\\");
    TDataHandle handle;
    THandleParams params;
    params[5] = vek::Variant(12);
    // The base ProcessData only prepares the folder: it returns 0 and hands the file list back
    // unchanged.
    TFileList files{"kept"};
    EXPECT_EQ(handle.ProcessData(params, files), 0);
    EXPECT_EQ(handle.LocalDir, "c:\\backups\\vek\\Task_12\\");
    EXPECT_EQ(TaskWorkDir(12), handle.LocalDir);
    EXPECT_TRUE(vek::DirectoryExists(tmp / "backups/vek/Task_12"));
    EXPECT_EQ(files, TFileList{"kept"});
    // An existing work folder is used as it is.
    vek::WriteFileBytes(tmp / "backups/vek/Task_12/left.txt", "x");
    EXPECT_EQ(handle.ProcessData(params, files), 0);
    EXPECT_TRUE(vek::FileExists(tmp / "backups/vek/Task_12/left.txt"));
}

TEST(BaseOperations, TheAbstractOnesRaise) {
    // These operations raise on a T_File_DataHandle as well, so a caller cannot count on them for
    // that driver. GetFile and PutFile are tried on the base class itself.
    T_File_DataHandle handle;
    std::string text;
    vek::TStrings list;
    EXPECT_THROW(handle.Connect(""), EAbstractError);
    EXPECT_THROW(handle.Disconnect(), EAbstractError);
    EXPECT_THROW(handle.GetFileList(list), EAbstractError);
    EXPECT_THROW(handle.MakeXmlFileName("", "", text), EAbstractError);
    EXPECT_THROW(handle.WriteXmlFile("", "", ""), EAbstractError);
    EXPECT_THROW(handle.ValidateFile(""), EAbstractError);
    EXPECT_THROW(handle.RemoveSource(""), EAbstractError);
    TDataHandle base;
    EXPECT_THROW(base.GetFile("", text), EAbstractError);
    EXPECT_THROW(base.PutFile("", text), EAbstractError);
}

TEST(SplitExtList, AppendsTheTrimmedItems) {
    // Empty items vanish and white space around an item is cut, but letter case and a missing dot
    // stay as written: " .txt;;.CSV;" gives ".txt" and ".CSV".
    struct {
        const char* text;
        vek::TStrings items;
    } cases[] = {
        {"", {}},
        {".txt", {".txt"}},
        {" .txt;;.CSV;", {".txt", ".CSV"}},
        {"\t.a ; .b\r\n", {".a", ".b"}},
        {";;;", {}},
        {"txt", {"txt"}},
    };
    for (const auto& c : cases) {
        vek::TStrings list;
        EXPECT_TRUE(SplitExtList(c.text, list)) << c.text;
        EXPECT_EQ(list, c.items) << c.text;
    }
    // Items are added behind those already in the list, so a caller that wants only the new ones
    // has to clear it first.
    vek::TStrings list{".old"};
    EXPECT_TRUE(SplitExtList(".new", list));
    EXPECT_EQ(list, (vek::TStrings{".old", ".new"}));
}

TEST(MatchesExtList, ExtensionWithItsDotInAnyLetterCase) {
    // Only the last extension counts: d.tar.txt passes by its .txt, e.txt.gz fails by its .gz. A
    // name that is nothing but ".txt" is an extension too, and the match is on the whole
    // extension, so .tx and .txts both fail.
    const vek::TStrings filter{".txt", ".Csv"};
    struct {
        const char* name;
        bool matches;
    } cases[] = {
        {"a.txt", true},    {"B.TXT", true},       {"c.csv", true},    {"d.tar.txt", true}, {"e.txt.gz", false},
        {"noext", false},   {".txt", true},        {"f.tx", false},    {"g.txts", false},
    };
    for (const auto& c : cases) EXPECT_EQ(MatchesExtList(filter, c.name), c.matches) << c.name;
    // An empty filter lets every name pass.
    EXPECT_TRUE(MatchesExtList({}, "anything"));
    EXPECT_FALSE(MatchesExtList({"txt"}, "a.txt"));  // an item without its dot matches nothing
}

// A folder with a subfolder, a hidden file, a read-only file, a file without extension and two text files.
class ListingFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // The subfolder is named like a text file on purpose: it would pass a ".txt" filter, so
        // only a check for folders keeps it out of the listings. The file inside it shows that
        // listings do not descend.
        vek::ForceDirectories(tmp / "in/sub.txt");
        vek::WriteFileBytes(tmp / "in/sub.txt/inner.txt", "x");
        for (const char* name : {".hidden", "readonly.TXT", "README", "a.txt", "b.csv"})
            vek::WriteFileBytes(tmp / ("in/" + std::string(name)), name);
        chmod((tmp / "in/readonly.TXT").c_str(), 0444);
        folder = tmp / "in/";
    }
    vektest::TempDir tmp;
    std::string folder;
};

TEST_F(ListingFolder, ListDirFilesGivesEveryFileButNoFolder) {
    // The stale entry must be gone afterwards: a listing replaces the contents of the list, unlike
    // SplitExtList, which appends.
    vek::TStrings list{"stale"};
    EXPECT_TRUE(ListDirFiles(folder, list));
    // Entries carry the folder in front and come sorted by byte value, which puts the dot before
    // capitals and capitals before small letters: .hidden, README, a.txt.
    EXPECT_EQ(list, (vek::TStrings{folder + ".hidden", folder + "README", folder + "a.txt", folder + "b.csv",
                                   folder + "readonly.TXT"}));
}

TEST_F(ListingFolder, ListFilesKeepsTheFilesThatPassTheFilter) {
    T_File_DataHandle handle;
    vek::TStrings list;
    EXPECT_TRUE(handle.ListFiles(folder, {".txt"}, list));
    EXPECT_EQ(list, (vek::TStrings{folder + "a.txt", folder + "readonly.TXT"}));
    EXPECT_TRUE(handle.ListFiles(folder, {}, list));
    EXPECT_EQ(list.size(), 5u);
    // A hidden file without a further dot has its whole name as extension, so the filter item
    // ".hidden" finds it. One matching item is enough; ".none" matches nothing and does no harm.
    EXPECT_TRUE(handle.ListFiles(folder, {".hidden", ".none"}, list));
    EXPECT_EQ(list, (vek::TStrings{folder + ".hidden"}));
}

TEST_F(ListingFolder, AMissingFolderGivesNoEntry) {
    vek::TStrings list{"stale"};
    // A missing folder is no failure: the result is still true and the list is emptied, so callers
    // cannot tell it from an empty folder.
    EXPECT_TRUE(ListDirFiles(tmp / "missing/", list));
    EXPECT_TRUE(list.empty());
    T_File_DataHandle handle;
    list = {"stale"};
    EXPECT_TRUE(handle.ListFiles(tmp / "missing/", {}, list));
    EXPECT_TRUE(list.empty());
}

TEST(ObjectProperties, EachStatementInItsDriversWording) {
    const TPropertyStatements& p = PropertyStatements;
    // The texts are compared character by character, uneven spacing and letter case included, so
    // tidying a statement breaks its case here.
    struct Case {
        const TPropertyStatement& statement;
        const char* expected;  // for id 7
    } cases[] = {
        {p.DeleteAfterDownload, "Select Stoinost from SvoObjectsStn where Svoistvo=20 and Glava=7"},
        {p.RemoteDir, "Select Stoinost from SvoObjectsStn where Svoistvo=21 and Glava=7"},
        {p.SourceDir, "select Stoinost from SvoObjectsStn where Svoistvo = 22 and Glava =7"},
        {p.DestDir, "select Stoinost from SvoObjectsStn where Svoistvo = 23 and Glava = (select dest_id from Tasks "
                    "where id =7)"},
        {p.StartScript, "Select Stoinost from SvoObjectsStn where Svoistvo=25 and Glava=7"},
        {p.DecoderFunction, "Select name from RegFunctions, SvoObjectsStn where ID=Stoinost and Svoistvo=30 and "
                            "Glava=(select source_id from Tasks where id =7)"},
        {p.TableImport, "Select Stoinost from SvoObjectsStn where Svoistvo=31 and Glava=(select source_id from Tasks "
                        "where id = 7)"},
        {p.AfterExportFunction, "Select name from RegFunctions, SvoObjectsStn where ID=Stoinost and Svoistvo=32 and "
                                "Glava=(select source_id from Tasks where id =7)"},
        {p.WholeFile, "Select Stoinost from SvoObjectsStn where Svoistvo=35 and Glava=(select source_id from Tasks "
                      "where id =7)"},
        {p.ExtList, "select Stoinost from SvoObjectsStn where Svoistvo = 43 and Glava=7"},
        {p.ArchiveTimeStamp, "select count(*) from SvoObjectsStn where Glava = 7 and Svoistvo = 44"},
        {p.ColDelimiter, "select Stoinost from SvoObjectsStn where Svoistvo=50 and Glava=  (select source_id from "
                         "Tasks where id = 7)"},
        {p.FileNameFromQuery, "select Stoinost from SvoObjectsStn where Svoistvo=51 and Glava=  (select source_id "
                              "from Tasks where id = 7)"},
        {p.NoCaptionRow, "select count(*) from SvoObjectsStn where Svoistvo=52 and Glava=  (select source_id from "
                         "Tasks where id = 7)"},
        {p.PartnerCheck, "select Stoinost from SvoObjectsStn where Svoistvo = (select first N from SvoObjects where "
                         "Ime='Quenstad валидиране') and Glava =7"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.statement.SQL(7), c.expected);
}

}  // namespace
