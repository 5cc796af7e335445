// CmdCoreSink: the engine's events as Corvane's log lines, working values and worker requests.
#include "cli/cmd_core_sink.h"

#include <cwchar>

#include "cli/tidewell_cmd.h"

namespace {

// Picks the action by category, then by event name, and leaves at the first match; a name that
// matches nothing ends without effect. The log and graph categories return from their own blocks,
// so an unknown name there never reaches the frame rate check at the end. Nothing is kept between
// calls: log text goes on to the owner, failures and stops become posted requests, and the capture
// size and frame rate are parsed here before they are set.
bool Is(const std::wstring& text, const wchar_t* name) {
    return velkor::common::TWString<wchar_t>(text).EqualNoCase(velkor::common::TWString<wchar_t>(name));
}

}  // namespace

void CmdCoreSink::OnStatus(const std::wstring& category, const std::wstring& event, const std::wstring& text1,
                           const std::wstring& text2) {
    using Cmd = CTidewellCmd;
    if (Is(category, L"Log")) {
        if (Is(event, L"DisplayLog"))
            m_owner->LogToDisplay(text1, true);
        else if (Is(event, L"FileLog"))
            m_owner->LogToFile(text1, true);
        else if (Is(event, L"LumetrakLog"))
            m_owner->LogLumetrakDVFixInvoked();
        return;
    }
    if (Is(category, L"DShowEvent")) {
        // A stop reason is recognised only by its row here, so a new one needs a row with the
        // request to post. The names all differ, so the order of rows is free.
        static const struct {
            const wchar_t* event;
            unsigned int request;
        } kRequests[] = {
            {L"Graph.Run.Failed", Cmd::kRunFailed},
            {L"Graph.Stopped.MaxBufferReached", Cmd::kMaxBufferReached},
            {L"Graph.Stopped.WrongSampleTimestamp", Cmd::kWrongSampleTimestamp},
            {L"Graph.Stopped.H264InternalError", Cmd::kH264InternalError},
            {L"Graph.Stopped.DeviceLost", Cmd::kDeviceLost},
            {L"Graph.Stopped.Attached", Cmd::kDeviceAttached},
            {L"Graph.Stopped.InsufficientDiskSpace", Cmd::kInsufficientDiskSpace},
            {L"Graph.Stopped.NoOutput", Cmd::kNoOutput},
        };
        if (Is(event, L"Error")) {
            m_owner->LogString(L"Error: " + text1 + L" " + text2);
            return;
        }
        for (const auto& entry : kRequests) {
            if (Is(event, entry.event)) {
                m_owner->Post(entry.request);
                return;
            }
        }
        if (Is(event, L"Graph.Found.InputSize")) {
            // Both start at 0, so what the text does not supply stays 0: "1280x720" gives 1280 and
            // 720, "1280" gives 1280 and 0.
            int width = 0, height = 0;
            std::swscanf(text1.c_str(), L"%dx%d", &width, &height);
            m_owner->SetCaptureSize(width, height);
        }
        return;
    }
    if (Is(category, L"CoreEvent") && Is(event, L"Core.Update.Framerate")) {
        // The engine reports rates such as "29.97"; the fraction counts.
        m_owner->SetFrameRate(std::wcstod(text1.c_str(), nullptr));
    }
}
