// The output area of the settings panel: the server switch and Connect/Disconnect, Browse for the
// output file, and the auto-adjust switch, its modes and its settings dialog.
#include <QApplication>
#include <QPointer>

#include "base/text/text_conversion.h"
#include "desktop/dialogs/auto_adjust_rules.h"
#include "desktop/dialogs/error_dlg_box.h"
#include "desktop/shell/file_choosers.h"
#include "desktop/shell/framework_adapters.h"
#include "desktop/settings_panel/settings_dialogs.h"
#include "desktop/settings_panel/tab_settings.h"
#include "desktop/shell/tidewell_dlg.h"
#include "engine/outputs/connection_config.h"
#include "settings/file_utils.h"
#include "settings/server_names.h"

namespace {

using WString = velkor::common::TWString<wchar_t>;
constexpr int kInfo = ErrorDlgBox::kInformation | ErrorDlgBox::kOkOnly;

// Narrow helper for the engine and the dialogs, which take std::wstring while the controls hold
// UTF-16 text.
std::wstring Wide(const std::u16string& text) { return mrkutils::ConvertToWstring(text); }

std::string Utf8(const std::wstring& text) {
    std::string out;
    PlatformStringConversion::PlatformUTF32ToUTF8(text, out);
    return out;
}

std::u16string WithoutTrailingSlashes(std::u16string text) {
    while (!text.empty() && text.back() == u'/') text.pop_back();
    return text;
}

// Gives the keyboard focus back to the control that had it.
class FocusReturn {
public:
    // Remembers the focused widget at construction; the destructor restores it on whichever return
    // path ends the scope.
    FocusReturn() : m_focus(QApplication::focusWidget()) {}
    ~FocusReturn() {
        if (m_focus) m_focus->setFocus(Qt::OtherFocusReason);
    }

private:
    // QPointer turns null when its widget is destroyed, so the destructor skips a control that
    // vanished in the meantime.
    QPointer<QWidget> m_focus;
};

}  // namespace

// Shows an information box through the owner; without an owner the message is dropped silently.
void CTabSettings::Message(const wchar_t* title, const wchar_t* text, bool toDisplay) {
    if (m_owner) m_owner->ErrorDialog(title, text, true, toDisplay, kInfo, true);
}

// Cancels the waits of a connect in progress. It acts once per connect: m_connectCalledOff blocks
// repeats until OnBnClickedConnectDisconnect clears it for the next one. The flag is set before
// the engine is asked, so the connecting call sees it once WaitForServers returns.
void CTabSettings::CallOffConnect() {
    if (m_connectCalledOff || !m_owner || !m_owner->pCore) return;
    m_connectCalledOff = true;
    kaze::com_ptr<TWCore::IConnectionConfig> connections;
    if (SUCCEEDED(m_owner->pCore->QueryInterface(IID_IConnectionConfig, reinterpret_cast<void**>(connections.out()))) &&
        connections)
        connections->CancelWaits();
}

// Checks both URLs, then connects or disconnects depending on the button's text. It can be entered
// again while its own call to WaitForServers is still running; m_connecting tells the two cases
// apart, and the inner call does nothing but call the connect off.
void CTabSettings::OnBnClickedConnectDisconnect() {
    if (m_connecting) {
        CallOffConnect();
        return;
    }
    FocusReturn focus;
    primaryUrl = WithoutTrailingSlashes(primary_url_edit->GetText());
    backupUrl = WithoutTrailingSlashes(backup_url_edit->GetText());
    const std::wstring primary = Wide(primaryUrl), backup = Wide(backupUrl);
    // The comparison ignores case. Two empty fields are not reported as equal; they go on to the
    // check of the primary URL.
    if (!primary.empty() && WString(primary).EqualNoCase(WString(backup))) {
        Message(L"Invalid Orvo URL's", L"Primary and backup Orvo Server URL's are the same");
        SetFocusBackupServer();
        return;
    }
    if (!ServerNames::UrlIsValid(primary)) {
        Message(L"Invalid Primary Orvo URL",
                L"Please enter Primary URL in rtmp[t]://hostname:[portno]/applicationpath format. Special characters "
                L"in URL are not allowed.");
        SetFocusPrimaryServer();
        return;
    }
    // The backup server is optional: an empty field passes here and is left out of the server list
    // below.
    if (!backup.empty() && !ServerNames::UrlIsValid(backup)) {
        Message(L"Invalid Backup Orvo URL",
                L"Please enter Backup URL in rtmp[t]://hostname:[portno]/applicationpath format. Special characters in "
                L"URL are not allowed.");
        SetFocusBackupServer();
        return;
    }
    if (!m_owner || !m_owner->pCore) return;
    kaze::com_ptr<TWCore::IConnectionConfig> connections;
    if (FAILED(m_owner->pCore->QueryInterface(IID_IConnectionConfig, reinterpret_cast<void**>(connections.out()))) ||
        !connections)
        return;
    // The button's text is the state that decides: only the exact text "Connect" starts a connect,
    // and any other text disconnects. Changing the caption elsewhere therefore changes what this
    // handler does.
    if (GetCnctDiscBtnText() != L"Connect") {
        connections->DisconnectAll();
    } else {
        connections->ResetConnections();
        // URLs reach the engine as UTF-8, the form its connections are keyed by.
        std::list<ConnectionModule::tConnectionDetails> servers{{Utf8(primary), "Primary", {}, {}}};
        if (!backup.empty()) servers.push_back({Utf8(backup), "Backup", {}, {}});
        ConnectionModule::tConnectionConfig config;
        config.customReconnect = m_owner->reconnectEnabled;
        config.reconnectAttempts = m_owner->reconnectAttempts;
        config.reconnectInterval = m_owner->reconnectInterval;
        config.customTimeout = m_owner->IsConnectionTimeout();
        // The timeout is filled in only along with customTimeout; otherwise connectTimeout keeps
        // the default of tConnectionConfig.
        if (config.customTimeout) config.connectTimeout = m_owner->GetConnectionTimeout();
        connections->SetConfig(config);
        connections->SetConnections(servers);
        // Reaching the servers can take minutes. Meanwhile the button reads "Disconnect", as it does
        // while a connection is up, and pressing it calls the connect off.
        EnableStreamingControlsFromUpdateStatus(false, false, u"Disconnect");
        // The lambdas take a plain pointer and hold no reference of their own; connections keeps
        // the interface alive until this function returns.
        TWCore::IConnectionConfig* face = connections.get();
        // A call-off left from an earlier connect must be cleared before m_connecting is set, or
        // CallOffConnect would return at once and Disconnect would have no effect.
        m_connectCalledOff = false;
        m_connecting = true;
        const bool returned =
            m_owner->WaitForServers(connect_btn.get(), [face] { face->ConnectAll(); }, [face] { face->CancelWaits(); });
        m_connecting = false;
        // Waits may have been cancelled by CallOffConnect or by the second lambda given to
        // WaitForServers. Either way they are resumed here, before the early return, so that the
        // cancelled state does not outlast this connect.
        if (m_connectCalledOff || !returned) connections->ResumeWaits();
        if (!returned) return;  // the program quits
        if (m_connectCalledOff) {
            // The user's Disconnect: no server failed, and none stays connected.
            connections->DisconnectAll();
        } else {
            // A status of 1 counts as connected. The lookup must use the same UTF-8 text that was
            // passed to SetConnections, and each server is reported separately, so one may fail
            // while the other stays up.
            if (connections->GetConnectionStatus(Utf8(primary)) != 1)
                Message(L"Problem with Primary Server",
                        L"Failure to connect to primary server. Please verify that your Server URL and application "
                        L"name are valid and that your Internet connection is working and retry.",
                        true);
            if (!backup.empty() && connections->GetConnectionStatus(Utf8(backup)) != 1)
                Message(L"Problem with Backup Server",
                        L"Failure to connect to backup server. Please verify that your Server URL and application name "
                        L"are valid and that your Internet connection is working and retry.",
                        true);
        }
    }
    m_owner->UpdateStatusIndicator();
}

// Streaming and saving each suffice to enable the start button. streamOn is updated before
// OnBnClickedAutoAdjust runs, because that handler reads it: switching streaming off while
// auto-adjust is on makes it show its message and clear the box.
void CTabSettings::OnBnClickedStreamToServer() {
    streamOn = stream_to_server_check->IsChecked();
    EnableStreamingControls(streamOn);
    if (m_owner) m_owner->EnableStartBtn(streamOn || saveOn);
    OnBnClickedAutoAdjust();
    autoadjust_chk->Enable(videoOn && !videoDevice.empty() && streamOn);
}

// Opens the save dialog at the file now named in the field and writes the choice back to the
// field. Cancelling leaves the field's text alone.
void CTabSettings::OnBnClickedBrowse() {
    outputFile = save_to_file_edit->GetText();
    const std::wstring movies = m_owner ? m_owner->videoFolder : std::wstring();
    WString full;
    TWCore::FileUtils::FullPath(full, WString(movies), WString(Wide(outputFile)));
    std::wstring start = full;
    // A result without any slash has no folder to open the dialog in, so the video folder is used
    // instead.
    if (full.find(L'/') == std::wstring::npos) start = movies;
    const bool f4v = m_owner && m_owner->IsF4VOutput();
    auto* window = m_owner ? m_owner->GetTopLevelWindow() : nullptr;
    std::u16string chosen;
    if (FileChoosers::Save(u"Save As", mrkutils::ConvertToUTF16(start),
                           {{u"FLV Files (*.flv)", u"flv"}, {u"F4V Files (*.f4v)", u"f4v"}}, f4v ? 1 : 0, chosen,
                           window ? window->GetPlatformWindow() : nullptr)) {
        const std::wstring path = Wide(chosen);
        // A file in the video folder is shown by its name only, any other by its full path. With
        // the video folder "/v", choosing "/v/a.flv" puts "a.flv" in the field, while "/w/a.flv"
        // stays whole.
        const std::wstring folder = TWCore::FileUtils::FileDirPath(WString(path));
        save_to_file_edit->SetText(folder == movies ? mrkutils::ConvertToUTF16(path.substr(path.rfind(L'/') + 1))
                                                    : chosen);
    }
    browse_btn->SetKeyboardFocus();
}

// Checks minVideoBitrate against the bit rate of the first enabled row, or against 0 when no row
// is enabled. CorrectMinVideoBitrate returns a value only if a correction is needed; otherwise the
// stored text stays.
void CTabSettings::ApplyMinVideoBitrateRule() {
    const tBitrateSizeInfo* first = nullptr;
    for (const auto& row : bitrateRows)
        if (row.enabled) {
            first = &row;
            break;
        }
    const int rate = first ? int(WString(Wide(first->bitrate)).GetInteger()) : 0;
    if (auto corrected = AutoAdjustRules::CorrectMinVideoBitrate(Wide(minVideoBitrate), rate))
        minVideoBitrate = mrkutils::ConvertToUTF16(*corrected);
}

// Takes the state of the box and refuses it with several streams or without streaming. It also
// serves as a recheck: OnBnClickedStreamToServer and OnBnClickedMBRSettings call it after changing
// what these conditions depend on.
void CTabSettings::OnBnClickedAutoAdjust() {
    autoAdjustOn = autoadjust_chk->IsChecked();
    // Clears the flag as well as the box. Because each later test asks for autoAdjustOn again, the
    // user gets at most one of the two messages.
    auto switchOff = [this](const wchar_t* title, const wchar_t* text) {
        Message(title, text);
        autoAdjustOn = false;
        autoadjust_chk->SetChecked(false);
    };
    if (autoAdjustOn && GetNoOfMBRSettingsInUse() >= 2)
        switchOff(L"Auto Adjust Not Supported", L"AutoAdjust is not supported if you stream multiple bit rates.");
    if (autoAdjustOn && !streamOn) switchOff(L"Auto Adjust Disabled", L"AutoAdjust is available only during streaming");
    // The minimum bit rate matters only when frames are not dropped, so the rule is skipped in
    // drop-frames mode, as it is in OnBnClickedAutoAdjustRadios.
    if (autoAdjustOn && !dropFrames) ApplyMinVideoBitrateRule();
    EnableAutoAdjustControls(autoAdjustOn);
    if (m_owner && m_owner->graphMode == 1) m_owner->CreateAutoAdjustConfigAndSend();
}

void CTabSettings::OnBnClickedAutoAdjustRadios() {
    dropFrames = drop_frames_radio->IsChecked();
    if (!dropFrames) ApplyMinVideoBitrateRule();
    if (m_owner && m_owner->graphMode == 1) m_owner->CreateAutoAdjustConfigAndSend();
}

// Edits a copy of the settings, so a dialog that returns false changes nothing in the panel.
void CTabSettings::OnBnClickedAutoAdjustSettings() {
    SettingsDialogs::tAutoAdjustValues values{maxBufferSize, dropFrames, minVideoBitrate, preserve};
    std::vector<std::u16string> items;
    std::u16string rate;
    // Offers the bit rates of the first enabled row, the row ApplyMinVideoBitrateRule also goes
    // by. The second bound is needed because bitrateRows can hold fewer than kRows entries until
    // UpdateMBRData fills it.
    for (int i = 0; i < kRows && i < int(bitrateRows.size()); ++i) {
        if (!bitrateRows[i].enabled) continue;
        for (int k = 0; k < rowBitrates[i]->GetItemCount(); ++k) items.push_back(rowBitrates[i]->GetItemText(k));
        rate = bitrateRows[i].bitrate;
        break;
    }
    if (!SettingsDialogs::RunAutoAdjustSettings(values, items, rate)) return;
    maxBufferSize = values.maxBufferSize;
    // In drop-frames mode only the buffer size is taken over; the minimum bit rate and preserve
    // keep their values for a later change of mode.
    if (!dropFrames) {
        minVideoBitrate = values.minVideoBitrate;
        preserve = values.preserve;
    }
    if (m_owner && m_owner->graphMode == 1) m_owner->CreateAutoAdjustConfigAndSend();
}
