// The fixed waits of the system in one place, in milliseconds. The service runs with the defaults; tests shorten
// them here (no operator setting changes them). Each is read when its wait begins or its timer is made.
#pragma once

struct TDelays {
    unsigned FtpOperationTimer = 10000;  // the FTP data module's bound on a login, a download or a logout
    unsigned FtpListingTimer = 10000;    // the FTP data module's bound on a listing
    unsigned FtpDataIdle = 1000;         // the idle time-out of each FTP data connection
    unsigned AfterDownload = 3000;       // the FTP source's pause after each download
    unsigned AfterLogout = 100;          // the FTP source's pause after its logout
    unsigned BetweenSides = 200;         // the task run's and the connection check's pause between the two sides
};

extern TDelays Delays;
