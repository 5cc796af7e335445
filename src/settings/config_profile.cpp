// Reading the expert configuration file.
#include "settings/config_profile.h"

#include <memory>
#include <set>

#include "base/files/file_system.h"
#include "base/text/xml.h"

namespace {

using kaze::XML::Element;
using WString = CConfigProfile::WString;

// Entries must be lower case: Read lowers each prefix from the file before comparing it with
// these, so an upper-case entry would never be recognised as a duplicate.
constexpr const wchar_t* kBuiltInPrefixes[] = {L"flv", L"mp4", L"raw"};

// Booleans of this file count only for the exact lower-case text.
bool exactly_true(const WString& text) { return text == L"true"; }

}  // namespace

// Read calls this first, so a reused object carries nothing over from the file it read before.
void CConfigProfile::Default() {
    m_loaded = false;
    m_fillerConfigured = false;
    m_fillerDuration.clear();
    m_mbrConfigured = false;
    m_maxStreamsConfigured = false;
    m_maxStreams.clear();
    m_streamSyncConfigured = false;
    m_streamSyncEnabled = false;
    m_referenceTimeConfigured = false;
    m_referenceMonth.clear();
    m_referenceYear.clear();
    m_rtmpConfigured = false;
    m_bufferControlConfigured = false;
    m_bufferControlEnabled = false;
    m_maxRtmpBufferSize.clear();
    m_maxRtmpBufferLength.clear();
    m_connectionTimeoutConfigured = false;
    m_connectionTimeout.clear();
    m_dvSyncEnabled = false;
    m_dvSyncLowerThreshold.assign(L"-700");
    m_dvSyncUpperThreshold.assign(L"-100");
    // Emptied before the built-ins are appended; otherwise every further Read would add flv, mp4
    // and raw again.
    m_allowedPrefixes.clear();
    for (const wchar_t* prefix : kBuiltInPrefixes) m_allowedPrefixes.emplace_back(prefix);
    m_fillerInSeconds = false;
}

// S_OK does not mean that a configuration was found: a file that cannot be opened or has another
// root element also gives S_OK, with m_loaded still false. E_FAIL is kept for an empty path and
// for an invalid document with the right root.
HRESULT CConfigProfile::Read(const WString& path) {
    Default();
    if (path.empty()) return E_FAIL;
    std::unique_ptr<ITWFileReadOnly> file(PlatformFileManager::FileOpenReadOnly(path));
    if (!file) return S_OK;  // no expert configuration: the defaults hold
    kaze::XML::Document document;
    document.Parse(file.get());
    const Element& root = document.element();
    // The root name is tested before validity, so a file of some other kind counts as no
    // configuration even when it is malformed. No value is taken before both tests, so each early
    // return leaves the defaults in place.
    if (root.name() != L"halvane_config") return S_OK;
    if (document.is_invalid()) return E_FAIL;

    // Here and below, the configured flag records that the element is present, whatever it
    // contains; values are stored as text, without any range or number check.
    if (const Element* filler = root.sub_element(L"filler")) {
        m_fillerConfigured = true;
        m_fillerDuration = filler->element_value(L"duration");
    }
    if (const Element* mbr = root.sub_element(L"mbrconfig")) {
        m_mbrConfigured = true;
        m_maxStreamsConfigured = mbr->sub_element(L"maxstreams") != nullptr;
        m_maxStreams = mbr->element_value(L"maxstreams");
        if (const Element* sync = mbr->sub_element(L"streamsynchronization")) {
            m_streamSyncConfigured = true;
            // Configured and enabled are separate answers: "True" or "1" leaves the feature
            // configured but switched off.
            m_streamSyncEnabled = exactly_true(sync->element_value(L"enable"));
            if (const Element* reference = sync->sub_element(L"referencetime")) {
                // A reference time that is given is meant to be used.
                m_referenceTimeConfigured = true;
                m_referenceMonth = reference->element_value(L"month");
                m_referenceYear = reference->element_value(L"year");
            }
        }
    }
    if (const Element* rtmp = root.sub_element(L"rtmpconfig")) {
        m_rtmpConfigured = true;
        if (const Element* buffer = rtmp->sub_element(L"rtmpbuffercontrol")) {
            m_bufferControlConfigured = true;
            m_bufferControlEnabled = exactly_true(buffer->element_value(L"enable"));
            m_maxRtmpBufferSize = buffer->element_value(L"maxrtmpbuffersize");
            m_maxRtmpBufferLength = buffer->element_value(L"maxrtmpbufferlength");
        }
        if (const Element* timeout = rtmp->sub_element(L"rtmpconnectiontimeout")) {
            m_connectionTimeoutConfigured = true;
            m_connectionTimeout = timeout->element_value(L"value");
        }
    }
    if (const Element* dv = root.sub_element(L"dvsyncfeature")) {
        m_dvSyncEnabled = exactly_true(dv->element_value(L"enable"));
        if (const Element* thresholds = dv->sub_element(L"thresholds")) {
            // Both thresholds are replaced together, so -700 and -100 stay only when the
            // thresholds element is absent. They are read even if the feature is not enabled.
            m_dvSyncLowerThreshold = thresholds->element_value(L"lower");
            m_dvSyncUpperThreshold = thresholds->element_value(L"upper");
        }
    }
    if (const Element* prefixes = root.sub_element(L"allowedprefixes")) {
        // Seeded with the built-ins, which Default has already put in the list, so that a file
        // naming them again adds nothing.
        std::set<std::wstring> known(std::begin(kBuiltInPrefixes), std::end(kBuiltInPrefixes));
        for (const Element* child : prefixes->elements()) {
            if (!child->name().EqualNoCase(WString(L"prefix"))) continue;
            WString prefix = child->value();
            prefix.MakeLower();
            // The insert succeeds only for a prefix not seen before. With MP4, F4V and f4v in the
            // file, mp4 is already known, f4v is added once, and the list ends as flv, mp4, raw,
            // f4v.
            if (known.insert(prefix).second) m_allowedPrefixes.push_back(prefix);
        }
    }
    // Set last, so it is true only after the whole document has been read.
    m_loaded = true;
    return S_OK;
}
