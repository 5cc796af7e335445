// Writing the session profile record as a profile XML document, to an open file or in place of the
// profile file.
#include "base/files/file_system.h"
#include "base/text/url_mask.h"
#include "base/text/xml.h"
#include "settings/startup_profile.h"

namespace {

using kaze::XML::Element;
using WString = CStartupProfile::WString;

// Cuts at the last slash: "/a/b.xml" gives "/a", and "/b.xml" gives "/" rather than an empty text.
// A path without a slash gives an empty text, which tells Write() that there is no folder to make.
std::wstring parent_folder(const std::wstring& path) {
    const size_t slash = path.rfind(L'/');
    if (slash == std::wstring::npos) return {};
    return slash == 0 ? std::wstring(L"/") : path.substr(0, slash);
}

}  // namespace

// Builds the whole document in memory and changes no member; WriteTree() then hands it to a
// Document. element() gives back the new child, so nested blocks are filled through the pointer it
// returns. An optional block whose flag is off is left out altogether, while preset, capture,
// encode, the two intervals, output and metadata are written even when nothing is in them.
Element CStartupProfile::BuildTree(bool masked) const {
    const auto bool_text = [](bool flag) { return std::wstring(isTrue(flag)); };
    // Used for the stream name, which may carry a query of its own; the two server URLs go through
    // URL::masked instead. Without masking the text passes unchanged.
    const auto secret = [masked](const std::wstring& text) { return masked ? URL::mask_secrets(text) : text; };
    WString text;

    Element root(L"halvane_profile", L"");
    Element* preset = root.element(L"preset", L"");
    preset->element(L"name", m_presetName);
    preset->element(L"description", m_presetDescription);

    Element* capture = root.element(L"capture", L"");
    if (m_videoEnabled) {
        Element* video = capture->element(L"video", L"");
        video->element(L"device", m_videoDevice);
        video->element(L"frame_rate", m_videoFrameRate);
        Element* size = video->element(L"size", L"");
        size->element(L"width", m_videoWidth);
        size->element(L"height", m_videoHeight);
    }
    if (m_audioEnabled) {
        Element* audio = capture->element(L"audio", L"");
        audio->element(L"device", m_audioDevice);
        audio->element(L"sample_rate", m_audioSampleRate);
        // 3 is written as "PS", 1 and 2 as digits. For 4, the value Default() sets, no channels
        // element is written at all.
        if (m_audioChannels >= 1 && m_audioChannels <= 3)
            audio->element(L"channels", m_audioChannels == 3 ? L"PS" : m_audioChannels == 2 ? L"2" : L"1");
        audio->element(L"input_volume", m_audioInputVolume);
    }
    if (m_timecodeEnabled) {
        Element* timecode = capture->element(L"timecode", L"");
        timecode->element(L"frame_rate", m_timecodeFrameRate);
        timecode->element(L"systemtimecode", bool_text(m_systemTimecode));
        Element* device = timecode->element(L"devicetimecode", L"");
        device->element(L"enable", bool_text(m_deviceTimecodeEnabled));
        device->element(L"vertical_line_no", m_verticalLineNo);
        device->element(L"burn", bool_text(m_burnTimecode));
        text.clear();
        m_timecodePosition.getTimecodeRow(text);
        device->element(L"row", text);
        // Cleared again because both getters share one buffer: a getter that sets nothing then
        // gives an empty element, not the row's text a second time under the column.
        text.clear();
        m_timecodePosition.getTimecodeColumn(text);
        device->element(L"column", text);
    }

    // The process block is made only when at least one of its three settings is on.
    // preserve_aspect and deinterlace have no value; their presence alone says that they are on.
    if (m_cropEnabled || m_preserveAspect || m_deinterlace) {
        Element* video = root.element(L"process", L"")->element(L"video", L"");
        if (m_cropEnabled) {
            Element* crop = video->element(L"crop", L"");
            crop->element(L"left", m_cropLeft);
            crop->element(L"top", m_cropTop);
            crop->element(L"right", m_cropRight);
            crop->element(L"bottom", m_cropBottom);
        }
        if (m_preserveAspect) video->element(L"preserve_aspect", L"");
        if (m_deinterlace) video->element(L"deinterlace", L"");
    }

    Element* encode = root.element(L"encode", L"");
    if (m_videoEnabled) {
        Element* video = encode->element(L"video", L"");
        video->element(L"format", m_videoFormat == 1 ? L"VP6" : L"H.264");
        std::wstring rates, sizes;
        // Each entry ends in a semicolon, the last one too: the rates 500 and 300 give "500;300;",
        // and a size of 320 by 240 gives "320x240;". An empty list gives an empty element.
        for (const WString& rate : m_videoDatarates) rates += rate + L";";
        for (const tStrSize& size : m_outputSizes) sizes += size.m_width + L"x" + size.m_height + L";";
        video->element(L"datarate", rates);
        video->element(L"outputsize", sizes);
        Element* advanced = video->element(L"advanced", L"");
        // A getter without a text (a setter that failed) writes an empty element.
        auto add = [&](const wchar_t* name, auto getter) {
            WString value;
            getter(value);
            advanced->element(name, value);
        };
        // Just one of the two encoder records is written, so what the other one holds does not
        // reach the file.
        if (m_videoFormat != 2) {
            add(L"keyframe_frequency", [&](WString& v) { m_vp6Settings.getKeyframeFrequency(v); });
            add(L"quality", [&](WString& v) { m_vp6Settings.getQuality(v); });
            add(L"noise_reduction", [&](WString& v) { m_vp6Settings.getNoiseReduction(v); });
            add(L"datarate_window", [&](WString& v) { m_vp6Settings.getDatarateWindow(v); });
            add(L"cpu_usage", [&](WString& v) { m_vp6Settings.getCPUUsage(v); });
        } else {
            add(L"profile", [&](WString& v) { m_h264Settings.getProfile(v); });
            add(L"level", [&](WString& v) { m_h264Settings.getLevel(v); });
            add(L"keyframe_frequency", [&](WString& v) { m_h264Settings.getKeyframeFrequency(v); });
        }
        Element* autoadjust = video->element(L"autoadjust", L"");
        autoadjust->element(L"enable", bool_text(m_autoAdjustEnabled));
        autoadjust->element(L"maxbuffersize", m_autoAdjustMaxBufferSize);
        autoadjust->element(L"dropframes", L"")->element(L"enable", bool_text(m_dropFramesEnabled));
        Element* degrade = autoadjust->element(L"degradequality", L"");
        degrade->element(L"enable", bool_text(m_degradeQualityEnabled));
        degrade->element(L"minvideobitrate", m_minVideoBitrate);
        degrade->element(L"preservepfq", bool_text(m_preservePFQ));
    }
    if (m_audioEnabled) {
        Element* audio = encode->element(L"audio", L"");
        const wchar_t* formats[] = {L"MP3", L"NellyMoser", L"AAC", L"HE-AAC"};
        // The array is indexed by the format less one, so 3 gives "AAC". The range test keeps 5,
        // none of these, from reading past the end; the format element is then left out.
        if (m_audioFormat >= 1 && m_audioFormat <= 4) audio->element(L"format", formats[m_audioFormat - 1]);
        audio->element(L"datarate", m_audioDatarate);
    }

    // Unlike the optional blocks, the two interval blocks are written even when switched off.
    // Their values are then empty texts, whatever the members still hold, so the emptiness is what
    // shows that the feature is off.
    Element* restart = root.element(L"restartinterval", L"");
    restart->element(L"days", m_restartEnabled ? m_restartDays : WString());
    restart->element(L"hours", m_restartEnabled ? m_restartHours : WString());
    restart->element(L"minutes", m_restartEnabled ? m_restartMinutes : WString());
    Element* reconnect = root.element(L"reconnectinterval", L"");
    reconnect->element(L"attempts", m_reconnectEnabled ? m_reconnectAttempts : WString());
    reconnect->element(L"interval", m_reconnectEnabled ? m_reconnectInterval : WString());

    Element* output = root.element(L"output", L"");
    if (m_streamEnabled) {
        Element* rtmp = output->element(L"rtmp", L"");
        rtmp->element(L"url", masked ? URL::masked(m_serverUrl) : std::wstring(m_serverUrl));
        rtmp->element(L"backup_url", masked ? URL::masked(m_backupServerUrl) : std::wstring(m_backupServerUrl));
        rtmp->element(L"stream", secret(m_streamName));
    }
    if (m_fileEnabled) {
        Element* file = output->element(L"file", L"");
        Element* bySize = file->element(L"limitbysize", L"");
        bySize->element(L"enable", bool_text(m_limitBySize));
        bySize->element(L"size", m_limitSize);
        Element* byDuration = file->element(L"limitbyduration", L"");
        byDuration->element(L"enable", bool_text(m_limitByDuration));
        byDuration->element(L"hours", m_limitHours);
        byDuration->element(L"minutes", m_limitMinutes);
        file->element(L"path", m_filePath);
    }

    Element* metadata = root.element(L"metadata", L"");
    // The key is stored as the text of a child element and not as a tag name, so a key that would
    // be no valid XML name, such as one with a blank, can still be saved.
    for (const auto& [key, value] : m_metadata) {
        Element* entry = metadata->element(L"entry", L"");
        entry->element(L"key", key);
        entry->element(L"value", value);
    }

    // The outer and inner tests keep empty preview and video elements out of the document. Audio
    // preview has no value to store, so its empty element is the whole setting.
    if (m_inputZoomEnabled || m_outputZoomEnabled || m_audioPreviewEnabled) {
        Element* preview = root.element(L"preview", L"");
        if (m_inputZoomEnabled || m_outputZoomEnabled) {
            Element* video = preview->element(L"video", L"");
            if (m_inputZoomEnabled) video->element(L"input", L"")->element(L"zoom", m_inputZoom);
            if (m_outputZoomEnabled) video->element(L"output", L"")->element(L"zoom", m_outputZoom);
        }
        if (m_audioPreviewEnabled) preview->element(L"audio", L"");
    }

    if (m_logEnabled) {
        Element* log = root.element(L"log", L"");
        // Only two levels reach the file: 0 stays "0", and any other number becomes "100", so a
        // level of 50 is saved as 100.
        log->element(L"level", m_logLevel.GetInteger() == 0 ? L"0" : L"100");
        if (!m_logDirectory.empty()) log->element(L"directory", m_logDirectory);
    }
    return root;
}

// The one way from the record to a file, shared by the public writers, which differ in the file
// they pass and in masking. A null file means there is nothing to write and counts as success; a
// document that cannot be written gives E_FAIL.
HRESULT CStartupProfile::WriteTree(ITWFileReadWrite* file, bool masked) const {
    if (!file) return S_OK;
    kaze::XML::Document document;
    document.element(BuildTree(masked));
    return document.Write(file) ? S_OK : E_FAIL;
}

// Writes the URLs and the stream name exactly as held, so pass only a file that may keep
// credentials.
HRESULT CStartupProfile::Write(ITWFileReadWrite* file) { return WriteTree(file, false); }

HRESULT CStartupProfile::WriteMasked(ITWFileReadWrite* file) { return WriteTree(file, true); }

// Needs the path that Initialize() stores; with an empty one it fails before touching the disk.
// The callback reports a failed WriteTree() to FileSave as false.
HRESULT CStartupProfile::Write() {
    if (m_profilePath.empty()) return E_FAIL;
    const std::wstring folder = parent_folder(m_profilePath);
    // The folder has to stand before a file can be saved in it. The result is not looked at here:
    // the outcome of FileSave alone decides what the caller gets.
    if (!folder.empty()) PlatformFileManager::DirEnsure(folder);
    // The user's file, which may be a link to one kept elsewhere, or shared, or protected.
    const bool saved = PlatformFileManager::FileSave(
        m_profilePath, eSaveUserFile, [this](ITWFileReadWrite& file) { return SUCCEEDED(WriteTree(&file, false)); });
    return saved ? S_OK : E_FAIL;
}
