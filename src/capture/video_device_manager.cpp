// Video device manager: lists the cameras and probes each one's format, sizes and frame rates.
#include "capture/video_device_manager.h"

#include <algorithm>
#include <cstdlib>

#include "capture/dshow_utils.h"
#include "graph/com_ptr.h"
#include "graph/graph_manager.h"
#include "graph/media_type.h"
#include "graph/own_ids.h"
#include "graph/published_ids.h"
#include "platform/capture_devices/capture_backend.h"

namespace TWCore {

using kaze::com_ptr;
using SizeList = std::vector<std::pair<int, int>>;

namespace {

// Guards the g_instance pointer and nothing inside the object it points to; the device map has its
// own locks, m_refreshLock and m_mapLock.
std::mutex g_instanceLock;
VideoDeviceManager* g_instance = nullptr;

// Looks at the subtype alone, so a caller that goes on to read the format block must check the
// format type itself.
bool IsUncompressedVideo(REFGUID sub) {
    return sub == MEDIASUBTYPE_I420 || sub == MEDIASUBTYPE_YV12 || sub == MEDIASUBTYPE_YUY2 ||
           sub == MEDIASUBTYPE_UYVY || sub == MEDIASUBTYPE_RGB24 || sub == MEDIASUBTYPE_RGB32;
}

// Last step of both the video and the sound classifier. Major type and subtype must both match, so
// a program stream subtype under another major type comes out as kFormatUnknown.
int StreamCodeOf(const AM_MEDIA_TYPE& type) {
    if (type.majortype == MEDIATYPE_Stream && type.subtype == MEDIASUBTYPE_MPEG2_PROGRAM) return kFormatMpeg2Program;
    if (type.majortype == MEDIATYPE_Stream && type.subtype == MEDIASUBTYPE_MPEG2_TRANSPORT_STRIDE)
        return kFormatMpeg2Transport;
    return kFormatUnknown;
}

// Compares width and height exactly and keeps the first copy, so the tables and the device's own
// capabilities can overlap freely.
void AddOnce(SizeList& sizes, std::pair<int, int> size) {
    if (std::find(sizes.begin(), sizes.end(), size) == sizes.end()) sizes.push_back(size);
}

// The capture pin's stream configuration.
com_ptr<IAMStreamConfig> CaptureConfig(IBaseFilter* filter, ICaptureGraphBuilder2* builder, com_ptr<IPin>* pinOut) {
    // An empty result means there is no filter, no builder, no capture pin, or a pin without
    // IAMStreamConfig. The pin is handed out once it is found, so a caller that gets a config also
    // has a pin.
    com_ptr<IPin> pin;
    com_ptr<IAMStreamConfig> config;
    if (!filter || !builder) return config;
    if (FAILED(builder->FindPin(filter, PINDIR_OUTPUT, &PIN_CATEGORY_CAPTURE, nullptr, FALSE, 0, pin.out())) || !pin)
        return config;
    if (FAILED(pin->QueryInterface(IID_IAMStreamConfig, reinterpret_cast<void**>(config.out())))) config.reset();
    if (pinOut) *pinOut = pin;
    return config;
}

}  // namespace

// The tests run from most to least specific and the first match wins: a program stream type that
// carries FORMAT_MPEG2Video gives kFormatMpeg2, not kFormatMpeg2Program.
int VideoFormatCodeOf(const AM_MEDIA_TYPE& type) {
    if (IsUncompressedVideo(type.subtype)) return kFormatUncompressed;
    if (type.formattype == FORMAT_MPEGVideo) return kFormatMpeg1;
    if (type.formattype == FORMAT_MPEG2Video) return kFormatMpeg2;
    return StreamCodeOf(type);
}

// PCM needs the wave format block as well as the subtype; PCM with another block falls through to
// StreamCodeOf and ends as kFormatUnknown.
int SoundFormatCodeOf(const AM_MEDIA_TYPE& type) {
    if (type.subtype == MEDIASUBTYPE_PCM && type.formattype == FORMAT_WaveFormatEx) return kFormatUncompressed;
    if (type.subtype == MEDIASUBTYPE_MPEG1Audio || type.subtype == MEDIASUBTYPE_MPEG1AudioPayload) return kFormatMpeg1;
    if (type.subtype == MEDIASUBTYPE_MPEG2_AUDIO) return kFormatMpeg2;
    return StreamCodeOf(type);
}

const SizeList& VideoDeviceManager::commonVideoSizes() {
    static const SizeList sizes{{80, 60},   {88, 72},   {128, 96},  {160, 80},  {160, 120}, {160, 240}, {176, 144},
                                {240, 176}, {240, 180}, {256, 192}, {320, 180}, {320, 192}, {320, 240}, {352, 240},
                                {352, 288}, {384, 288}, {480, 288}, {480, 360}, {640, 240}, {640, 288}, {640, 360},
                                {640, 480}, {648, 486}, {704, 480}, {704, 576}, {720, 240}, {720, 288}, {720, 380},
                                {720, 400}, {720, 480}, {720, 576}, {768, 576}, {1024, 768}};
    return sizes;
}

const SizeList& VideoDeviceManager::commonHDVideoSizes() {
    static const SizeList sizes{{1024, 1080}, {1280, 720}, {1280, 1080}, {1920, 1080}};
    return sizes;
}

const std::vector<double>& VideoDeviceManager::offeredFrameRates() {
    static const std::vector<double> rates{60, 59.94, 30, 29.97, 25, 24, 20, 15, 14.98, 12, 10, 8, 6, 5, 4, 1};
    return rates;
}

VideoDeviceManager::VideoDeviceManager() = default;

// The lock keeps two first callers from each creating a manager. The object stays owned here:
// callers must not delete it, nor use the pointer once DestroyInstance has run.
VideoDeviceManager* VideoDeviceManager::GetInstance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    if (!g_instance) g_instance = new VideoDeviceManager();
    return g_instance;
}

// Deleting null does nothing, so a repeated call is harmless, and clearing the pointer lets a
// later GetInstance build a new manager.
void VideoDeviceManager::DestroyInstance() {
    std::lock_guard<std::mutex> lock(g_instanceLock);
    delete g_instance;
    g_instance = nullptr;
}

// Names inputs rather than devices: an available device with two inputs gives two entries, and an
// unavailable one gives none.
std::vector<DeviceName> VideoDeviceManager::PupulateVideoDeviceList() {
    std::vector<DeviceName> names;
    for (const capdev::DeviceInfo& device : capdev::ListCaptureDevices(capdev::MediaKind::Video)) {
        if (!device.available) continue;
        for (const std::string& input : device.inputs) names.emplace_back(DShowUtils::WidenDeviceName(input));
    }
    return names;
}

void VideoDeviceManager::Initialize(const DeviceName& name) {
    // Held for the whole refresh, so probes never overlap. m_mapLock is taken inside it and just
    // for the swap, so readers do not wait while devices are probed.
    std::lock_guard<std::mutex> refresh(m_refreshLock);
    std::vector<DeviceName> names = PupulateVideoDeviceList();
    // A device the caller names is probed even if the listing missed it; an empty name adds
    // nothing.
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end()) names.push_back(name);

    com_ptr<IGraphBuilder> graph;
    com_ptr<ICaptureGraphBuilder2> builder;
    // Without a probe graph the previous map stays as it was.
    if (!DShowUtils::CreateProbeGraph(graph, builder)) return;

    // Only Initialize writes the map and refreshes do not overlap, so reading it here needs no lock.
    const DeviceMap& old = m_map;
    DeviceMap fresh;
    for (const DeviceName& device : names) {
        IBaseFilter* raw = nullptr;
        const HRESULT made = DShowUtils::FilterInstance(CLSID_VideoInputDeviceCategory, device, raw);
        com_ptr<IBaseFilter> filter;
        filter.attach(raw);
        if (FAILED(made)) {
            // Busy or gone: what the last refresh learned still describes it.
            if (const auto it = old.find(device); it != old.end()) fresh.emplace(device, it->second);
            continue;
        }
        tStructDeviceDetails details;
        // A filter the graph refuses gets no entry in the new map, even when the old one had it.
        if (FAILED(graph->AddFilter(filter, L"SOURCE"))) continue;
        details.videoFormat = PupulateVideoFormat(filter, builder);
        details.frameRates = offeredFrameRates();
        PupulateSupportedSizes(details.frameSizes, filter, builder);
        // The graph is shared by the whole loop, so the filter leaves it before the next device is
        // added as SOURCE.
        graph->RemoveFilter(filter);
        fresh[device] = std::move(details);
    }
    {
        // The reference old names m_map itself, so it must not be read as the previous map after
        // this swap.
        std::lock_guard<std::mutex> lock(m_mapLock);
        m_map.swap(fresh);
    }  // the old map is freed outside the lock
}

int VideoDeviceManager::PupulateVideoFormat(IBaseFilter* filter, ICaptureGraphBuilder2* builder) {
    return DShowUtils::FirstCapabilityCode(CaptureConfig(filter, builder, nullptr), sizeof(VIDEO_STREAM_CONFIG_CAPS),
                                           VideoFormatCodeOf, kFormatUnknown);
}

// Gathers sizes in up to three steps: the common tables, the capabilities, then the pin's media
// types if nothing was found. The list is cleared first, so a device without a readable config or
// current format ends with an empty one.
void VideoDeviceManager::PupulateSupportedSizes(SizeList& sizes, IBaseFilter* filter, ICaptureGraphBuilder2* builder) {
    sizes.clear();
    com_ptr<IPin> pin;
    com_ptr<IAMStreamConfig> config = CaptureConfig(filter, builder, &pin);
    if (!config) return;
    DShowUtils::ScopedMediaType current;
    if (FAILED(config->GetFormat(&current.p)) || !current.p) return;

    com_ptr<IUnknown> dialogs;
    // A Video for Windows capture filter is recognised by its dialog interface. It gets both
    // tables without a trial, so its list is never empty and the media type step below is not
    // reached.
    if (SUCCEEDED(filter->QueryInterface(IID_IAMVfwCaptureDialogs, reinterpret_cast<void**>(dialogs.out()))) &&
        dialogs) {
        for (const auto* table : {&commonVideoSizes(), &commonHDVideoSizes()})
            for (const auto& size : *table) AddOnce(sizes, size);
    } else {
        // Tries up to 37 sizes (33 common, 4 HD) in the device's current subtype at 15 frames a
        // second. Success codes other than S_OK do not count as acceptance.
        for (const auto* table : {&commonVideoSizes(), &commonHDVideoSizes()})
            for (const auto& [w, h] : *table)
                if (DShowUtils::SetVideoFormat(builder, filter, current.p->subtype, w, h, 15.0) == S_OK)
                    AddOnce(sizes, {w, h});
    }

    int count = 0, capsSize = 0;
    if (SUCCEEDED(config->GetNumberOfCapabilities(&count, &capsSize))) {
        // The device may report a structure larger than ours, so the buffer takes the greater
        // size; a reported 0 or negative size falls back to sizeof(VIDEO_STREAM_CONFIG_CAPS).
        std::vector<BYTE> caps(std::max<size_t>(sizeof(VIDEO_STREAM_CONFIG_CAPS), capsSize > 0 ? size_t(capsSize) : 0));
        for (int i = 0; i < count; ++i) {
            DShowUtils::ScopedMediaType cap;
            // One unreadable capability is skipped without giving up the rest; cap is released at
            // the end of each pass.
            if (config->GetStreamCaps(i, &cap.p, caps.data()) != S_OK || !cap.p) continue;
            if (cap.p->formattype != FORMAT_VideoInfo || !IsUncompressedVideo(cap.p->subtype)) continue;
            // A negative biHeight marks a top-down picture, so 640 x -480 and 640 x 480 both
            // become one entry, 640 x 480.
            if (const BITMAPINFOHEADER* bih = kaze::ds_bitmapinfoheader(*cap.p))
                AddOnce(sizes, {std::abs(bih->biWidth), std::abs(bih->biHeight)});
        }
        // The pin is set here, because CaptureConfig returns a config only after finding the pin.
        if (sizes.empty()) {
            com_ptr<IEnumMediaTypes> types;
            if (SUCCEEDED(pin->EnumMediaTypes(types.out())) && types) {
                for (;;) {
                    DShowUtils::ScopedMediaType mt;
                    ULONG fetched = 0;
                    if (types->Next(1, &mt.p, &fetched) != S_OK || !mt.p) break;
                    // The format type alone does not prove the block is there or long enough, so
                    // both are checked before the cast. Subtype is not tested, so compressed types
                    // count here too.
                    if (mt.p->formattype != FORMAT_VideoInfo || mt.p->cbFormat < sizeof(VIDEOINFOHEADER) ||
                        !mt.p->pbFormat)
                        continue;
                    const auto* vih = reinterpret_cast<const VIDEOINFOHEADER*>(mt.p->pbFormat);
                    AddOnce(sizes, {vih->bmiHeader.biWidth, vih->bmiHeader.biHeight});
                }
            }
        }
    }
    // Sorted last because AddOnce appends in the order the sizes were discovered.
    std::sort(sizes.begin(), sizes.end(), DShowUtils::IntPairSizeLesser);
}

// The pointer leads into the map, so it holds good only while the caller keeps m_mapLock; the
// getters copy what they need before letting go.
const VideoDeviceManager::tStructDeviceDetails* VideoDeviceManager::Find(const DeviceMap& map, const DeviceName& name) {
    const auto it = map.find(name);
    return it == map.end() ? nullptr : &it->second;
}

std::vector<DeviceName> VideoDeviceManager::GetAttachedVideoDeviceList() const {
    std::vector<DeviceName> names;
    std::lock_guard<std::mutex> lock(m_mapLock);
    for (const auto& entry : m_map) names.push_back(entry.first);
    return names;
}

// kFormatUnknown can mean an unknown name or a device whose format was not recognised; the caller
// cannot tell which.
int VideoDeviceManager::GetVideoDeviceFormat(const DeviceName& name) const {
    std::lock_guard<std::mutex> lock(m_mapLock);
    const tStructDeviceDetails* d = Find(m_map, name);
    return d ? d->videoFormat : kFormatUnknown;
}

std::vector<double> VideoDeviceManager::GetSupportedVideoFramerate(const DeviceName& name) const {
    std::lock_guard<std::mutex> lock(m_mapLock);
    const tStructDeviceDetails* d = Find(m_map, name);
    return d ? d->frameRates : std::vector<double>{};
}

// An empty list likewise covers both an unknown name and a device that yielded no sizes.
SizeList VideoDeviceManager::GetSupportedVideoFrameSizes(const DeviceName& name) const {
    std::lock_guard<std::mutex> lock(m_mapLock);
    const tStructDeviceDetails* d = Find(m_map, name);
    return d ? d->frameSizes : SizeList{};
}

bool VideoDeviceManager::IsAudioFromVideoDevice(const DeviceName& name) const {
    std::lock_guard<std::mutex> lock(m_mapLock);
    const tStructDeviceDetails* d = Find(m_map, name);
    return d && d->audioFromVideoDevice;
}

int VideoDeviceManager::GetAudioDeviceFormat(const DeviceName& name) const {
    std::lock_guard<std::mutex> lock(m_mapLock);
    const tStructDeviceDetails* d = Find(m_map, name);
    return d ? d->audioFormat : kFormatUnknown;
}

// Both lists are emptied before the lookup, so an unknown name leaves no rates from an earlier
// call.
void VideoDeviceManager::GetSupportedSamplerates(const DeviceName& name, std::vector<int>& mono,
                                                 std::vector<int>& stereo) const {
    mono.clear();
    stereo.clear();
    std::lock_guard<std::mutex> lock(m_mapLock);
    if (const tStructDeviceDetails* d = Find(m_map, name)) {
        mono = d->monoSampleRates;
        stereo = d->stereoSampleRates;
    }
}

}  // namespace TWCore
