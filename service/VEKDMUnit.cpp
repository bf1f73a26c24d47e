/*
 * Prepares the database components by name without opening any of them, and fetches the main
 * database's password from the environment or a file.
 */
#include "service/VEKDMUnit.h"

#include <cstdlib>

#include "platform/fs/Files.h"
#include "platform/text/Exception.h"

TVEKDM* VEKDM = nullptr;

TVEKDM::TVEKDM() : dsHandles(&tblHandles), dsObjects(&tblObjects) {
    MainDatabase.AliasName = "VEKData";
    MainDatabase.SetDatabaseName("VEKdata");
    MainDatabase.LoginPrompt = false;
    tblHandles.DatabaseName = "VEKdata";
    tblHandles.TableName = "Handles";
    tblHandles.Filter = "driver<>'_'";
    tblHandles.Filtered = true;
    tblObjects.DatabaseName = "VEKdata";
    tblObjects.TableName = "Objects";
    tblImport.AfterOpen = [this](vek::TDataSet& dataSet) { tblImportAfterOpen(dataSet); };
}

// Hooked to AfterOpen because the import table is pointed at changing tables, and the loop needs
// the fields of the one just opened.
void TVEKDM::tblImportAfterOpen(vek::TDataSet&) {
    for (int i = 0; i < tblImport.FieldCount(); ++i) tblImport.Fields(i).Required = false;
}

std::string MainDatabasePassword() {
    // A variable that is set but empty still decides; the file is then not read.
    if (const char* password = std::getenv("VEK_DB_PASSWORD")) return password;
    const char* file = std::getenv("VEK_DB_PASSWORD_FILE");
    if (!file || !*file) return "";
    try {
        auto lines = vek::ReadTextLines(file);
        return lines.empty() ? "" : lines.front();
    } catch (const vek::Exception&) {
        // The new message names the file and drops the original reason.
        throw vek::Exception(std::string("Cannot read the password file ") + file + ".");
    }
}
