// The program main: builds the three modules and hands control to the service application.
#include <iostream>

#include "platform/svc/Service.h"
#include "platform/text/Exception.h"
#include "service/VEKDMUnit.h"
#include "service/VEKPelUnit.h"
#include "service/VEKServMain.h"
#include "service/dmATAM.h"

int main(int argc, char** argv) {
    InitializeUnits();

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
