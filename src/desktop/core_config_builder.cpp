// The names of files and streams: %-tags replaced by the values of the settings panel.
#include <string>

#include "desktop/framework_adapters.h"
#include "desktop/tab_settings.h"
#include "desktop/tidewell_dlg.h"

namespace {

// Every occurrence of `tag` becomes `value`; the search goes on after the inserted text, so a
// value that itself holds a tag is never expanded again.
void ReplaceAll(std::wstring& text, const std::wstring& tag, const std::wstring& value) {
    for (size_t at = text.find(tag); at != std::wstring::npos; at = text.find(tag, at + value.size()))
        text.replace(at, tag.size(), value);
}

void ReplacePair(std::wstring& text, const wchar_t* upper, const wchar_t* lower, const std::wstring& value) {
    ReplaceAll(text, upper, value);
    ReplaceAll(text, lower, value);
}

// The whole number a text starts with (0 for none), as the profile texts are read.
long long Leading(const std::wstring& text) {
    try {
        size_t used = 0;
        return std::stoll(text, &used);
    } catch (...) {
        return 0;
    }
}

}  // namespace

std::wstring CTidewellDlg::ReplaceTags(const std::wstring& input, unsigned long index,
                                      const std::vector<CTabSettings::tBitrateSizeInfo>& streams) {
    std::wstring text = input;
    const CTabSettings* panel = pTabSettings.get();
    if (!panel) return text;
    // An index past the list names no stream: its video tags stay.
    const bool haveStream = index < streams.size();
    const bool video = panel->videoOn && haveStream;
    const std::wstring videoBitrate = haveStream ? mrkutils::ConvertToWstring(streams[index].bitrate) : L"";
    const std::wstring audioBitrate = mrkutils::ConvertToWstring(panel->audioBitrate);
    if (video) {
        ReplacePair(text, L"%V", L"%v", videoBitrate);
        ReplacePair(text, L"%F", L"%f",
                    std::to_wstring(streams[index].width) + L"x" + std::to_wstring(streams[index].height));
    }
    if (panel->audioOn) {
        ReplacePair(text, L"%A", L"%a", audioBitrate);
        ReplacePair(text, L"%S", L"%s", mrkutils::ConvertToWstring(panel->sampleRate));
    }
    if (video && panel->audioOn) ReplacePair(text, L"%B", L"%b", std::to_wstring(Leading(videoBitrate) + Leading(audioBitrate)));
    else if (video) ReplacePair(text, L"%B", L"%b", videoBitrate);
    else if (panel->audioOn) ReplacePair(text, L"%B", L"%b", audioBitrate);
    ReplacePair(text, L"%I", L"%i", std::to_wstring(index + 1));
    return text;
}
