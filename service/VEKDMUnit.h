// The database module: the main database and the datasets that the table import points at object databases.
#pragma once

#include <string>

#include "platform/db/DataSet.h"
#include "platform/db/DataSource.h"
#include "platform/db/Database.h"

class TVEKDM {
public:
    TVEKDM();

    // Components, in the order of the module definition.
    vek::TDatabase MainDatabase;  // alias "VEKData", database name "VEKdata"
    vek::TTable tblHandles;       // never opened
    vek::TDataSource dsHandles;
    vek::TTable tblObjects;       // never opened
    vek::TDataSource dsObjects;
    vek::TTable tblImport;        // pointed at an object's database and table by the table import
    vek::TQuery qrWork;           // given the object's database name by the table import

    // Makes every field of tblImport optional, so that rows with empty fields can be posted.
    void tblImportAfterOpen(vek::TDataSet& DataSet);
};

extern TVEKDM* VEKDM;

// The main database's password: VEK_DB_PASSWORD, else the first line of the file that VEK_DB_PASSWORD_FILE
// names, else empty. Raises vek::Exception when the file is named but cannot be read.
std::string MainDatabasePassword();
