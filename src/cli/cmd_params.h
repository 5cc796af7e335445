// tCmdParams: Corvane's command line once parsed: which options were given and their values.
//
// Contract: a plain record, filled once by CTidewellCmd::ParseCommandLine on the main thread and
// read afterwards; every flag starts false and every text empty. The authentication strings are
// secrets: they go only into the engine configuration, never into a log line or onto the console.
#pragma once

#include "base/text/string.h"

struct tCmdParams {
    using WString = velkor::common::TWString<wchar_t>;

    bool bGUIMode = false;
    bool bProfile = false;
    WString strProfilePath;
    bool bLogFile = false;
    WString strLogFilePath;
    bool bPrimaryAuth = false;
    WString strPrimaryAuth;
    bool bBackupAuth = false;
    WString strBackupAuth;
    bool bStop = false;
    WString strStopId;
    bool bRestart = false;
    int nRestartMinutes = 0;
    bool bRegister = false;
    bool bUnregister = false;
    WString strUnregisterId;
    bool bFixProfile = false;
    bool bRegistrationError = false;
    WString strRegistrationId;
    bool bDVRStart = false;
    WString strDVRStartId;
    bool bDVRStop = false;
    WString strDVRStopId;
    bool bDVRState = false;
    WString strDVRStateId;
};
