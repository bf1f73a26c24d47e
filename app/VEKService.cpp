// The program main: builds the three modules and hands control to the service application.
#include <cstdlib>
#include <iostream>

#include "platform/db/Database.h"
#include "platform/fs/Files.h"
#include "platform/svc/Service.h"
#include "platform/text/Exception.h"
#include "scheduler/VEKServMain.h"
#include "scheduler/dmATAM.h"
#include "service/Logs.h"
#include "service/VEKDMUnit.h"
#include "service/VEKPelUnit.h"

int main(int argc, char** argv) {
    // A command line that the service does not understand starts nothing, not even the log files.
    if (!vek::TServiceApplication::CheckCommandLine(argc, argv)) return vek::TServiceApplication::UsageExitCode;
    InitializeUnits();

    // End-to-end tests kill the service at a chosen call of the file or database layer (platform/text/FaultSeam.h).
    if (const char* kills = std::getenv("VEK_FAULT_KILL"); kills && *kills) {
        vek::FileFaults.KillFromSetting(kills, vek::FileCallNames);
        vek::DbFaults.KillFromSetting(kills, vek::DbCallNames);
    }

    // The levelled messages of the drivers are dropped unless the operator names a file for them.
    if (const char* levelled = std::getenv("VEK_LOG_FILE"); levelled && *levelled) {
        try {
            if (!vek::FileExists(levelled)) vek::WriteFileBytes(levelled, "");
            LogFileName = levelled;
            LogToFile = true;
        } catch (const vek::Exception& e) {
            std::cerr << "VEKService: " << e.Message() << std::endl;
            return 1;
        }
    }

    std::string password;
    try {
        password = MainDatabasePassword();
    } catch (const vek::Exception& e) {
        std::cerr << "VEKService: " << e.Message() << std::endl;
        return 1;
    }

    auto& application = vek::Application();
    application.Initialize();
    application.Title = "VEK Service";
    application.CreateForm(VEKDM);
    application.CreateForm(AppToAppMsg);
    VEKDM->MainDatabase.Params.push_back("User name=DBA");
    VEKDM->MainDatabase.Params.push_back("Password=" + password);
    application.CreateForm(VEKService);
    return application.Run(argc, argv);
}
