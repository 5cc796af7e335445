// The usage-report question answered for good in the test's private folders (declined, do not ask
// again), so a window started by a test asks nothing at start-up. Call after HOME and the XDG
// folders point at the test's own.
#pragma once

#include <filesystem>

#include "desktop/dialogs/lumetrak_dlg.h"
#include "desktop/dialogs/property_list.h"
#include "platform/usage_report/usage_report.h"

namespace test_support {

inline void DecideUsageReport() {
    UTInitialize("KAZE", 1, "");
    UTSetOptIn(0);
    const std::filesystem::path path = LumetrakDlg::PrefsPath();
    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    PropertyList prefs;
    prefs.SetBool(LumetrakDlg::kDoNotDisturb, true);
    prefs.Save(path.string());
}

}  // namespace test_support
