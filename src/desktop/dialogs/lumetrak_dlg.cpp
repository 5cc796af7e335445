// The usage-report question and its do-not-ask-again preference.
#include "desktop/dialogs/lumetrak_dlg.h"

#include "base/text/text_conversion.h"
#include "desktop/dialogs/archived_dialog.h"
#include "desktop/dialogs/property_list.h"
#include "platform/usage_report/usage_report.h"
#include "settings/tidewell_utils.h"

// Replaces the file name of the default profile: "/a/b/startup.xml" gives "/a/b/KAZEPrefs.xml".
std::string LumetrakDlg::PrefsPath() {
    std::wstring profile;
    TidewellUtils::GetDefaultProfileFilePath(profile, true);
    // No usable product folder: no preferences file either, never one in the current folder.
    const size_t slash = profile.rfind(L'/');
    if (slash == std::wstring::npos) return {};
    std::string folder;
    PlatformStringConversion::PlatformUTF32ToUTF8(profile.substr(0, slash), folder);
    return folder + "/KAZEPrefs.xml";
}

// State 1 means the user takes part and 0 that the user declined; another value counts as
// undecided. At start-up an undecided user is asked without the preferences being read, and from
// the menu neither early return applies.
void LumetrakDlg::Launch(bool atStartup, const std::string& prefsPath) {
    const int state = UTGetOptIn();
    PropertyList prefs;
    if (atStartup) {
        if (state == 1) return;
        // A missing, empty or unreadable file counts as "ask".
        if (state == 0 && prefs.Load(prefsPath) && prefs.GetBool(kDoNotDisturb, false)) return;
    }

    ArchivedDialog dialog("KAZELumetrakDlg", u"Halvane Usage Report");
    auto* optin = dialog.Control<mrkui::controls::UI_StaticText>("optin_static");
    auto* dnd = dialog.Control<mrkui::controls::UI_Checkbox>("dnd_chk");
    auto* ok = dialog.Control<mrkui::controls::UI_TextButton>("ok_btn");
    dialog.SetOkButton(ok);
    dialog.SetCancelButton(dialog.Control<mrkui::controls::UI_TextButton>("cancel_btn"));
    if (state == 1) optin->SetText(u"You currently take part in the usage report.");
    else if (state == 0) optin->SetText(u"You currently do not take part in the usage report.");
    else optin->SetText(u"");
    ok->setFocus();
    // An answer other than 1 counts as declining, even for a user who had joined before and opened
    // the question from the menu.
    if (dialog.RunModal() == 1) {
        UTSetOptIn(1);
        return;
    }
    // Read again because the start-up branch loads the file for state 0 alone. Saving rewrites the
    // whole file, so the other stored booleans must be in the list first. A failed load leaves an
    // empty list, and the tick is then its one entry.
    prefs.Load(prefsPath);
    prefs.SetBool(kDoNotDisturb, dnd->IsChecked());
    prefs.Save(prefsPath);
    UTSetOptIn(0);
}
