create VARIABLE bvrExportData varchar(30)
