// The profile roads of the main window: the expert configuration and the session profile read and
// validated in fix mode at start-up and by Open Profile, the loaded values pushed into the
// controls, and Save Profile.
#include "desktop/session/encoding_log.h"
#include "desktop/dialogs/error_dlg_box.h"
#include "desktop/shell/file_choosers.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/metadata_panel.h"
#include "desktop/settings_panel/profile_files.h"
#include "desktop/shell/tidewell_dlg.h"
#include "settings/config_validator.h"
#include "settings/tidewell_utils.h"
#include "settings/validator.h"

namespace {

constexpr int kInfo = ErrorDlgBox::kInformation | ErrorDlgBox::kOkOnly;
constexpr int kWarn = ErrorDlgBox::kExclamation | ErrorDlgBox::kOkOnly;
// A profile is always an ".xml" file: the save dialog asks about the name the profile is written as.
const std::vector<FileChoosers::Filter> kProfileFilters = {
    {u"Profiles (*.xml)", u"xml", [](const std::u16string& typed) {
         return mrkutils::ConvertToUTF16(ProfileFiles::SaveName(mrkutils::ConvertToWstring(typed)));
     }}};

}  // namespace

int CTidewellDlg::LoadConfigProfile() {
    std::wstring path;
    TidewellUtils::GetConfigFilePath(path, true);
    configProfile.Read(CConfigProfile::WString(path));
    CConfigValidator(&configProfile).ValidateProfile(kValidateFix);
    return 0;
}

void CTidewellDlg::SetCustomStartupProfile(std::wstring path) {
    customProfileGiven = true;
    customProfilePath = std::move(path);
}

int CTidewellDlg::LoadAndValidateStartupProfile(std::wstring& path, std::wstring& warnings, bool* refused) {
    startupProfile.Initialize(CStartupProfile::WString(path));
    CStartupProfile::WString title, text;
    const HRESULT read = startupProfile.Read(title, text);
    if (refused) *refused = read < 0;
    if (read < 0) {
        // No path at all (the settings folder refused, or none): no box that names nothing; the
        // folder's own line has said why.
        if (!title.empty()) ShowMessage(title, text);
        return read;
    }
    Validator validator(&startupProfile, &configProfile);
    if (validator.ValidateProfile(kValidateFix) != 0) {
        ShowMessage(L"Profile Validation Error", L"Validator failed. Loading default profile.");
        return Validator::kValidatorFailure;
    }
    warnings = ProfileFiles::WarningsText({validator.m_messages.begin(), validator.m_messages.end()});
    return read;
}

void CTidewellDlg::InitControls() {
    if (!pTabSettings) return;
    CTabSettings& panel = *pTabSettings;
    const std::wstring profileVideo = mrkutils::ConvertToWstring(panel.videoDevice);
    const std::wstring profileAudio = mrkutils::ConvertToWstring(panel.audioDevice);
    panel.DeferPreviewSetup(true);
    panel.UpdateData(false);
    if (pTabLog) pTabLog->UpdateData(false);
    UpdateData(false);
    LogInit();

    // The device lists rebuilt: a device that is not attached gives way to the first that is.
    panel.FillVideoDeviceComboBox();
    panel.FillAudioDeviceComboBox();
    if (panel.videoDevice.empty())
        ShowMessage(L"No video capture device detected",
                    L"Please check if video devices are connected properly and are not used by any other application.");
    if (panel.audioDevice.empty())
        ShowMessage(L"No audio capture device detected",
                    L"Please check if audio devices are connected properly and are not used by any other application.");
    panel.OnCbnSelChangeVideoDevice();
    panel.OnCbnSelChangeVideoFormat();
    panel.OnCbnSelChangeAudioDevice();
    panel.FillAudioBitrateComboBox();

    ExtractControls();

    const std::pair<const wchar_t*, std::optional<std::wstring>> mismatches[] = {
        {L"Problem with video capture device.",
         ProfileFiles::DeviceMismatchText(profileVideo, mrkutils::ConvertToWstring(panel.videoDevice))},
        {L"Problem with audio capture device.",
         ProfileFiles::DeviceMismatchText(profileAudio, mrkutils::ConvertToWstring(panel.audioDevice))},
    };
    for (const auto& [title, text] : mismatches)
        if (text) ErrorDialog(title, text->c_str(), true, false, kWarn, true);

    panel.Metadata().Init();
    EnableControls(true);
    if (start_btn) start_btn->Enable(panel.streamOn || panel.saveOn);
    if (stop_btn) stop_btn->Enable(false);
}

void CTidewellDlg::OnCmdProfileOpen() {
    auto* window = GetTopLevelWindow();
    std::u16string chosen;
    if (!FileChoosers::Open(u"Open Profile", mrkutils::ConvertToUTF16(profilePath), kProfileFilters, 0, chosen,
                            window ? window->GetPlatformWindow() : nullptr))
        return;
    // The opened profile's settings log into a new session log file.
    if (pTabLog && pTabLog->LogToFile()) LogClose();
    std::wstring path = mrkutils::ConvertToWstring(chosen);
    std::wstring warnings;
    if (LoadAndValidateStartupProfile(path, warnings) >= 0) InitializeDlgParams();
    else Default(true);
    InitControls();
    // The totals follow the opened profile's bit rates, as they do at start.
    if (pTabSettings) pTabSettings->UpdateTotalBitrate();
    if (!warnings.empty()) {
        ErrorDialog(L"Profile Validation",
                    L"Some of the tags in the profile have incorrect or no values. Halvane will use default values for "
                    L"these tags. For details, please refer to encoding logs.",
                    true, false, kInfo, true);
        LogString(warnings, false);
    }
    SetupPreviewGraph(true);
    if (pTabSettings) pTabSettings->DeferPreviewSetup(false);
}

void CTidewellDlg::OnCmdProfileSave() {
    auto* window = GetTopLevelWindow();
    std::u16string chosen;
    if (!FileChoosers::Save(u"Save As", mrkutils::ConvertToUTF16(profilePath), kProfileFilters, 0, chosen,
                            window ? window->GetPlatformWindow() : nullptr))
        return;
    const std::wstring path = ProfileFiles::SavePath(mrkutils::ConvertToWstring(chosen));
    InitializeProfileParams();
    startupProfile.Initialize(CStartupProfile::WString(path));
    // A failed write must not leave the user believing the settings were saved.
    if (FAILED(startupProfile.Write())) {
        const std::wstring text = L"The profile could not be written to " + path + L".";
        LogString(L"Save Profile: " + text, false);
        ErrorDialog(L"Profile Not Saved", text.c_str(), false, false, kWarn, true);
    }
}
