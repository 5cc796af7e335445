// The VP6 encoder filter: settings and their checks, the instance plan, start and stop of the
// instances, the per-frame transform with the key-frame rule and the dynamic bit rate, the preview
// picture, persistence and the published compression and stream-configuration faces.
#include "video_encoders/vp6_encoder_filter.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "base/system/system.h"
#include "graph/check.h"
#include "vp6/encoder/input_stage.h"

namespace brixds {

using Hold = kaze::OS::Lock;
using kaze::OS::kInfinite;
using Settings = std::lock_guard<std::mutex>;

namespace {

// Stands for "no key frame yet". It must be tested before any subtraction: a start time minus this
// value would overflow for every start of zero or more.
constexpr int64_t kNoKeyFrame = std::numeric_limits<int64_t>::min();
// transform compares the whole flags word of an instance with this value, not just this bit.
constexpr uint32_t kKeyFrameFlag = 0x10;
const wchar_t kVersion[] = L"6.2.1.0";
const wchar_t kDescription[] = L"VP62 Glint 8 Encoder";

// Strictly wider and strictly taller.
bool UDSizeGreater(const IVP62Glint8E::tSize& a, const IVP62Glint8E::tSize& b) {
    // This is only a partial order: of 640x480 and 320x480 neither is greater, because the heights
    // are equal, so the ordering below treats them as equals and keeps their order.
    return a.width > b.width && a.height > b.height;
}

bool UDBitrateGreater(const FilterVP62Glint8E::tBitrateIndex& a, const FilterVP62Glint8E::tBitrateIndex& b) {
    return a.bitrate > b.bitrate;
}

// Insertion ordering: an element moves to the front when it is greater than the first, else towards
// the front past every element it is greater than; equal elements keep their order.
template <class T, class Greater>
void order_by_insertion(std::vector<T>& v, Greater greater) {
    // Sorts in place, greatest first. With 300, 100, 200: 100 stays behind 300, then 200 is not
    // above 300 but passes 100, which gives 300, 200, 100.
    for (std::size_t i = 1; i < v.size(); ++i) {
        T item = v[i];
        std::size_t j = i;
        // The first element is tested on its own because `greater` may be a partial order. With
        // sizes 100x100, 50x300 and then 200x200, the last is greater than the first but not than
        // the second; the walk alone would stop behind 50x300, this test puts it in front.
        if (greater(item, v[0])) {
            j = 0;
        } else {
            while (j > 1 && greater(item, v[j - 1])) --j;
        }
        // `j` is never above `i`, so removing the element at `i` does not shift the place it is
        // inserted at.
        v.erase(v.begin() + std::ptrdiff_t(i));
        v.insert(v.begin() + std::ptrdiff_t(j), item);
    }
}

// The wide text into a caller's buffer of `*bytes` bytes, as GetInfo describes.
void copy_info_text(const wchar_t* text, LPWSTR out, int* bytes) {
    const std::size_t length = std::wcslen(text);
    // The size is in bytes and counts the terminator: the seven characters of the version need 16
    // bytes where wchar_t has two.
    const int needed = int((length + 1) * sizeof(wchar_t));
    // No buffer means the caller asks for the size only.
    if (!out) {
        if (bytes) *bytes = needed;
        return;
    }
    // Without a size nothing can be checked, so the caller must have room for the whole text and
    // its terminator.
    if (!bytes) {
        std::wmemcpy(out, text, length + 1);
        return;
    }
    if (*bytes >= needed) {
        std::wmemcpy(out, text, length + 1);
        *bytes = needed;
        return;
    }
    // Too small for even a two-byte terminator: the buffer is left alone and only the needed size
    // is reported.
    if (*bytes < 2) {
        *bytes = needed;
        return;
    }
    // The text is cut to whole characters and stays terminated: 9 bytes at two bytes a character
    // give 4 places, three characters and the zero. `*bytes` keeps the caller's value in this
    // case.
    const std::size_t fit = std::size_t(*bytes) / sizeof(wchar_t);
    // Where wchar_t is wider than two bytes, 2 or 3 bytes hold no character at all; without this
    // exit `fit - 1` would wrap round.
    if (fit == 0) return;
    std::wmemcpy(out, text, fit - 1);
    out[fit - 1] = 0;
}

// Finds the bitmap header inside the type's own format block, so a write through the result
// changes the type itself. An MPEG-2 block begins with a VIDEOINFOHEADER2, which is why both kinds
// share a branch. The result is null when there is no block or it is too short to hold the header.
BITMAPINFOHEADER* writable_bitmap(AM_MEDIA_TYPE& mt) {
    if (!mt.pbFormat) return nullptr;
    if ((mt.formattype == FORMAT_VideoInfo2 || mt.formattype == FORMAT_MPEG2Video) &&
        mt.cbFormat >= sizeof(VIDEOINFOHEADER2))
        return &kaze::ds_videoinfoheader2(mt)->bmiHeader;
    if (mt.cbFormat >= sizeof(VIDEOINFOHEADER)) return &kaze::ds_videoinfoheader(mt)->bmiHeader;
    return nullptr;
}

}  // namespace

HRESULT CreateInstanceVP62Glint8E(long* lockCounter, IUnknown* outer, REFIID iid, void** out) {
    return kaze::DS::create_filter<FilterVP62Glint8E>(lockCounter, outer, iid, out);
}

FilterVP62Glint8E::FilterVP62Glint8E(long* lockCounter, IUnknown* outer)
    : EncoderFilter(lockCounter, outer), m_input(this), m_driver(vp6_default_driver()), m_lastKeyTime(kNoKeyFrame) {
    // setup_vars_ passes these working quantizers to the instances, not the record's Quality
    // array; 45 agrees with the record's default.
    for (int32_t& q : m_quantizers) q = 45;
    default_params_(m_config);
    std::memset(&m_configCopy, 0, sizeof m_configCopy);
    std::memset(&m_outputHeader, 0, sizeof m_outputHeader);
    std::memset(&m_inputHeader, 0, sizeof m_inputHeader);
    m_input.update_mediatypes();
}

// The instances are shut down in the destructor body, while the barrier and the other members they
// use still exist. After a normal stop the list is empty and this does little.
FilterVP62Glint8E::~FilterVP62Glint8E() { DestroyEncoderInstances(); }

// Each cast selects the base subobject that belongs to the interface. The result is a void
// pointer, so returning `this` without the cast would hand out the wrong table of functions. No
// reference is added here, and an unknown interface gives null.
void* FilterVP62Glint8E::face(REFIID iid) {
    if (iid == IID_IPersistStream) return static_cast<IPersistStream*>(this);
    if (iid == IID_ISpecifyPropertyPages) return static_cast<ISpecifyPropertyPages*>(this);
    if (iid == IID_IAMVideoCompression) return static_cast<IAMVideoCompression*>(this);
    if (iid == IID_IAMStreamConfig) return static_cast<IAMStreamConfig*>(this);
    if (iid == IID_VP62Glint8E || iid == IID_VP62Glint8E2) return static_cast<IVP62Glint8E2*>(this);
    if (iid == IID_VP62Glint8Prop) return static_cast<IVP62Glint8Prop*>(this);
    return nullptr;
}

// The percentage is set together with the record because the record's alpha rate is worked out
// from it: 300 at 10 percent gives 30.
void FilterVP62Glint8E::default_params_(Config& c) {
    m_alphaPercent = 10;
    config_filter_defaults(c, m_alphaPercent);
}

GUID FilterVP62Glint8E::output_subtype() const {
    // The alpha switch alone picks the subtype, which is why set_AlphaOn refuses a change once the
    // output is connected.
    Settings hold(settings_lock());
    return m_alphaOn ? MEDIASUBTYPE_FLV5 : MEDIASUBTYPE_FLV4;
}

void FilterVP62Glint8E::offered_output_types(std::vector<kaze::DS::MediaType>& list, const AM_MEDIA_TYPE* in) const {
    // Both subtypes are offered whatever the alpha switch says. With an input type they carry its
    // size and frame time; without one only a general video type can be given.
    for (const GUID& sub : {MEDIASUBTYPE_FLV4, MEDIASUBTYPE_FLV5}) {
        if (in)
            list.emplace_back(sub, kaze::ds_width(*in), kaze::ds_height(*in), kaze::ds_framerate(*in));
        else
            list.emplace_back(MEDIATYPE_Video, sub, FORMAT_VideoInfo, sizeof(VIDEOINFOHEADER), true);
    }
}

CBrixVp6Encoder* FilterVP62Glint8E::instance(int k) {
    // The lock covers the lookup only. The pointer stays owned by the list and dangles once
    // DestroyEncoderInstances has run, so a caller must not keep it past a stop. An unknown number
    // gives null.
    kaze::OS::Lock hold(m_encoderLock, kInfinite);
    auto it = m_ListEncoders.find(k);
    return it == m_ListEncoders.end() ? nullptr : it->second.encoder.get();
}

// ---- property pages and persistence -------------------------------------------------------

HRESULT FilterVP62Glint8E::GetPages(CAUUID* pages) {
    if (!pages) return E_POINTER;
    // The array comes from the COM task allocator because the caller frees it with CoTaskMemFree.
    // On failure the count is set to 0, so no one walks a null array.
    pages->pElems = static_cast<GUID*>(CoTaskMemAlloc(2 * sizeof(GUID)));
    if (!pages->pElems) {
        pages->cElems = 0;
        return E_OUTOFMEMORY;
    }
    pages->pElems[0] = CLSID_VP62Glint8EProperties;
    pages->pElems[1] = CLSID_VP62Glint8EAdvancedProperties;
    pages->cElems = 2;
    return S_OK;
}

HRESULT FilterVP62Glint8E::IsDirty() {
    Settings hold(settings_lock());
    // S_FALSE is a success code too, so callers have to compare with S_OK; SUCCEEDED does not tell
    // the two answers apart.
    return m_dirty ? S_OK : S_FALSE;
}

HRESULT FilterVP62Glint8E::load_record(const Config& c, const uint8_t* alphaOn, const int32_t* alphaPercent) {
    // Load and set_PropSettings both end here. Load passes both alpha pointers, set_PropSettings
    // passes neither; `alphaPercent` must be valid whenever `alphaOn` is. The work is done on a
    // copy, and the filter's settings are touched only after the name has passed.
    Config record = c;
    // Terminating the names comes before the check, which measures the name with strlen and could
    // otherwise run past the field.
    config_terminate_names(record);
    // The codec creates and deletes this file: only a bare name inside its own folder will do.
    if (!config_first_pass_name_allowed(record.FirstPassFile)) return E_INVALIDARG;
    Settings hold(settings_lock());
    if (alphaOn) {
        // A record from a stream drops the fields that are never persisted and gets the codec's
        // handler whatever it carried.
        config_reset_persisted(record);
        record.handler = kVP62Handler;
        m_alphaOn = *alphaOn != 0;
        m_alphaPercent = *alphaPercent;
        m_dirty = true;
    } else {
        // Makes the next transform run setup_vars_ again; the persisted path marks the filter
        // dirty instead.
        m_settingsChanged = true;
    }
    m_config = record;
    return S_OK;
}

HRESULT FilterVP62Glint8E::Load(IStream* stream) {
    if (!stream) return E_POINTER;
    Config record;
    uint8_t alphaOn = 0;
    int32_t alphaPercent = 0;
    HRESULT hr = S_OK;
    // All three parts or nothing: a short stream leaves the settings the filter had.
    auto read = [&](void* into, ULONG size) {
        ULONG got = 0;
        hr = stream->Read(into, size, &got);
        // A stream may report success and still deliver fewer bytes, so the count is compared as
        // well.
        if (SUCCEEDED(hr) && got != size) hr = E_FAIL;
        return SUCCEEDED(hr);
    };
    // The order and sizes mirror Save: 4108, 1 and 4 bytes, 4113 in all. The first failed read
    // ends the chain, with its code left in `hr`.
    if (!read(&record, sizeof record) || !read(&alphaOn, 1) || !read(&alphaPercent, 4)) return hr;
    const HRESULT stored = load_record(record, &alphaOn, &alphaPercent);
    return FAILED(stored) ? stored : hr;
}

HRESULT FilterVP62Glint8E::Save(IStream* stream, BOOL clearDirty) {
    if (!stream) return E_POINTER;
    Config record;
    uint8_t alphaOn;
    int32_t alphaPercent;
    {
        // The values are copied under the settings lock and written after it is released, so a
        // slow stream does not hold up the frame path or the property calls.
        Settings hold(settings_lock());
        // This resets the filter's live record, not just the copy that is written, so the settings
        // in use and the saved ones agree afterwards.
        config_reset_persisted(m_config);
        record = m_config;
        alphaOn = m_alphaOn ? 1 : 0;
        alphaPercent = m_alphaPercent;
    }
    HRESULT hr = stream->Write(&record, sizeof record, nullptr);
    if (SUCCEEDED(hr)) hr = stream->Write(&alphaOn, 1, nullptr);
    if (SUCCEEDED(hr)) hr = stream->Write(&alphaPercent, 4, nullptr);
    if (FAILED(hr)) return hr;
    // Reached only when all three writes succeeded; a failed save leaves the filter dirty.
    if (clearDirty) {
        Settings hold(settings_lock());
        m_dirty = false;
    }
    return hr;
}

HRESULT FilterVP62Glint8E::GetSizeMax(ULARGE_INTEGER* size) {
    if (!size) return E_POINTER;
    // This is an upper bound, as the interface allows: 4114, one more than the 4113 bytes Save
    // writes.
    size->QuadPart = kConfigStreamSize + 1;
    return S_OK;
}

// ---- IAMVideoCompression ------------------------------------------------------------------

HRESULT FilterVP62Glint8E::put_KeyFrameRate(LONG rate) {
    // m_frameRate is the frame rate in thousandths, so 30 is kept as 30000. setup_vars_ later
    // replaces it with the rate of the input type.
    m_frameRate = int32_t(rate * 1000);
    return S_OK;
}

HRESULT FilterVP62Glint8E::get_KeyFrameRate(LONG* rate) {
    // The getter divides by 1000 and drops the fraction: 29970 reads back as 29.
    if (!rate) return E_POINTER;
    *rate = m_frameRate / 1000;
    return S_OK;
}

HRESULT FilterVP62Glint8E::put_Quality(double q) {
    Settings hold(settings_lock());
    m_quality = q;
    return S_OK;
}

HRESULT FilterVP62Glint8E::get_Quality(double* q) {
    if (!q) return E_POINTER;
    Settings hold(settings_lock());
    *q = m_quality;
    return S_OK;
}

HRESULT FilterVP62Glint8E::GetInfo(LPWSTR version, int* versionBytes, LPWSTR description, int* descriptionBytes,
                                   LONG* keyFrameRate, LONG* pFramesPerKey, double* quality, LONG* capabilities) {
    // Every output of GetInfo is optional, and each pointer is tested on its own; a null one is
    // skipped without failing the call.
    copy_info_text(kVersion, version, versionBytes);
    copy_info_text(kDescription, description, descriptionBytes);
    if (keyFrameRate) *keyFrameRate = m_frameRate / 1000;
    if (pFramesPerKey) *pFramesPerKey = 0;
    if (quality) {
        Settings hold(settings_lock());
        *quality = m_quality;
    }
    if (capabilities) *capabilities = 7;
    return S_OK;
}

// ---- IAMStreamConfig ----------------------------------------------------------------------

HRESULT FilterVP62Glint8E::SetFormat(AM_MEDIA_TYPE* mt) {
    if (!mt) return E_POINTER;
    Hold hold(lock(), kInfinite);
    // The stopped and connected tests come first because the checks below need a settled input
    // type, and a reconnect is only asked for while the filter is stopped.
    if (!stopped()) return VFW_E_NOT_STOPPED;
    if (!m_input.connected()) return VFW_E_NOT_CONNECTED;
    EncoderOutputPin& out = primary_output();
    // Asking for the type already in use succeeds at once and spares the graph a reconnect.
    if (out.connected() && out.connection_type() == kaze::DS::MediaType(*mt)) return S_OK;
    if (!check_transform(input_type(), *mt, nullptr)) return VFW_E_TYPE_NOT_ACCEPTED;
    if (out.connected()) {
        // The peer is asked before the reconnect so that a refusal leaves the present connection
        // alone. QueryAccept answers a refusal with S_FALSE, a success code, hence the comparison
        // with S_OK.
        if (out.connected_pin()->QueryAccept(mt) != S_OK) return VFW_E_INVALIDMEDIATYPE;
        if (IFilterGraph* g = graph()) g->Reconnect(&out);
    }
    return S_OK;
}

HRESULT FilterVP62Glint8E::GetFormat(AM_MEDIA_TYPE** mt) {
    if (!mt) return E_POINTER;
    Hold hold(lock(), kInfinite);
    EncoderOutputPin& out = primary_output();
    // The connection's type comes first, then the pin's first offered type; with neither, the
    // empty default type is copied out.
    kaze::DS::MediaType type;
    if (out.connected())
        type = out.connection_type();
    else if (!out.types().empty())
        type = out.types().front();
    type.copy(*mt, false);
    return *mt ? S_OK : E_OUTOFMEMORY;
}

HRESULT FilterVP62Glint8E::GetNumberOfCapabilities(int* count, int* size) {
    if (!count || !size) return E_POINTER;
    *count = 1;
    // The record's size on this platform, so a caller's buffer holds everything GetStreamCaps writes.
    *size = int(sizeof(VIDEO_STREAM_CONFIG_CAPS));
    return S_OK;
}

HRESULT FilterVP62Glint8E::GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) {
    if (!mt || !caps) return E_POINTER;
    // VFW_S_NO_MORE_ITEMS is a success code, returned with neither output written, so callers must
    // compare the result before they use the outputs.
    if (index != 0) return VFW_S_NO_MORE_ITEMS;
    Hold hold(lock(), kInfinite);
    // GetFormat takes the filter lock again on this thread, so that lock has to be recursive.
    const HRESULT hr = GetFormat(mt);
    if (FAILED(hr)) return hr;
    VIDEO_STREAM_CONFIG_CAPS c;
    std::memset(&c, 0, sizeof c);
    c.MinOutputSize = SIZE{32, 32};
    c.MaxOutputSize = SIZE{1600, 1200};
    c.OutputGranularityX = c.OutputGranularityY = 16;
    // The record is built in a local and copied as bytes, since `caps` is a plain byte pointer
    // with no promise about alignment.
    std::memcpy(caps, &c, sizeof c);
    return hr;
}

// ---- the control interface ----------------------------------------------------------------

template <class Field>
HRESULT FilterVP62Glint8E::set_checked(Field& field, int value, int low, int high, bool marks) {
    // Both bounds are allowed values, and a refused value leaves the field as it was. `marks`
    // decides whether the next transform passes the settings to the instances again.
    if (value < low || value > high) return E_INVALIDARG;
    Settings hold(settings_lock());
    field = value;
    if (marks) m_settingsChanged = true;
    return S_OK;
}

template <class Field>
HRESULT FilterVP62Glint8E::get_value(const Field& field, int* out) {
    if (!out) return E_POINTER;
    // The field arrives by reference and is read only here, under the lock, so the getter sees no
    // half-made change.
    Settings hold(settings_lock());
    *out = field;
    return S_OK;
}

namespace {
// Used as an upper bound it lets every int through, which leaves only the lower bound to check.
constexpr int kAny = std::numeric_limits<int>::max();
}  // namespace

HRESULT FilterVP62Glint8E::set_OutputStreams(int n) {
    // Changing the count does not rebuild the instance plan; start_streaming compares the plan
    // with the stream count and makes it again when they differ.
    if (n < 1 || n > kMaxStreams) return E_FAIL;
    Settings hold(settings_lock());
    m_Streams = n;
    return S_OK;
}

bool FilterVP62Glint8E::alpha_editable() {
    Hold hold(lock(), kInfinite);
    // Alpha can be edited only while an RGB32 input is connected and the output is not, because
    // the alpha switch decides the output subtype that a connection fixes.
    const bool editable = !primary_output().connected() && m_input.connected() &&
                          m_input.connection_type().subtype == MEDIASUBTYPE_RGB32;
    // Taken after the filter lock, and it is a plain std::mutex: a caller that already held the
    // settings lock would deadlock here.
    Settings settings(settings_lock());
    m_alphaEditable = editable;
    return editable;
}

HRESULT FilterVP62Glint8E::set_AlphaOn(bool on) {
    // Asked before the settings lock is taken, because alpha_editable takes that lock itself.
    if (!alpha_editable()) return E_FAIL;
    Settings hold(settings_lock());
    m_alphaOn = on;
    m_settingsChanged = true;
    return S_OK;
}

HRESULT FilterVP62Glint8E::set_AlphaPercentBitRate(int percent) {
    // The same order as in set_AlphaOn: the question first, the settings lock afterwards.
    if (!alpha_editable()) return E_FAIL;
    Settings hold(settings_lock());
    m_alphaPercent = percent;
    m_settingsChanged = true;
    return S_OK;
}

HRESULT FilterVP62Glint8E::get_AlphaEdit(bool* editable) {
    if (!editable) return E_POINTER;
    *editable = alpha_editable();
    return S_OK;
}

HRESULT FilterVP62Glint8E::get_AlphaOn(bool* on) {
    if (!on) return E_POINTER;
    Settings hold(settings_lock());
    *on = m_alphaOn;
    return S_OK;
}

HRESULT FilterVP62Glint8E::get_AlphaPercentBitRate(int* percent) { return get_value(m_alphaPercent, percent); }

// Sets stream 0 only; set_MultiTargetBitRate handles the others.
HRESULT FilterVP62Glint8E::set_TargetBitRate(int kbps) { return set_checked(m_bitrates[0], kbps, 1, kAny); }

HRESULT FilterVP62Glint8E::set_MultiTargetBitRate(int n, int* kbps) {
    // The lock is taken before the checks because the limit, m_Streams, is itself a guarded
    // setting.
    Settings hold(settings_lock());
    if (n < 0 || n > m_Streams || (n > 0 && !kbps)) return E_INVALIDARG;
    for (int i = 0; i < n; ++i)
        if (kbps[i] <= 0) return E_INVALIDARG;
    // Reached only when every rate is positive, so a list with one bad entry changes nothing. With
    // n = 0 nothing is copied and `kbps` may be null.
    std::copy(kbps, kbps + n, m_bitrates);
    m_settingsChanged = true;
    return S_OK;
}

HRESULT FilterVP62Glint8E::get_TargetBitRate(int stream, int* kbps) {
    // The bound is the size of the array, not the streams in use, so the rate of an unused stream
    // can be read too.
    if (stream < 0 || stream >= kMaxStreams) return E_INVALIDARG;
    return get_value(m_bitrates[stream], kbps);
}

HRESULT FilterVP62Glint8E::set_QuantizerMax(int q) { return set_checked(m_quantizers[0], q, 0, 63); }

HRESULT FilterVP62Glint8E::set_MultiQuantizerMax(int n, int* q) {
    // Here the limit is the fixed array size, so values can be given ahead for streams not yet in
    // use, and the checks need no lock.
    if (n < 0 || n > kMaxStreams || (n > 0 && !q)) return E_INVALIDARG;
    for (int i = 0; i < n; ++i)
        if (q[i] < 0 || q[i] > 63) return E_INVALIDARG;
    Settings hold(settings_lock());
    std::copy(q, q + n, m_quantizers);
    m_settingsChanged = true;
    return S_OK;
}

HRESULT FilterVP62Glint8E::get_QuantizerMax(int* q) {
    if (!q) return E_POINTER;
    Settings hold(settings_lock());
    // Writes one int per configured stream. No size is passed in, so the caller's array must have
    // room for m_Streams values.
    std::copy(m_quantizers, m_quantizers + m_Streams, q);
    return S_OK;
}

HRESULT FilterVP62Glint8E::set_OutputVideoSizes(int n, tSize* sizes) {
    Hold hold(lock(), kInfinite);
    // The instances encode the table in place; it changes only while none exists.
    if (!stopped()) return VFW_E_NOT_STOPPED;
    {
        // This inner scope releases the settings lock before the plan is made, because making the
        // plan takes the same non-recursive mutex.
        Settings settings(settings_lock());
        if (!sizes || n < 0 || n > m_Streams) return E_INVALIDARG;
        for (int i = 0; i < n; ++i) m_outputSizes[i] = EncoderSize{sizes[i].width, sizes[i].height};
    }
    // The plan is ordered by picture size, so new sizes need a new plan. Streams past `n` keep the
    // sizes they had.
    CaluculateEncoderInstancesAndRole();
    return S_OK;
}

// A setter and its getter over one field: of the record, or a working setting.
#define VP6_SETTER(Name, field, low, high)                                                   \
    HRESULT FilterVP62Glint8E::set_##Name(int v) { return set_checked(field, v, low, high); } \
    HRESULT FilterVP62Glint8E::get_##Name(int* v) { return get_value(field, v); }

// Each line yields a setter and its getter, both under the settings lock. setup_vars_ reads the
// plain members such as m_Speed, while the m_config fields belong to the record that Save and
// get_PropSettings give out. As an example of the range, set_Speed accepts 16 and answers 17 with
// E_INVALIDARG.
VP6_SETTER(KeyFrameDataTarget, m_config.KeyFrameDataTarget, 1, kAny)
VP6_SETTER(AutoKeyFrameEnabled, m_config.AutoKeyFrameEnabled, 0, 1)
VP6_SETTER(ForceKeyFrameEvery, m_ForceKeyFrameEvery, 0, kAny)
VP6_SETTER(NoiseSensitivity, m_NoiseSensitivity, 0, kAny)
VP6_SETTER(AllowDF, m_AllowDF, 0, 1)
VP6_SETTER(Speed, m_Speed, 0, 16)
VP6_SETTER(FixedQ, m_config.FixedQ, 0, 1)
VP6_SETTER(StartingBufferLevel, m_StartingBufferLevel, 0, 300000)
VP6_SETTER(OptimalBufferLevel, m_OptimalBufferLevel, 0, 300000)
VP6_SETTER(DropFramesWaterMark, m_config.DropFramesWaterMark, 0, 100)
VP6_SETTER(ErrorResilientMode, m_config.ErrorResilientMode, 0, 1)
VP6_SETTER(UnderShootPct, m_config.UnderShootPct, 0, 100)
VP6_SETTER(MaxAllowedDatarate, m_config.MaxAllowedDatarate, 0, kAny)
VP6_SETTER(MaximumBufferLevel, m_MaximumBufferLevel, 0, 300000)
VP6_SETTER(TwoPassVBREnabled, m_config.TwoPassVBREnabled, 0, 1)
VP6_SETTER(Mode, m_Mode, 0, 5)
VP6_SETTER(EndUsage, m_EndUsage, 0, 100)
VP6_SETTER(Sharpness, m_config.Sharpness, 0, 10)
VP6_SETTER(DeleteFirstPassFile, m_config.DeleteFirstPassFile, 0, 1)
#undef VP6_SETTER

// Setters that also switch on the feature their value belongs to.
#define VP6_SWITCHING_SETTER(Name, field, low, high, switchField, switchValue) \
    HRESULT FilterVP62Glint8E::set_##Name(int v) {                             \
        const HRESULT hr = set_checked(m_config.field, v, low, high);          \
        if (SUCCEEDED(hr)) {                                                   \
            Settings hold(settings_lock());                                    \
            m_config.switchField = switchValue;                                \
        }                                                                      \
        return hr;                                                             \
    }                                                                          \
    HRESULT FilterVP62Glint8E::get_##Name(int* v) { return get_value(m_config.field, v); }

VP6_SWITCHING_SETTER(AutoKeyFrameThreshold, AutoKeyFrameThreshold, 0, 100, AutoKeyFrameEnabled, 1)
VP6_SWITCHING_SETTER(MinimumDistanceToKeyFrame, MinimumDistanceToKeyFrame, 1, kAny, AutoKeyFrameEnabled, 1)
VP6_SWITCHING_SETTER(BestAllowedQ, BestAllowedQ, 0, 63, FixedQ, 0)
VP6_SWITCHING_SETTER(TwoPassVBRBias, TwoPassVBRBias, 0, 100, TwoPassVBREnabled, 1)
VP6_SWITCHING_SETTER(TwoPassVBRMaxSection, TwoPassVBRMaxSection, 0, kAny, TwoPassVBREnabled, 1)
VP6_SWITCHING_SETTER(TwoPassVBRMinSection, TwoPassVBRMinSection, 0, kAny, TwoPassVBREnabled, 1)
#undef VP6_SWITCHING_SETTER

HRESULT FilterVP62Glint8E::set_FirstPassFile(char* name) {
    if (!name) return E_POINTER;
    if (!config_first_pass_name_allowed(name)) return E_INVALIDARG;
    Settings hold(settings_lock());
    // The whole field is cleared first, so no tail of a longer earlier name stays in the stored
    // record.
    std::memset(m_config.FirstPassFile, 0, sizeof m_config.FirstPassFile);
    // The terminator need not be copied: an allowed name has at most 511 characters and the
    // cleared field supplies the zero after it.
    std::memcpy(m_config.FirstPassFile, name, std::strlen(name));
    m_settingsChanged = true;
    return S_OK;
}

HRESULT FilterVP62Glint8E::get_FirstPassFile(char** name, int size) {
    // `*name` is the caller's own buffer of `size` bytes; nothing is allocated here.
    if (!name || !*name) return E_POINTER;
    Settings hold(settings_lock());
    // The search stops at 511 bytes, which leaves room for a terminator even if the field had
    // none.
    const std::size_t length = strnlen(m_config.FirstPassFile, sizeof m_config.FirstPassFile - 1);
    // The terminator counts: "vp6.fpf" needs a buffer of 8, and 7 is refused. A refused buffer of
    // at least one byte is left holding an empty string.
    if (size <= 0 || std::size_t(size) < length + 1) {
        if (size > 0) **name = 0;
        return E_INVALIDARG;
    }
    std::memcpy(*name, m_config.FirstPassFile, length);
    (*name)[length] = 0;
    return S_OK;
}

HRESULT FilterVP62Glint8E::get_StreamEncoderInfo(int stream, bool* shared) {
    if (stream < 0 || stream >= streams()) return E_INVALIDARG;
    if (!shared) return E_POINTER;
    // The answer comes from the plan, not from running instances, so it is there before a start as
    // well. A stream counts as shared when its entry lists two or more streams.
    kaze::OS::Lock hold(m_encoderLock, kInfinite);
    for (const tSizeBitrateIndexes& entry : m_instanceTable)
        for (const tBitrateIndex& s : entry.streams)
            if (s.index == stream) {
                *shared = entry.streams.size() >= 2;
                return S_OK;
            }
    return S_OK;
}

HRESULT FilterVP62Glint8E::set_KeyFrameInterval(int ms) {
    Settings hold(settings_lock());
    m_keyFrameInterval = ms;
    // Forgetting the last key frame makes the next frame a key frame when the interval is zero or
    // more. A negative interval switches the rule in transform off.
    m_lastKeyTime = kNoKeyFrame;
    return S_OK;
}

HRESULT FilterVP62Glint8E::get_KeyFrameInterval(int* ms) { return get_value(m_keyFrameInterval, ms); }

HRESULT FilterVP62Glint8E::set_TargetBitRateDynamic(int, int kbps, bool keyNow) {
    if (kbps <= 0) return E_INVALIDARG;
    Settings hold(settings_lock());
    // Stream 0 everywhere: the record, the working rate, and the instance that encodes stream 0.
    m_config.TargetBitRate[0] = kbps;
    m_bitrates[0] = kbps;
    // Kept apart from m_settingsChanged so that transform can hold the new rate back until a key
    // frame comes, unless `keyNow` asks for one at once.
    m_bitrateChanged = true;
    m_keyWithNewRate = keyNow;
    return S_OK;
}

HRESULT FilterVP62Glint8E::set_OutputFrameRateDynamic(int, int percent) {
    set_frame_rate_limit(percent);
    return S_OK;
}

HRESULT FilterVP62Glint8E::get_EncoderFramerateCurr(double& fps) {
    fps = encoder_framerate_curr();
    return S_OK;
}
HRESULT FilterVP62Glint8E::get_EncoderFramerateAvg(double& fps) {
    fps = encoder_framerate_avg();
    return S_OK;
}
HRESULT FilterVP62Glint8E::get_EncoderDroppedFrameCurr(double& frames) {
    frames = encoder_dropped_curr();
    return S_OK;
}
HRESULT FilterVP62Glint8E::get_EncoderDroppedFrameAvg(double& frames) {
    frames = encoder_dropped_avg();
    return S_OK;
}

HRESULT FilterVP62Glint8E::set_PropSettings(Config* settings) {
    if (!settings) return E_POINTER;
    return load_record(*settings, nullptr, nullptr);
}

HRESULT FilterVP62Glint8E::get_PropSettings(Config** settings) {
    if (!settings) return E_POINTER;
    Settings hold(settings_lock());
    // All callers share this one copy. The pointer handed out belongs to the filter, must not be
    // freed, and its contents change with the next call.
    m_configCopy = m_config;
    *settings = &m_configCopy;
    return S_OK;
}

HRESULT FilterVP62Glint8E::set_PropDirty(int dirty) {
    Settings hold(settings_lock());
    m_dirty = dirty != 0;
    return S_OK;
}

HRESULT FilterVP62Glint8E::get_PropDirty(int* dirty) {
    if (!dirty) return E_POINTER;
    Settings hold(settings_lock());
    *dirty = m_dirty ? 1 : 0;
    return S_OK;
}

// ---- the instance plan and the instances --------------------------------------------------

void FilterVP62Glint8E::CaluculateEncoderInstancesAndRole() {
    kaze::OS::Lock hold(m_encoderLock, kInfinite);
    // Instance k and plan entry k are matched by number alone, so a new plan under living
    // instances would pair them with the wrong sizes and streams.
    KAZE_CHECK_TEXT(m_ListEncoders.empty(), "m_ListEncoders.size() == 0");
    std::vector<tSizeBitrateIndexes> table;
    {
        Settings settings(settings_lock());
        // Every stream gets an entry of its own, holding its stream index. The index is what still
        // leads back to the stream after the ordering.
        for (int i = 0; i < m_Streams; ++i)
            table.push_back({tSize{m_outputSizes[i].width, m_outputSizes[i].height}, {tBitrateIndex{m_bitrates[i], i}}});
    }
    // Larger pictures come first: with stream 0 at 320x240 and stream 1 at 640x480, entry 0
    // describes stream 1.
    order_by_insertion(table, [](const tSizeBitrateIndexes& a, const tSizeBitrateIndexes& b) {
        return UDSizeGreater(a.size, b.size);
    });
    for (tSizeBitrateIndexes& entry : table) order_by_insertion(entry.streams, UDBitrateGreater);
    // The table is built in a local and moved in at the end, so the old plan is replaced in one
    // step.
    m_instanceTable = std::move(table);
}

HRESULT FilterVP62Glint8E::ConfigureEncoderInstances() {
    kaze::OS::Lock hold(m_encoderLock, kInfinite);
    // One place for each instance and one for the thread in transform: two instances make a
    // barrier of three. The instances keep a raw pointer to it, so it must be made before them and
    // outlive them.
    m_pBarrier = std::make_unique<VP6FrameBarrier>(std::ptrdiff_t(m_instanceTable.size() + 1));
    for (std::size_t k = 0; k < m_instanceTable.size(); ++k)
        m_ListEncoders[int(k)].encoder = std::make_unique<CBrixVp6Encoder>(unsigned(k), m_pBarrier.get(), m_driver);
    // Needs the instances just created, and fills m_inputHeader and m_outputHeader, which the loop
    // below copies.
    setup_vars_(input_type(), primary_output().type());
    {
        Settings settings(settings_lock());
        // The call above has just applied all settings; with the flag left set, the first frame
        // would apply them a second time.
        m_settingsChanged = false;
    }
    for (auto& [k, info] : m_ListEncoders) {
        CBrixVp6Encoder& e = *info.encoder;
        const tSize size = m_instanceTable[std::size_t(k)].size;
        // Each header describes the instance's own pictures, so the codec never reads or states
        // more than one picture of that size holds.
        BITMAPINFO in = m_inputHeader;
        // Format and bit depth stay those of the input type; only the size and the byte count
        // become the instance's own.
        in.bmiHeader.biWidth = size.width;
        in.bmiHeader.biHeight = size.height;
        in.bmiHeader.biSizeImage = uint32_t(
            YV12Source_InputSize(in.bmiHeader.biCompression, in.bmiHeader.biBitCount, size.width, size.height));
        e.SetRawBmiHeader(in);
        BITMAPINFO out[CBrixVp6Encoder::kStreams];
        for (BITMAPINFO& o : out) {
            o = m_outputHeader;
            o.bmiHeader.biWidth = size.width;
            o.bmiHeader.biHeight = size.height;
            // Twelve bits a pixel: 640 x 480 is 307200 pixels, or 460800 bytes. The product is
            // formed in 64 bits and masked to 30, so the result always fits the 32-bit field.
            o.bmiHeader.biSizeImage = uint32_t((int64_t(size.width) * size.height & 0x3FFFFFFF) * 12 / 8);
        }
        e.SetCompressedBmiHeader(out);
        m_input.log().LogString("Before init");
        const HRESULT hr = e.InitEncoder();
        m_input.log().LogString("After init");
        KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
        // A stream whose codec did not open would never produce a frame: the start fails instead.
        if (FAILED(hr)) return hr;
    }
    return S_OK;
}

void FilterVP62Glint8E::DestroyEncoderInstances() {
    // transform holds this lock for its whole frame, so a frame in progress is finished before its
    // instances go.
    kaze::OS::Lock hold(m_encoderLock, kInfinite);
    for (auto& [k, info] : m_ListEncoders) {
        KAZE_CHECK_TEXT(info.encoder, "pEncoderInstance");
        if (info.encoder) info.encoder->UnInitialize();
    }
    // The instances hold a pointer to the barrier, so the list is emptied before the barrier is
    // released. A second call finds nothing left to do.
    m_ListEncoders.clear();
    m_pBarrier.reset();
}

void FilterVP62Glint8E::setup_vars_(const AM_MEDIA_TYPE& in, AM_MEDIA_TYPE& out) {
    const REFERENCE_TIME frameTime = kaze::ds_framerate(in);
    // The frame time is in 100 ns units and the rate in thousandths of a frame per second: 400000
    // gives 25000 and 333333 gives 30000. A zero time would divide by zero and gets 30000 instead.
    m_frameRate = frameTime != 0 ? int32_t(10000000000LL / frameTime) : 30000;
    // `out` is the output pin's own type, so compression, image size and frame time are changed in
    // place there, and the finished header is then kept for the instances.
    if (BITMAPINFOHEADER* o = writable_bitmap(out)) {
        m_outputWidth = o->biWidth;
        // A negative height only marks the row order, so the sign is dropped before the size is
        // worked out.
        m_outputHeight = o->biHeight < 0 ? -o->biHeight : o->biHeight;
        o->biCompression = kVP62Handler;
        o->biSizeImage = uint32_t((int64_t(m_outputWidth) * m_outputHeight & 0x3FFFFFFF) * 12 / 8);
        if (out.formattype == FORMAT_VideoInfo2 || out.formattype == FORMAT_MPEG2Video)
            kaze::ds_videoinfoheader2(out)->AvgTimePerFrame = frameTime;
        else
            kaze::ds_videoinfoheader(out)->AvgTimePerFrame = frameTime;
        std::memset(&m_outputHeader, 0, sizeof m_outputHeader);
        m_outputHeader.bmiHeader = *o;
    }
    // Cleared first, so an input type without a video format block leaves an all-zero header and
    // not the one of an earlier run.
    std::memset(&m_inputHeader, 0, sizeof m_inputHeader);
    if (kaze::ds_video_format(in.formattype) && in.pbFormat) m_inputHeader.bmiHeader = *kaze::ds_bitmapinfoheader(in);

    // Both callers, ConfigureEncoderInstances and transform, already hold this lock, so it has to
    // be recursive. The settings lock below is not, and must be free when this is called.
    kaze::OS::Lock hold(m_encoderLock, kInfinite);
    KAZE_CHECK_TEXT(!m_ListEncoders.empty(), "m_ListEncoders.size()");
    Settings settings(settings_lock());
    for (auto& [k, info] : m_ListEncoders) {
        KAZE_CHECK_TEXT(info.encoder, "pEncoderInstance");
        if (!info.encoder) continue;
        CBrixVp6Encoder& e = *info.encoder;
        const tSizeBitrateIndexes& entry = m_instanceTable[std::size_t(k)];
        const int n = int(entry.streams.size());
        // Only the first `n` entries are filled and passed on. They follow the order of the plan
        // entry, while the values are looked up by stream index.
        unsigned rates[kMaxStreams], quantizers[kMaxStreams];
        for (int s = 0; s < n; ++s) {
            // By stream index, so a rate changed after the plan (set_MultiTargetBitRate, the dynamic
            // rate) is the one the stream gets.
            rates[s] = unsigned(m_bitrates[entry.streams[std::size_t(s)].index]);
            quantizers[s] = unsigned(m_quantizers[entry.streams[std::size_t(s)].index]);
        }
        e.SetOutputStreams(n);
        e.SetWidthHeight(unsigned(entry.size.width), unsigned(entry.size.height));
        HRESULT hr = e.SetBitrates(n, rates);
        KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
        e.SetFrameRate(m_frameRate);
        e.SetMode(m_Mode);
        e.SetEndUsage(m_EndUsage);
        e.SetAllowDF(m_AllowDF);
        e.SetNoiseSensitivity(m_NoiseSensitivity);
        e.SetSpeed(m_Speed);
        e.SetMaximumBufferLevel(m_MaximumBufferLevel);
        e.SetOptimalBufferLevel(m_OptimalBufferLevel);
        e.SetStartingBufferLevel(m_StartingBufferLevel);
        hr = e.SetQuantizerMax(n, quantizers);
        KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
        e.SetForceKeyFrameInterval(m_ForceKeyFrameEvery);
    }
}

HRESULT FilterVP62Glint8E::start_streaming() {
    m_input.log().LogString("No of streams=%d", streams());
    restart_limit();
    m_input.reinit();
    // Checked before any instance is made, so this failure leaves nothing to undo.
    if (!primary_output().connected()) return VFW_E_NOT_CONNECTED;
    // The plan must cover exactly the streams the carriers bring: one made for another stream
    // count (or none at all) is made again.
    bool planned;
    {
        kaze::OS::Lock hold(m_encoderLock, kInfinite);
        const int n = streams();
        // A plan made for three streams does not serve two: the entry count differs, or an index
        // falls outside 0 to n - 1.
        planned = int(m_instanceTable.size()) == n;
        for (const tSizeBitrateIndexes& entry : m_instanceTable)
            for (const tBitrateIndex& s : entry.streams) planned = planned && s.index >= 0 && s.index < n;
    }
    if (!planned) CaluculateEncoderInstancesAndRole();
    const HRESULT hr = ConfigureEncoderInstances();
    if (FAILED(hr)) {
        // Instances opened before the failure are shut down too, and the empty list is what the
        // next plan requires.
        DestroyEncoderInstances();
        return hr;
    }
    // The sample pools are committed only once every instance is open, so a failed start leaves
    // none of them committed.
    for (int n = 0; n < output_count(); ++n) output(n)->commit();
    if (preview_pin().connected()) preview_pin().commit();
    return S_OK;
}

void FilterVP62Glint8E::stop_streaming() {
    // The instances go first; the call waits for a frame in progress, so none is still writing to
    // a sample when the pools are decommitted.
    DestroyEncoderInstances();
    for (int n = 0; n < output_count(); ++n) output(n)->decommit();
    if (preview_pin().connected()) preview_pin().decommit();
}

// ---- one frame ----------------------------------------------------------------------------

HRESULT FilterVP62Glint8E::transform(IMediaSample* const* in, IMediaSample* const* out) {
    // `in` is indexed by stream index, `out` by position in the plan; the two differ as soon as
    // the plan has reordered the streams. The frame passes through four stages: check all buffers,
    // apply changed settings, run the instances to the barrier, and mark the output samples.
    KAZE_CHECK_TEXT(in, "pmsIn");
    KAZE_CHECK_TEXT(out, "pmsOut");
    if (!in || !out) return E_POINTER;
    if (stopped()) return VFW_E_WRONG_STATE;
    // Held to the end, so neither the plan nor the instances can change while pointers into them
    // are in use.
    kaze::OS::Lock encoders(m_encoderLock, kInfinite);
    if (m_ListEncoders.size() != m_instanceTable.size() || !m_pBarrier) return VFW_E_WRONG_STATE;

    // Check every picture and output buffer before any instance starts.
    struct Job {
        const unsigned char* in = nullptr;
        unsigned char* out[kMaxStreams] = {};
        // Goes in as the capacity of each output buffer and comes back as the length of the
        // encoded data.
        unsigned long sizes[kMaxStreams] = {};
        unsigned long flags = 0;
    };
    // The vector has its final size from here on. Instances are given pointers into its elements
    // and use them until the barrier, so it must not grow in between.
    std::vector<Job> jobs(m_instanceTable.size());
    // Counts output samples in plan order. If entry 0 describes stream 1, then out[0] receives
    // that stream and its picture is in[1].
    int p = 0;
    for (std::size_t k = 0; k < m_instanceTable.size(); ++k) {
        const tSizeBitrateIndexes& entry = m_instanceTable[k];
        CBrixVp6Encoder* e = m_ListEncoders[int(k)].encoder.get();
        KAZE_CHECK_TEXT(e, "pEncoderInstance");
        KAZE_CHECK_TEXT(!entry.streams.empty(), "nStreams >=1");
        if (!e) return E_FAIL;
        for (std::size_t s = 0; s < entry.streams.size(); ++s, ++p) {
            const int index = entry.streams[s].index;
            EncoderOutputPin* pin = output(index);
            KAZE_CHECK_TEXT(pin, "pOutPin");
            if (!pin || !in[index] || !out[p]) return E_POINTER;
            AM_MEDIA_TYPE* changed = nullptr;
            // The sample reports a type only when it differs from the last one. That type belongs
            // to the receiver, so it is copied to the pin and then freed.
            if (out[p]->GetMediaType(&changed) == S_OK && changed) {
                pin->type() = *changed;
                kaze::ds_delete(changed);
            }
            BYTE* bufIn = nullptr;
            BYTE* bufOut = nullptr;
            HRESULT hr = in[index]->GetPointer(&bufIn);
            KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
            hr = out[p]->GetPointer(&bufOut);
            KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
            KAZE_CHECK_TEXT(bufIn, "pBufferIn");
            KAZE_CHECK_TEXT(bufOut, "pBufferOut");
            if (!bufIn || !bufOut) return E_POINTER;
            KAZE_CHECK_TEXT(kaze::ds_width(input_type()) != 0 && kaze::ds_width(pin->type()) != 0,
                            "wBufferIn != 0 && wBufferOut != 0");
            // The codec reads a whole picture of the instance's size: a smaller buffer is refused
            // rather than read past.
            const LONG inSize = in[index]->GetSize();
            // The negative case is tested first, because the conversion to unsigned would turn it
            // into a very large size that passes.
            if (inSize < 0 || unsigned(inSize) < e->input_header().bmiHeader.biSizeImage) {
                m_input.log().LogString("Picture of stream %d holds %d bytes, fewer than a frame.", index, int(inSize));
                return E_FAIL;
            }
            // All streams of one entry are encoded from a single picture, the one of the entry's
            // first stream.
            if (s == 0) jobs[k].in = bufIn;
            jobs[k].out[s] = bufOut;
            // A negative size becomes 0; cast directly it would look like an enormous buffer.
            jobs[k].sizes[s] = static_cast<unsigned long>(std::max<LONG>(out[p]->GetSize(), 0));
        }
    }

    REFERENCE_TIME start = 0, stop = 0;
    // The times of stream 0 stand for the whole frame: they drive the key-frame rule and go on
    // every output sample.
    in[0]->GetTime(&start, &stop);

    bool settingsChanged, bitrateChanged, keyWithNewRate;
    int32_t interval;
    int64_t lastKey;
    {
        // The flags are copied out and the lock released, because setup_vars_ takes the same mutex
        // itself.
        Settings settings(settings_lock());
        settingsChanged = m_settingsChanged;
        bitrateChanged = m_bitrateChanged;
        keyWithNewRate = m_keyWithNewRate;
        interval = m_keyFrameInterval;
        lastKey = m_lastKeyTime;
    }
    if (settingsChanged) {
        // Applied before any instance gets the frame, so all of them encode it with the same
        // settings.
        setup_vars_(input_type(), primary_output().type());
        Settings settings(settings_lock());
        m_settingsChanged = false;
    }
    bool forced = false;
    // Milliseconds times 10000 give the 100 ns units of the sample times: 2000 ms is 20000000. The
    // test for "no key frame yet" stands first and so keeps the subtraction from overflowing.
    if (interval >= 0) forced = lastKey == kNoKeyFrame || start - lastKey >= int64_t(interval) * 10000;
    // A new rate waits for a key frame the interval forces, unless it asks for one itself or no
    // interval is set (then nothing would ever force one).
    if (interval < 0 || forced || keyWithNewRate) {
        // m_bitrates already holds the new rate; this call is what carries it to the instances.
        if (bitrateChanged) setup_vars_(input_type(), primary_output().type());
        if (keyWithNewRate) forced = true;
        Settings settings(settings_lock());
        // Only flags seen set in the copy above are cleared. One raised since, where the copy saw
        // none, stays for the next frame.
        if (bitrateChanged) m_bitrateChanged = false;
        if (keyWithNewRate) m_keyWithNewRate = false;
    }

    const unsigned long long began = PlatformSystem::TimeGetCurrentTime();
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        Job& j = jobs[k];
        CBrixVp6Encoder* e = m_ListEncoders[int(k)].encoder.get();
        // The last instance's frame is compressed here, while the others run on their threads:
        // this thread would only wait at the barrier meanwhile. An instance that did not take its
        // frame cannot arrive: the filter arrives in its place.
        const bool here = k + 1 == jobs.size();
        const unsigned key = forced ? 1 : 0;
        if (FAILED(here ? e->EncodeFrameHere(j.in, key, j.out, j.sizes, &j.flags, start)
                        : e->PutFrame(j.in, key, j.out, j.sizes, &j.flags, start))) {
            // A failed instance yields an empty sample without the sync mark, and the other
            // streams still go out.
            j.sizes[0] = 0;
            j.flags = 0;
            (void)m_pBarrier->arrive();
        }
    }
    // This thread fills the last place of the barrier. With two instances the three arrivals are
    // one for each instance, made by it or in its place, and this one. Sizes and flags may be read
    // only after it.
    m_pBarrier->arrive_and_wait();
    const double elapsed =
        PlatformSystem::TimeGetElapsedTimeInMilliSec(began, PlatformSystem::TimeGetCurrentTime()) / 1000.0;
    // The time covers the whole frame over all instances, so the log lines below show the same
    // value for each of them.
    m_input.add_encoding_time(elapsed);
    for (std::size_t k = 0; k < jobs.size(); ++k)
        m_input.log().LogString("Stream[%d] Time taken  = %f Secs", int(k + 1), elapsed);

    // The walk repeats the order of the checking loop, which keeps out[p] matched with jobs[k] and
    // its streams.
    p = 0;
    bool anyKey = false;
    for (std::size_t k = 0; k < jobs.size(); ++k) {
        const Job& j = jobs[k];
        // An instance reports one flags word, so all of its streams share the same key-frame mark.
        const bool key = j.flags == kKeyFrameFlag;
        anyKey = anyKey || key;
        for (std::size_t s = 0; s < m_instanceTable[k].streams.size(); ++s, ++p) {
            const int index = m_instanceTable[k].streams[s].index;
            // Copies, because SetTime takes pointers to non-const times and `start` is still
            // needed after the loop.
            REFERENCE_TIME t0 = start, t1 = stop;
            HRESULT hr = out[p]->SetTime(&t0, &t1);
            KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
            // By now the entry holds the encoded length, no longer the capacity; for an instance
            // that failed it is 0.
            hr = out[p]->SetActualDataLength(LONG(j.sizes[s]));
            KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
            hr = out[p]->SetDiscontinuity(FALSE);
            KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
            // Preroll follows the stream's own input picture. IsPreroll says no with S_FALSE, so
            // the result is compared with S_OK.
            hr = out[p]->SetPreroll(in[index]->IsPreroll() == S_OK);
            KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
            hr = out[p]->SetSyncPoint(key);
            KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
        }
    }
    // A key frame the codec chose itself restarts the interval as well: with 2000 ms and such a
    // frame at 1.5 s, the next one is forced from 3.5 s on.
    if (anyKey && interval >= 0) {
        Settings settings(settings_lock());
        m_lastKeyTime = start;
    }
    return S_OK;
}

HRESULT FilterVP62Glint8E::preview(IMediaSample* carrier, IMediaSample* out) {
    KAZE_CHECK_TEXT(carrier, "pmsIn");
    KAZE_CHECK_TEXT(out, "pmsOut");
    if (!carrier || !out) return E_POINTER;
    // The filter lock is taken before the encoder lock further down, and the order has to stay
    // that way to match the other methods that take both.
    Hold hold(lock(), kInfinite);
    EncoderPreviewPin& pin = preview_pin();
    AM_MEDIA_TYPE* changed = nullptr;
    if (out->GetMediaType(&changed) == S_OK && changed) {
        pin.type() = *changed;
        kaze::ds_delete(changed);
    }
    const unsigned long size = kaze::ds_sample_size(pin.type());
    BYTE* buffer = nullptr;
    out->GetPointer(&buffer);
    KAZE_CHECK_TEXT(buffer, "pBufferOut");
    // The picture must fit the buffer it goes into, whatever the pool's properties became.
    const LONG capacity = out->GetSize();
    // The sign is tested before the unsigned comparison, and a type that gives a size of zero is
    // refused too.
    const bool fits = capacity >= 0 && size <= unsigned(capacity) && size > 0;
    KAZE_CHECK_TEXT(fits, "sizeOut >= sizeDataOut");
    if (!buffer || !fits) return E_FAIL;
    if (!kaze::ds_video_format(pin.type().formattype) || !pin.type().pbFormat) return E_FAIL;

    BITMAPINFO header;
    std::memset(&header, 0, sizeof header);
    header.bmiHeader = *kaze::ds_bitmapinfoheader(pin.type());
    // For bitmaps a negative height means that the top row comes first. YV12 is asked for with a
    // positive height, every other format with a negative one, whatever sign the pin's type
    // carried.
    if (pin.type().subtype == MEDIASUBTYPE_YV12) {
        if (header.bmiHeader.biHeight < 0) header.bmiHeader.biHeight = -header.bmiHeader.biHeight;
    } else if (header.bmiHeader.biHeight > 0) {
        header.bmiHeader.biHeight = -header.bmiHeader.biHeight;
    }

    const int wanted = preview_index();
    // These starting values also serve as the fallback: a wanted stream that is not in the plan
    // shows the first stream of entry 0.
    int entry = 0, position = 0;
    {
        // Held through GetPreviewFrame, so the instance cannot be destroyed while it is filling
        // the buffer.
        kaze::OS::Lock encoders(m_encoderLock, kInfinite);
        for (std::size_t k = 0; k < m_instanceTable.size(); ++k)
            for (std::size_t s = 0; s < m_instanceTable[k].streams.size(); ++s)
                if (m_instanceTable[k].streams[s].index == wanted) {
                    entry = int(k);
                    position = int(s);
                }
        auto it = m_ListEncoders.find(entry);
        if (it == m_ListEncoders.end() || !it->second.encoder) return E_FAIL;
        // The instance counts its streams by position within the plan entry, so `position` is
        // passed and not the stream index.
        if (FAILED(it->second.encoder->GetPreviewFrame(&header, buffer, position))) return E_FAIL;
    }

    // Without times a DirectShow renderer shows the picture as soon as it arrives and does not
    // wait for the clock.
    HRESULT hr = out->SetTime(nullptr, nullptr);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    hr = out->SetMediaTime(nullptr, nullptr);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    hr = out->SetActualDataLength(LONG(size));
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    // Only the discontinuity mark is taken over from the carrier; preroll is always off, so
    // preview pictures are shown even while the encoded output is marked as preroll.
    hr = out->SetDiscontinuity(carrier->IsDiscontinuity() == S_OK);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    hr = out->SetPreroll(FALSE);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    hr = out->SetSyncPoint(TRUE);
    KAZE_CHECK_TEXT(SUCCEEDED(hr), "SUCCEEDED(hr)");
    return S_OK;
}

}  // namespace brixds
