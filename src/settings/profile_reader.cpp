// Reading a session profile file into the record: root check, the element table, ";" lists.
#include <memory>

#include "base/files/file_system.h"
#include "base/text/xml.h"
#include "settings/profile_text.h"
#include "settings/startup_profile.h"

namespace {

using kaze::XML::Element;
using WString = CStartupProfile::WString;

constexpr const wchar_t* kRootName = L"halvane_profile";
// Both root names are accepted and read alike; Read stores the one it found in m_rootElementName.
constexpr const wchar_t* kOlderRootName = L"quendra_profile";

// Unknown or empty text becomes 3. ReadTree relies on 2 meaning H.264 when it picks the advanced
// settings to fill.
int video_format_code(const WString& text) {
    if (text.EqualNoCase(WString(L"VP6"))) return 1;
    if (text.EqualNoCase(WString(L"H.264"))) return 2;
    return 3;
}

// The code is the position in the list plus one, so the order of the names matters: "aac" gives 3,
// and a name not listed gives 5.
int audio_format_code(const WString& text) {
    const wchar_t* names[] = {L"MP3", L"NellyMoser", L"AAC", L"HE-AAC"};
    for (int i = 0; i < 4; ++i)
        if (text.EqualNoCase(WString(names[i]))) return i + 1;
    return 5;
}

// Unlike the format names, these are compared exactly: "ps" or an empty text gives 4.
int channels_code(const WString& text) {
    if (text == L"1") return 1;
    if (text == L"2") return 2;
    if (text == L"PS") return 3;
    return 4;
}

}  // namespace

HRESULT CStartupProfile::Read(WString& title, WString& message) {
    // Runs before any check and before ReadTree, which assigns only what the file mentions;
    // everything else keeps the value set here, also after a failed read.
    Default();
    // This failure leaves title and message untouched, so a caller cannot count on a text with
    // every E_FAIL.
    if (m_profilePath.empty()) return E_FAIL;
    std::unique_ptr<ITWFileReadOnly> file(PlatformFileManager::FileOpenReadOnly(m_profilePath));
    if (!file) {
        title.assign(L"Error opening profile");
        message.assign(L"The xml file for the profile does not exist.");
        return E_FAIL;
    }
    kaze::XML::Document document;
    document.Parse(file.get());
    const Element& root = document.element();
    // Stored before the check, so the name of a rejected root remains available after the failure.
    m_rootElementName = root.name();
    // The root is tested before the XML state: a broken file whose root name is neither of the two
    // is reported as no Halvane profile, not as invalid XML.
    if (m_rootElementName != kRootName && m_rootElementName != kOlderRootName) {
        title.assign(L"Invalid Profile");
        message.assign(L"The file selected is not a valid Halvane profile.");
        return E_FAIL;
    }
    // A profile that breaks off is refused as a whole and ReadTree never sees it, whereas the
    // presets reader keeps what it read before the break.
    if (document.is_invalid()) {
        title.assign(L"Invalid Profile");
        message.assign(L"The profile selected is not a valid XML file.");
        return E_FAIL;
    }
    ReadTree(root);
    return S_OK;
}

// Copies the sections into the record. Each one is optional, and for most of them the mere
// presence of the element switches the feature on. Values are kept as text, apart from flags and
// format or channel codes, and are not checked here.
void CStartupProfile::ReadTree(const Element& root) {
    if (const Element* preset = root.sub_element(L"preset")) {
        m_presetName = preset->element_value(L"name");
        m_presetDescription = preset->element_value(L"description");
    }

    if (const Element* capture = root.sub_element(L"capture")) {
        if (const Element* video = capture->sub_element(L"video")) {
            // Video and audio are each enabled by either of two sections, capture here or encode
            // further down, so a profile with only one of them still turns the medium on.
            m_videoEnabled = true;
            m_videoDevice = video->element_value(L"device");
            m_videoFrameRate = video->element_value(L"frame_rate");
            if (const Element* size = video->sub_element(L"size")) {
                m_videoHeight = size->element_value(L"height");
                m_videoWidth = size->element_value(L"width");
            }
        }
        if (const Element* audio = capture->sub_element(L"audio")) {
            m_audioEnabled = true;
            m_audioDevice = audio->element_value(L"device");
            m_audioSampleRate = audio->element_value(L"sample_rate");
            // A channels text other than "1", "2" or "PS" is stored as 4 rather than refused.
            m_audioChannels = channels_code(audio->element_value(L"channels"));
            m_audioInputVolume = audio->element_value(L"input_volume");
        }
        if (const Element* timecode = capture->sub_element(L"timecode")) {
            m_timecodeEnabled = true;
            m_timecodeFrameRate = timecode->element_value(L"frame_rate");
            m_systemTimecode = isTrue(timecode->element_value(L"systemtimecode"));
            if (const Element* device = timecode->sub_element(L"devicetimecode")) {
                // Here presence is not enough: the timecode element enables timecode as such, but
                // the device timecode follows the value of its enable child.
                m_deviceTimecodeEnabled = isTrue(device->element_value(L"enable"));
                m_verticalLineNo = device->element_value(L"vertical_line_no");
                m_burnTimecode = isTrue(device->element_value(L"burn"));
                m_timecodePosition.setTimecodeRow(device->element_value(L"row"));
                m_timecodePosition.setTimecodeColumn(device->element_value(L"column"));
            }
        }
    }

    if (const Element* process = root.sub_element(L"process")) {
        if (const Element* video = process->sub_element(L"video")) {
            if (const Element* crop = video->sub_element(L"crop")) {
                m_cropEnabled = true;
                m_cropLeft = crop->element_value(L"left");
                m_cropTop = crop->element_value(L"top");
                m_cropRight = crop->element_value(L"right");
                m_cropBottom = crop->element_value(L"bottom");
            }
            // These two are assigned from presence, so a process video block without the element
            // sets them to false. Without that block they keep their defaults.
            m_preserveAspect = video->sub_element(L"preserve_aspect") != nullptr;
            m_deinterlace = video->sub_element(L"deinterlace") != nullptr;
        }
    }

    if (const Element* encode = root.sub_element(L"encode")) {
        if (const Element* video = encode->sub_element(L"video")) {
            m_videoEnabled = true;
            // The format must be set before the advanced block is read below, which depends on it.
            m_videoFormat = video_format_code(video->element_value(L"format"));
            // SplitList returns a temporary that lives as long as the loop, so its entries can be
            // moved out instead of copied.
            for (WString& rate : ProfileText::SplitList(video->element_value(L"datarate")))
                m_videoDatarates.push_back(std::move(rate));
            // Rates and sizes are collected as two separate lists that may differ in length; they
            // are not paired or trimmed here as the presets reader does.
            for (const WString& text : ProfileText::SplitList(video->element_value(L"outputsize"))) {
                auto [width, height] = ProfileText::SplitSize(text);
                m_outputSizes.push_back(tStrSize{std::move(width), std::move(height)});
            }
            // Every format but H.264 goes to the VP6 settings, including an unknown one with code
            // 3; the presets reader skips the block in that case.
            if (const Element* advanced = video->sub_element(L"advanced"))
                ProfileText::ReadAdvanced(*advanced, m_videoFormat == 2, m_vp6Settings, m_h264Settings);
            // The nested dropframes and degradequality blocks are read even when enable is false,
            // so their values survive in the record while auto-adjust is off.
            if (const Element* autoadjust = video->sub_element(L"autoadjust")) {
                m_autoAdjustEnabled = isTrue(autoadjust->element_value(L"enable"));
                m_autoAdjustMaxBufferSize = autoadjust->element_value(L"maxbuffersize");
                if (const Element* drop = autoadjust->sub_element(L"dropframes"))
                    m_dropFramesEnabled = isTrue(drop->element_value(L"enable"));
                if (const Element* degrade = autoadjust->sub_element(L"degradequality")) {
                    m_degradeQualityEnabled = isTrue(degrade->element_value(L"enable"));
                    m_minVideoBitrate = degrade->element_value(L"minvideobitrate");
                    m_preservePFQ = isTrue(degrade->element_value(L"preservepfq"));
                }
            }
        }
        if (const Element* audio = encode->sub_element(L"audio")) {
            m_audioEnabled = true;
            m_audioFormat = audio_format_code(audio->element_value(L"format"));
            m_audioDatarate = audio->element_value(L"datarate");
        }
    }

    if (const Element* restart = root.sub_element(L"restartinterval")) {
        // The interval has no enable child: the element itself turns the restart on, even if its
        // values are empty. The reconnect block works the same way.
        m_restartEnabled = true;
        m_restartDays = restart->element_value(L"days");
        m_restartHours = restart->element_value(L"hours");
        m_restartMinutes = restart->element_value(L"minutes");
    }
    if (const Element* reconnect = root.sub_element(L"reconnectinterval")) {
        m_reconnectEnabled = true;
        m_reconnectAttempts = reconnect->element_value(L"attempts");
        m_reconnectInterval = reconnect->element_value(L"interval");
    }

    if (const Element* output = root.sub_element(L"output")) {
        if (const Element* rtmp = output->sub_element(L"rtmp")) {
            m_streamEnabled = true;
            m_serverUrl = rtmp->element_value(L"url");
            m_backupServerUrl = rtmp->element_value(L"backup_url");
            m_streamName = rtmp->element_value(L"stream");
        }
        if (const Element* file = output->sub_element(L"file")) {
            m_fileEnabled = true;
            if (const Element* bySize = file->sub_element(L"limitbysize")) {
                m_limitBySize = isTrue(bySize->element_value(L"enable"));
                m_limitSize = bySize->element_value(L"size");
            } else {
                // This default applies only when limitbysize is missing. An element that is
                // present but has no size child replaces the text with an empty one.
                m_limitSize.assign(L"10");
            }
            if (const Element* byDuration = file->sub_element(L"limitbyduration")) {
                m_limitByDuration = isTrue(byDuration->element_value(L"enable"));
                m_limitHours = byDuration->element_value(L"hours");
                m_limitMinutes = byDuration->element_value(L"minutes");
            } else {
                // Without the element the duration reads one hour and no minutes, while
                // m_limitByDuration keeps its default.
                m_limitHours.assign(L"1");
                m_limitMinutes.assign(L"0");
            }
            m_filePath = file->element_value(L"path");
        }
    }

    if (const Element* metadata = root.sub_element(L"metadata")) {
        // Entries are added in file order and a repeated key is kept as a further pair; children
        // with other names are skipped.
        for (const Element* entry : metadata->elements())
            if (entry->name() == L"entry")
                m_metadata.emplace_back(entry->element_value(L"key"), entry->element_value(L"value"));
    }

    if (const Element* preview = root.sub_element(L"preview")) {
        if (const Element* video = preview->sub_element(L"video")) {
            if (const Element* input = video->sub_element(L"input")) {
                m_inputZoomEnabled = true;
                m_inputZoom = input->element_value(L"zoom");
            }
            if (const Element* output = video->sub_element(L"output")) {
                m_outputZoomEnabled = true;
                m_outputZoom = output->element_value(L"zoom");
            }
        }
        // Once a preview section exists, the absence of its audio element turns the audio preview
        // off.
        m_audioPreviewEnabled = preview->sub_element(L"audio") != nullptr;
    }

    if (const Element* log = root.sub_element(L"log")) {
        m_logEnabled = true;
        m_logLevel = log->element_value(L"level");
        m_logDirectory = log->element_value(L"directory");
    }
}
