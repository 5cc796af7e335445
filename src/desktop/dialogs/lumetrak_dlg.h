// LumetrakDlg: the usage-report question. At start-up it is asked only while the user has not
// decided, or has declined without ticking "do not ask again"; from the Help menu it is always
// asked. Joining sets the opt-in state to 1; declining stores the tick in the preferences file and
// sets it to 0.
//
// Contract: UI thread only; the usage-report stand-in must be initialised first (UTInitialize).
// The dialog runs through the modal hook.
#pragma once

#include <string>

class LumetrakDlg {
public:
    // "KAZEPrefs.xml" in the user's configuration folder of the product (beside startup.xml); empty
    // when that folder is refused or there is none.
    static std::string PrefsPath();
    static void Launch(bool atStartup, const std::string& prefsPath = PrefsPath());

    static constexpr const char* kDoNotDisturb = "LumetrakDND";
};
