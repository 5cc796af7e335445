// Graph-building helpers: capture source creation, pin-to-pin connection, chain removal and capture formats.
#include "capture/dshow_utils.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "base/text/text_conversion.h"
#include "capture/video_source_filter.h"
#include "graph/check.h"
#include "graph/com_ptr.h"
#include "graph/graph_manager.h"
#include "graph/media_type.h"
#include "graph/own_ids.h"
#include "graph/pin_walk.h"
#include "graph/published_ids.h"
#include "graph/result_codes.h"
#include "platform/capture_devices/synthetic_devices.h"

namespace TWCore::DShowUtils {

using kaze::com_ptr;
using kaze::graph_detail::for_each_pin;
using kaze::graph_detail::has_direction;
using kaze::graph_detail::peer_of;

namespace {

// Builds and takes apart capture graphs and settles the formats of capture pins. FilterInstance
// makes a source, the Connect functions join it to a destination, and the Remove functions follow
// output pins to their peers and take the filters out from the far end. SetVideoFormat and
// SetAudioCaptureFormat share one course: find the pin's IAMStreamConfig, set a format, read it
// back, and succeed only if the pin now reports what was asked for. No state is kept between
// calls.
int BitCountOf(REFGUID subtype) {
    if (subtype == MEDIASUBTYPE_YV12 || subtype == MEDIASUBTYPE_I420) return 12;
    if (subtype == MEDIASUBTYPE_YUY2 || subtype == MEDIASUBTYPE_UYVY) return 16;
    if (subtype == MEDIASUBTYPE_RGB24) return 24;
    if (subtype == MEDIASUBTYPE_RGB32) return 32;
    return 0;
}

// The capture pin's interface: first through the builder on the capture category, then on any
// output pin that offers sound.
HRESULT FindAudioPinInterface(ICaptureGraphBuilder2* builder, IBaseFilter* capture, REFIID iid, void** out) {
    // A success code with a null pointer counts as a miss too, and leads on to the pin walk.
    if (SUCCEEDED(builder->FindInterface(&PIN_CATEGORY_CAPTURE, &MEDIATYPE_Audio, capture, iid, out)) && *out)
        return S_OK;
    *out = nullptr;
    return GetOutpinInterface(capture, out, MEDIATYPE_Audio, iid);
}

// Room for any caps record a pin may write, whatever size it reports.
std::vector<BYTE> CapsBuffer(int reported) {
    size_t n = std::max(sizeof(VIDEO_STREAM_CONFIG_CAPS), sizeof(AUDIO_STREAM_CONFIG_CAPS));
    if (reported > 0) n = std::max(n, static_cast<size_t>(reported));
    return std::vector<BYTE>(n, 0);
}

}  // namespace

std::string NarrowDeviceName(const std::wstring& name) {
    std::string out;
    if (PlatformStringConversion::PlatformUTF32ToUTF8(name, out)) return out;
    // Not representable as UTF-8: keep each character's low byte, as names widened byte by byte were.
    out.clear();
    for (wchar_t c : name) out.push_back(static_cast<char>(static_cast<unsigned int>(c) & 0xFF));
    return out;
}

std::wstring WidenDeviceName(const std::string& name) {
    return PlatformStringConversion::PlatformUTF8ToUTF32(name);
}

HRESULT FilterInstance(REFGUID category, const std::wstring& name, IBaseFilter*& filter) {
    eSourceType type;
    if (category == CLSID_VideoInputDeviceCategory) type = eSourceVideo;
    else if (category == CLSID_AudioInputDeviceCategory) type = eSourceAudio;
    else return E_FAIL;
    auto* source = new CVideoSourceFilter(type);  // created with the caller's reference
    // Handed out before the steps that can fail: after an error below, the caller still holds the
    // filter and has to release it. Only an unknown category leaves `filter` untouched.
    filter = source;
    com_ptr<ISourceConfig> config;
    if (FAILED(source->QueryInterface(IID_ISourceConfig, reinterpret_cast<void**>(config.out()))) || !config)
        return E_FAIL;
    return config->SetSourceName(NarrowDeviceName(name));
}

HRESULT ConnectDirect(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* dest) {
    KAZE_CHECK_TEXT(graph, "pGraphBuilder");
    KAZE_CHECK_TEXT(source, "pFilterSource");
    KAZE_CHECK_TEXT(dest, "pFilterDest");
    if (!graph || !source || !dest) return E_POINTER;
    // Tries every free output with every free input until one pair connects. A callback returning
    // true asks for the next pin and false ends the walk, so `!connected` stops both loops at the
    // first success.
    bool connected = false;
    const bool listed = for_each_pin(source, [&](IPin* out) {
        // Connected pins are passed over, so a second call for the same two filters goes on to the
        // next free pair.
        if (peer_of(out) || !has_direction(out, PINDIR_OUTPUT)) return true;
        for_each_pin(dest, [&](IPin* in) {
            if (peer_of(in) || !has_direction(in, PINDIR_INPUT)) return true;
            // The null media type leaves the choice of format to the two pins.
            connected = SUCCEEDED(graph->ConnectDirect(out, in, nullptr));
            return !connected;
        });
        return !connected;
    });
    return listed && connected ? S_OK : E_FAIL;
}

HRESULT ConnectDirect(IGraphBuilder* graph, IPin* pin, IBaseFilter* dest) {
    KAZE_CHECK_TEXT(graph, "pGraphBuilder");
    KAZE_CHECK_TEXT(pin, "pPinSource");
    KAZE_CHECK_TEXT(dest, "pFilterDest");
    if (!graph || !pin || !dest) return E_POINTER;
    KAZE_CHECK_TEXT(!peer_of(pin), "pPinConnected == 0");
    KAZE_CHECK_TEXT(has_direction(pin, PINDIR_OUTPUT), "direction == PINDIR_OUTPUT");
    bool connected = false;
    // The output is given, so only the inputs are searched, and the first one that accepts it
    // wins.
    for_each_pin(dest, [&](IPin* in) {
        if (peer_of(in) || !has_direction(in, PINDIR_INPUT)) return true;
        connected = SUCCEEDED(graph->ConnectDirect(pin, in, nullptr));
        return !connected;
    });
    return connected ? S_OK : E_FAIL;
}

HRESULT ConnectWithCategory(ICaptureGraphBuilder2* builder, IBaseFilter* source, IBaseFilter* dest,
                            const GUID* category, bool fallBack) {
    KAZE_CHECK_TEXT(builder, "pCaptureGraphBuilder");
    if (!builder) return E_POINTER;
    com_ptr<IGraphBuilder> graph;
    // Fetched before rendering, since the fallback needs the graph itself; a builder that cannot
    // give one fails here and nothing is tried.
    if (HRESULT hr = builder->GetFiltergraph(graph.out()); FAILED(hr)) return hr;
    const HRESULT hr = builder->RenderStream(category, nullptr, source, nullptr, dest);
    // The fallback ignores the category and puts no filters in between; its result replaces that
    // of RenderStream.
    if (FAILED(hr) && fallBack) return ConnectDirect(graph, source, dest);
    return hr;
}

HRESULT RemoveFiltersDownstream(IGraphBuilder* graph, IBaseFilter* filter) {
    KAZE_CHECK_TEXT(graph, "pGraphBuilder");
    KAZE_CHECK_TEXT(filter, "pFilter");
    if (!graph || !filter) return E_POINTER;
    com_ptr<IBaseFilter> keep(filter);  // the graph may hold the last reference
    // What lies behind goes first, while this filter's connections still lead there. For a chain
    // A, B, C, a call on A removes C, then B, then A.
    const HRESULT further = RemoveFiltersFurtherDownstream(graph, filter);
    const HRESULT removed = graph->RemoveFilter(filter);
    // A failure to remove this filter outranks one further down. Anything but S_OK is passed on,
    // other success codes included.
    return removed != S_OK ? removed : further;
}

HRESULT RemoveFiltersFurtherDownstream(IGraphBuilder* graph, IBaseFilter* filter) {
    KAZE_CHECK_TEXT(graph, "pGraphBuilder");
    KAZE_CHECK_TEXT(filter, "pFilter");
    if (!graph || !filter) return E_POINTER;
    // Collected first: removing a branch changes the pins' connections under the enumerator.
    std::vector<com_ptr<IPin>> outputs;
    if (!for_each_pin(filter, [&](IPin* pin) {
            if (has_direction(pin, PINDIR_OUTPUT)) outputs.emplace_back(pin);
            return true;
        }))
        return E_FAIL;
    HRESULT result = S_OK;
    for (const com_ptr<IPin>& out : outputs) {
        com_ptr<IPin> peer = peer_of(out);
        if (!peer) continue;  // a branch already removed through another connection
        com_ptr<IBaseFilter> next = kaze::graph_detail::filter_of(peer);
        if (!next) continue;
        // One branch's failure does not keep the others from being removed; the last result that
        // was not S_OK is returned.
        if (HRESULT hr = RemoveFiltersDownstream(graph, next); hr != S_OK) result = hr;
    }
    return result;
}

// Clears everything behind the source but leaves the source itself in the graph, unlike
// RemoveFiltersDownstream.
HRESULT RemoveFiltersDownstreamFromSources(IGraphBuilder* graph, IBaseFilter* source) {
    if (!source) return E_FAIL;
    return RemoveFiltersFurtherDownstream(graph, source);
}

// Goes by the types a pin offers, whether or not it is connected: the first output pin that lists
// `majorType` and has the interface wins. The reference in `out` belongs to the caller, and `out`
// must not be null.
HRESULT GetOutpinInterface(IBaseFilter* filter, void** out, REFGUID majorType, REFIID iid) {
    if (!filter || !out) return E_FAIL;
    *out = nullptr;
    bool found = false;
    const bool listed = for_each_pin(filter, [&](IPin* pin) {
        if (!has_direction(pin, PINDIR_OUTPUT)) return true;
        com_ptr<IEnumMediaTypes> types;
        if (FAILED(pin->EnumMediaTypes(types.out())) || !types) return true;
        for (;;) {
            AM_MEDIA_TYPE* mt = nullptr;
            ULONG fetched = 0;
            // The enumerator reports its end as S_FALSE, which is a success code, so the test is
            // for S_OK itself.
            if (types->Next(1, &mt, &fetched) != S_OK || !mt) break;
            // Compared before the type is freed on the next line; only the answer is used
            // afterwards.
            const bool major = mt->majortype == majorType;
            kaze::ds_delete(mt);
            if (major && SUCCEEDED(pin->QueryInterface(iid, out)) && *out) {
                found = true;
                return false;
            }
        }
        return true;
    });
    return listed && found ? S_OK : E_FAIL;
}

HRESULT SetVideoFormat(ICaptureGraphBuilder2* builder, IBaseFilter* capture, REFGUID subtype, int width, int height,
                       double fps) {
    KAZE_CHECK_TEXT(capture, "pFilterCapture");
    KAZE_CHECK_TEXT(builder, "pCaptureGraphBuilder");
    if (!capture || !builder) return E_POINTER;
    // A rate without a frame period of at least 100 ns (zero, negative, endless) is refused before
    // the pin is touched.
    const double period = 10'000'000.0 / fps;
    // At 25 fps the period is 400000 units of 100 ns; at 20,000,000 fps it would be 0.5 and is
    // refused. The negated comparisons also catch a NaN, which fails every comparison, and the
    // upper limit keeps the later cast within 64 bits.
    if (!(fps > 0.0) || !std::isfinite(fps) || !(period >= 1.0) || period >= 9.0e18) return E_INVALIDARG;

    com_ptr<IAMStreamConfig> config;
    if (FAILED(builder->FindInterface(nullptr, nullptr, capture, IID_IAMStreamConfig,
                                      reinterpret_cast<void**>(config.out()))) ||
        !config)
        return E_FAIL;
    ScopedMediaType kept;
    // The present format is kept so it can be put back if the pin settles on something else.
    if (FAILED(config->GetFormat(&kept.p)) || !kept.p) return E_FAIL;

    // A subtype BitCountOf does not know gives 0 bits and so an image size of 0. YV12 at 640 by
    // 480 has 12 bits a pixel, which makes 460800 bytes.
    const int bits = BitCountOf(subtype);
    // 32-bit arithmetic as the format record has it, without signed overflow.
    const auto imageSize = static_cast<int32_t>(static_cast<uint32_t>(
        static_cast<int64_t>(width) * height * bits / 8));
    kaze::DS::MediaType type(MEDIATYPE_Video, subtype, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), true);
    type.bFixedSizeSamples = TRUE;
    type.bTemporalCompression = FALSE;
    type.lSampleSize = static_cast<ULONG>(imageSize);
    auto* vih = reinterpret_cast<VIDEOINFOHEADER*>(type.pbFormat);
    vih->AvgTimePerFrame = static_cast<REFERENCE_TIME>(period);
    vih->bmiHeader.biSize = 40;
    vih->bmiHeader.biWidth = width;
    vih->bmiHeader.biHeight = height;
    vih->bmiHeader.biPlanes = 1;
    vih->bmiHeader.biCompression = subtype.Data1;
    vih->bmiHeader.biBitCount = static_cast<WORD>(bits);
    vih->bmiHeader.biSizeImage = static_cast<DWORD>(imageSize);

    if (HRESULT hr = config->SetFormat(&type); FAILED(hr)) return hr;

    ScopedMediaType back;
    bool accepted = false;
    // A successful SetFormat is not yet proof: the pin is asked for the format it now holds, and
    // type and subtype have to match.
    if (SUCCEEDED(config->GetFormat(&back.p)) && back.p && back.p->majortype == MEDIATYPE_Video &&
        back.p->subtype == subtype) {
        // The frame rate is not compared: devices round it.
        const bool hasBlock = back.p->pbFormat && back.p->cbFormat;
        const BITMAPINFOHEADER* bih = hasBlock ? kaze::ds_bitmapinfoheader(*back.p) : nullptr;
        // Without a format block the type and subtype decide alone. Heights are compared with
        // their sign, so a picture reported as -480 does not match 480.
        accepted = !hasBlock || (bih && bih->biWidth == width && bih->biHeight == height);
    }
    if (accepted) return S_OK;
    // Puts the old format back; whether that works is not looked at, since the caller gets E_FAIL
    // either way.
    config->SetFormat(kept.p);
    return E_FAIL;
}

HRESULT SetAudioCaptureFormat(ICaptureGraphBuilder2* builder, IBaseFilter* capture, unsigned int channels,
                              unsigned int rate, unsigned int bits) {
    KAZE_CHECK_TEXT(builder, "pCaptureGraphBuilder");
    KAZE_CHECK_TEXT(capture, "pFilter");
    if (!builder || !capture) return E_POINTER;

    com_ptr<IAMBufferNegotiation> negotiation;
    if (FAILED(FindAudioPinInterface(builder, capture, IID_IAMBufferNegotiation,
                                     reinterpret_cast<void**>(negotiation.out()))))
        return E_FAIL;
    // 500 ms of sound; a request that does not fit the record's signed size is refused, not wrapped.
    const double estimate = static_cast<double>(channels) * rate * bits * 500.0 / 8000.0;
    // Estimated in floating point first, because the integer product below could wrap around for
    // huge arguments and then pass as a small size.
    if (estimate > static_cast<double>(std::numeric_limits<LONG>::max())) return E_INVALIDARG;
    // 8000 is 8 bits a byte times 1000 ms a second. Two channels at 44100 Hz and 16 bits give
    // 88200 bytes, half of the 176400 a second takes.
    const uint64_t bufferBytes = static_cast<uint64_t>(channels) * rate * bits * 500 / 8000;
    // Only the buffer size is suggested; -1 leaves the count, alignment and prefix to the pin.
    ALLOCATOR_PROPERTIES props{-1, static_cast<LONG>(bufferBytes), -1, -1};
    if (FAILED(negotiation->SuggestAllocatorProperties(&props))) return E_FAIL;

    com_ptr<IAMStreamConfig> config;
    if (FAILED(FindAudioPinInterface(builder, capture, IID_IAMStreamConfig, reinterpret_cast<void**>(config.out()))))
        return E_FAIL;
    int count = 0, size = 0;
    if (FAILED(config->GetNumberOfCapabilities(&count, &size))) return E_FAIL;

    std::vector<BYTE> caps = CapsBuffer(size);
    bool matched = false;
    // A type from the pin's own list is preferred and the first match ends the search. If the pin
    // then refuses it, its error is returned and no hand-made type is tried.
    for (int i = 0; i < count && !matched; ++i) {
        ScopedMediaType cap;
        if (config->GetStreamCaps(i, &cap.p, caps.data()) != S_OK || !cap.p) continue;
        if (cap.p->majortype != MEDIATYPE_Audio || cap.p->subtype != MEDIASUBTYPE_PCM) continue;
        const WAVEFORMATEX* wfx = kaze::ds_waveformatex(*cap.p);
        KAZE_CHECK_TEXT(wfx, "pwfx");
        if (!wfx) continue;
        if (wfx->nSamplesPerSec != rate || wfx->nChannels != channels || wfx->wBitsPerSample != bits) continue;
        matched = true;
        if (HRESULT hr = config->SetFormat(cap.p); FAILED(hr)) return hr;
    }

    const uint32_t blockAlign = channels * bits / 8;
    // Multiplied in 64 bits before narrowing. 48000 Hz, 2 channels and 16 bits give 192000 bytes a
    // second, with 4 bytes a block.
    const uint32_t avgBytes = static_cast<uint32_t>(static_cast<uint64_t>(rate) * channels * bits / 8);
    // A format missing from the list is still offered, as a plain PCM record built by hand; the
    // pin's answer and the read-back below decide.
    if (!matched) {
        kaze::DS::MediaType type(MEDIATYPE_Audio, MEDIASUBTYPE_PCM, FORMAT_WaveFormatEx, sizeof(WAVEFORMATEX), true);
        auto* wfx = reinterpret_cast<WAVEFORMATEX*>(type.pbFormat);
        wfx->wFormatTag = 1;
        wfx->nChannels = static_cast<WORD>(channels);
        wfx->nSamplesPerSec = rate;
        wfx->nAvgBytesPerSec = avgBytes;
        wfx->nBlockAlign = static_cast<WORD>(blockAlign);
        wfx->wBitsPerSample = static_cast<WORD>(bits);
        wfx->cbSize = 0;
        type.bFixedSizeSamples = TRUE;
        type.bTemporalCompression = FALSE;
        // One sample here is a block, a value for each channel, not the whole buffer.
        type.lSampleSize = blockAlign;
        if (FAILED(config->SetFormat(&type))) return E_FAIL;
    }

    ScopedMediaType back;
    if (FAILED(config->GetFormat(&back.p)) || !back.p) return E_FAIL;
    const WAVEFORMATEX* wfx = kaze::ds_waveformatex(*back.p);
    // The byte rate is compared along with the three requested values, so a record whose rate does
    // not fit them is turned down.
    if (wfx && wfx->nSamplesPerSec == rate && wfx->nChannels == channels && wfx->wBitsPerSample == bits &&
        wfx->nAvgBytesPerSec == avgBytes)
        return S_OK;
    return E_FAIL;
}

bool isDriverDV(const std::wstring& name) {
    // Only the synthetic backend models a DV digitizer: a video device listed as "DV Video".
    const std::string wanted = NarrowDeviceName(name);
    bool dv = false;
    for (const capdev::DeviceInfo& device : capdev::SyntheticBackend().ListDevices(capdev::MediaKind::Video)) {
        if (device.name != "DV Video") continue;
        // `name` is compared with the device's inputs, case included, and not with the device's
        // own name.
        for (const std::string& input : device.inputs) dv = dv || input == wanted;
    }
    return dv;
}

HRESULT SetCrossbarPins(ICaptureGraphBuilder2* builder, IBaseFilter*, unsigned int, unsigned int) {
    KAZE_CHECK_TEXT(builder, "pCaptureGraphBuilder");
    return E_FAIL;
}

bool IsSourceMSDV(const std::wstring&) { return false; }

// Orders by the first number, then the second: (640, 360) comes before (640, 480), and that before
// (800, 200). Equal pairs give false both ways, which the standard sorts and ordered containers
// require.
bool IntPairSizeLesser(const IntPair& a, const IntPair& b) {
    return a.first < b.first || (a.first == b.first && a.second < b.second);
}

// Frees a type that GetFormat or GetStreamCaps handed out, on every way out of the scope, early
// returns and `continue` included.
ScopedMediaType::~ScopedMediaType() {
    if (p) kaze::ds_delete(p);
}

// Makes an empty graph and a builder and ties the two together, so that what the builder does
// happens in this graph. Both are fit for use only when the answer is true; after a failure
// halfway `graph` may already be set.
bool CreateProbeGraph(kaze::com_ptr<IGraphBuilder>& graph, kaze::com_ptr<ICaptureGraphBuilder2>& builder) {
    if (FAILED(BrixFlvSDK::CreateInstance_FilterGraphManager(CLSID_FilterGraph, nullptr, CLSCTX_INPROC, IID_IGraphBuilder,
                                                             reinterpret_cast<void**>(graph.out()))) ||
        !graph)
        return false;
    return SUCCEEDED(BrixFlvSDK::CreateInstance_CaptureGraphBuilder(CLSID_CaptureGraphBuilder2, nullptr, CLSCTX_INPROC,
                                                                    IID_ICaptureGraphBuilder2,
                                                                    reinterpret_cast<void**>(builder.out()))) &&
           builder && SUCCEEDED(builder->SetFiltergraph(graph));
}

int FirstCapabilityCode(IAMStreamConfig* config, size_t capsRecordSize, int (*codeOf)(const AM_MEDIA_TYPE&),
                        int unknown) {
    int count = 0, size = 0;
    if (!config || FAILED(config->GetNumberOfCapabilities(&count, &size))) return unknown;
    // A negative size from the pin would turn into a huge one as size_t, so only positive sizes
    // count, and the buffer never falls below the caller's record size.
    std::vector<BYTE> caps(std::max<size_t>(capsRecordSize, size > 0 ? size_t(size) : 0));
    for (int i = 0; i < count; ++i) {
        ScopedMediaType cap;
        if (config->GetStreamCaps(i, &cap.p, caps.data()) != S_OK || !cap.p) continue;
        // `unknown` from codeOf means go on: the first type with a known code wins, in the pin's
        // own order, and later ones are not looked at.
        if (const int code = codeOf(*cap.p); code != unknown) return code;
    }
    return unknown;
}

}  // namespace TWCore::DShowUtils
