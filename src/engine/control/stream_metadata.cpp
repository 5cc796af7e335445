// Stream metadata: the server message and the multiplexers' onMetaData keys.
#include "engine/control/stream_metadata.h"

#include <cmath>
#include <cstring>
#include <ctime>

#include "base/system/assertion.h"
#include "base/text/text_conversion.h"
#include "engine/core/tidewell_core.h"
#include "engine/graphs/mux_stream_pin.h"
#include "mux/flv_mux_interfaces.h"

namespace TWCore {

namespace {

// The largest length a two-byte field can hold, 65535. It decides between short and long strings
// and is also the limit for keys.
constexpr size_t kMaxShortString = 0xFFFF;

// AMF0 into a growing buffer.
class AmfWriter {
public:
    // The reserve only saves reallocations; the buffer still grows when the estimate is too low.
    explicit AmfWriter(size_t reserve) { m_bytes.reserve(reserve); }
    // A type marker comes first, then a big-endian length, then the raw bytes without a
    // terminator. "onMetaData" becomes 02 00 0A and its ten bytes; a text of 65536 bytes gets
    // marker 0C and a four-byte length.
    void String(const std::string& text) {
        if (text.size() > kMaxShortString) {
            m_bytes.push_back(0x0C);
            Be(uint32_t(text.size()), 4);
        } else {
            m_bytes.push_back(0x02);
            Be(uint32_t(text.size()), 2);
        }
        m_bytes.insert(m_bytes.end(), text.begin(), text.end());
    }
    // The double's bit pattern is copied with memcpy, which avoids an aliasing violation, and
    // written high byte first: 1.0 gives 00 3F F0 and six zero bytes.
    void Number(double value) {
        m_bytes.push_back(0x00);
        uint64_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        Be(bits, 8);
    }
    // A key carries no type marker, only its length and bytes. An oversized key is refused before
    // anything is written, so the buffer stays well formed.
    bool Key(const std::string& key) {
        if (key.size() > kMaxShortString) {
            WriteToLog(__FILE__, __LINE__, "key.size() < 65536");
            return false;
        }
        Be(uint32_t(key.size()), 2);
        m_bytes.insert(m_bytes.end(), key.begin(), key.end());
        return true;
    }
    // The value is written only when its key was; a value without a key would put a reader of the
    // object out of step.
    void StringProperty(const std::string& key, const std::string& value) {
        if (Key(key)) String(value);
    }
    void NumberProperty(const std::string& key, double value) {
        if (Key(key)) Number(value);
    }
    void Byte(uint8_t b) { m_bytes.push_back(b); }
    // Moves the buffer out, so it must be the last call on a writer.
    std::vector<unsigned char> Take() { return std::move(m_bytes); }

private:
    // Big-endian output of the lowest `bytes` bytes: Be(10, 2) appends 00 0A. Higher bytes of the
    // value are dropped silently, so callers check the length first.
    void Be(uint64_t value, int bytes) {
        for (int i = bytes - 1; i >= 0; --i) m_bytes.push_back(uint8_t(value >> (8 * i)));
    }
    std::vector<unsigned char> m_bytes;
};

// The stored setting counts from zero, hence the added one: 0 is reported as 1 and 4 as 5. Format
// 2 reads the H.264 setting, every other format the VP6 one.
int KeyframeFrequency(const tTidewellCoreConfig& config) {
    const auto& settings = config.videoinfo.encoderSettings;
    return (config.videoinfo.format == 2 ? settings.h264.keyframeFrequency : settings.vp6.keyframeFrequency) + 1;
}

// asctime_r ends its text with a newline, which stays in the result. The 64 bytes exceed the 26 it
// requires; a failed conversion gives an empty string.
std::string AsctimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char text[64] = {};
    if (!localtime_r(&now, &local) || !asctime_r(&local, text)) return {};
    return text;
}

}  // namespace

// A level is often stored slightly under its decimal value: 3.1f times ten is about 30.9999990, so
// the fraction above 0.5 lifts it to 31 where a plain cast would give 30.
int AvcLevelCode(float level) {
    const double tenfold = double(level) * 10.0;
    const double whole = std::floor(tenfold);
    const int code = int(tenfold - whole > 0.5 ? whole + 1 : whole);
    return code == 16 ? 11 : code;
}

int AvcProfileCode(uint8_t profile) { return profile == 1 ? 66 : profile == 2 ? 77 : 0; }

const char* VideoCodecId(uint16_t format) { return format == 2 ? "avc1" : "VP62"; }

const char* AudioCodecId(uint16_t format) {
    switch (format) {
        case 1: return ".mp3";
        case 2: return "nmos";
        case 3:
        case 4: return "mp4a";
        default: return "";
    }
}

std::string MetadataText(const std::wstring& text) {
    std::string out;
    if (PlatformStringConversion::PlatformUTF32ToUTF8(text, out)) return out;
    // A value that is no valid text still describes something: keep what can be encoded.
    out.clear();
    // Converting one character at a time limits the damage: only the character that fails is
    // replaced, and its neighbours survive.
    for (wchar_t c : text) {
        std::string one;
        if (!PlatformStringConversion::PlatformUTF32ToUTF8(std::wstring(1, c), one)) one = "\xEF\xBF\xBD";
        out += one;
    }
    return out;
}

std::vector<unsigned char> BuildServerMetadata(const tTidewellCoreConfig& config, size_t stream,
                                               const std::string& creationDate) {
    size_t userBytes = 0;
    // Counts wide characters rather than UTF-8 bytes, which is enough because the sum serves only
    // as a reserve.
    for (const auto& [key, value] : config.metadata) userBytes += key.size() + value.size();
    AmfWriter amf(4096 + userBytes);
    amf.String("onMetaData");
    // Opens the object. Everything up to the three closing bytes must be key and value pairs.
    amf.Byte(0x03);
    for (const auto& [key, value] : config.metadata) amf.StringProperty(MetadataText(key), MetadataText(value));
    amf.StringProperty("presetname", MetadataText(config.presetName));
    amf.StringProperty("creationdate", creationDate);
    // A stream index beyond the configured outputs gets no video keys, but the message is still
    // completed with the audio part.
    if (config.hasVideo && stream < config.videoinfo.encVideoInfo.size()) {
        const tEncVideoInfo& out = config.videoinfo.encVideoInfo[stream];
        amf.StringProperty("videodevice", MetadataText(config.videoinfo.deviceName));
        amf.NumberProperty("framerate", config.videoinfo.frameRate);
        amf.NumberProperty("width", out.width);
        amf.NumberProperty("height", out.height);
        amf.StringProperty("videocodecid", VideoCodecId(config.videoinfo.format));
        amf.NumberProperty("videodatarate", out.bitrate);
        if (config.videoinfo.format == 1) amf.NumberProperty("videokeyframe_frequency", KeyframeFrequency(config));
        if (config.videoinfo.format == 2) {
            amf.NumberProperty("avclevel", AvcLevelCode(config.videoinfo.encoderSettings.h264.level));
            amf.NumberProperty("avcprofile", AvcProfileCode(config.videoinfo.encoderSettings.h264.profile));
            amf.NumberProperty("videokeyframe_frequency", KeyframeFrequency(config));
        }
    }
    if (config.hasAudio) {
        amf.StringProperty("audiodevice", MetadataText(config.audioinfo.deviceName));
        amf.NumberProperty("audiosamplerate", config.audioinfo.sampleRate);
        amf.NumberProperty("audiochannels", config.audioinfo.channels == 1 ? 1 : 2);
        amf.NumberProperty("audioinputvolume", config.audioinfo.volume);
        // Other formats have no codec id, so the key is left out instead of being sent with an
        // empty text.
        if (config.audioinfo.format >= 1 && config.audioinfo.format <= 4)
            amf.StringProperty("audiocodecid", AudioCodecId(config.audioinfo.format));
        amf.NumberProperty("audiodatarate", config.audioinfo.bitrate);
    }
    // Two zero bytes are an empty key, and 09 after it is the AMF0 end-of-object marker; the three
    // belong together.
    amf.Byte(0x00);
    amf.Byte(0x00);
    amf.Byte(0x09);
    return amf.Take();
}

// ---- the engine's side ----

namespace {

// Multiplexer `index`, its pin "stream" and an interface of that pin.
template <class I>
kaze::com_ptr<I> MuxPinInterface(TidewellCore& core, IGraphBuilder* graph, size_t index, bool& found) {
    // `found` separates two reasons for a null result: false when the graph, the name or the
    // filter is missing, true when the filter exists but the pin or its interface does not.
    found = false;
    kaze::com_ptr<I> face;
    velkor::common::TWString<wchar_t> name;
    if (!graph || FAILED(core.GetMuxNameByIndex(index, name))) return face;
    eMuxStep failed = eMuxStep::kNone;
    MuxStreamInterface(graph, name.c_str(), face, &failed);
    found = failed != eMuxStep::kFilter;
    return face;
}

}  // namespace

HRESULT TidewellCore::SendMetadataToMux() {
    const tTidewellCoreConfig config = ConfigCopy();
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    // A session without video still has one multiplexer to describe, so the count is 1 then;
    // kMaxStreams caps it in both cases.
    const size_t streams = std::min<size_t>(config.hasVideo ? config.videoinfo.encVideoInfo.size() : 1, kMaxStreams);
    for (size_t i = 0; i < streams; ++i) {
        bool found = false;
        const auto metadata = MuxPinInterface<BrixGlint::IMetadata>(*this, graph, i, found);
        // The first multiplexer without the interface ends the whole call, while those before it
        // keep the values they were given.
        if (!metadata) return E_FAIL;
        for (const auto& [key, value] : config.metadata) {
            const std::string k = MetadataText(key), v = MetadataText(value);
            // The same key limit as in AmfWriter::Key, but here an oversized key is skipped
            // without a log entry.
            if (k.size() <= kMaxShortString) metadata->PutString(k.c_str(), v.c_str(), ULONG(v.size()));
        }
        const std::string preset = MetadataText(config.presetName);
        metadata->PutString("presetname", preset.c_str(), ULONG(preset.size()));
        if (config.hasVideo && i < config.videoinfo.encVideoInfo.size()) {
            const tEncVideoInfo& out = config.videoinfo.encVideoInfo[i];
            // The value reported when the multiplexer cannot be found or does not offer
            // IFlvMetaData.
            double frameRate = 15.0;
            velkor::common::TWString<wchar_t> name;
            GetMuxNameByIndex(i, name);
            kaze::com_ptr<IBaseFilter> mux;
            kaze::com_ptr<BrixFlvSDK::IFlvMetaData> muxMeta;
            // The rate comes from the multiplexer itself, whereas BuildServerMetadata reports the
            // configured one, so the two can differ.
            if (SUCCEEDED(graph->FindFilterByName(name.c_str(), mux.out())) && mux &&
                SUCCEEDED(mux->QueryInterface(BrixFlvSDK::IID_IFlvMetaData, reinterpret_cast<void**>(muxMeta.out()))) &&
                muxMeta)
                muxMeta->GetFramerate(&frameRate);
            const std::string device = MetadataText(config.videoinfo.deviceName);
            metadata->PutString("videodevice", device.c_str(), ULONG(device.size()));
            metadata->PutNumber("framerate", frameRate);
            metadata->PutNumber("width", out.width);
            metadata->PutNumber("height", out.height);
            metadata->PutString("videocodecid", VideoCodecId(config.videoinfo.format));
            metadata->PutNumber("videokeyframe_frequency", KeyframeFrequency(config));
            metadata->PutNumber("videodatarate", out.bitrate);
        }
        if (config.hasAudio) {
            const std::string device = MetadataText(config.audioinfo.deviceName);
            metadata->PutString("audiodevice", device.c_str(), ULONG(device.size()));
            metadata->PutNumber("audiosamplerate", config.audioinfo.sampleRate);
            metadata->PutNumber("audiochannels", config.audioinfo.channels == 1 ? 1 : 2);
            metadata->PutNumber("audioinputvolume", config.audioinfo.volume);
            if (config.audioinfo.format >= 1 && config.audioinfo.format <= 4)
                metadata->PutString("audiocodecid", AudioCodecId(config.audioinfo.format));
            metadata->PutNumber("audiodatarate", config.audioinfo.bitrate);
        }
    }
    return S_OK;
}

HRESULT TidewellCore::SendMetadataToOutputManager() {
    const tTidewellCoreConfig config = ConfigCopy();
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    const size_t streams = std::min<size_t>(config.hasVideo ? config.videoinfo.encVideoInfo.size() : 1, kMaxStreams);
    // Taken once before the loop so that all streams of the session carry the same date.
    const std::string created = AsctimeNow();
    for (size_t i = 0; i < streams; ++i) {
        bool found = false;
        const auto muxConfig = MuxPinInterface<BrixFlvSDK::IFlvMuxConfig>(*this, graph, i, found);
        // A missing multiplexer fails the call, but one whose pin lacks IFlvMuxConfig is merely
        // skipped, since without a channel id its message could not be addressed.
        if (!found) return E_FAIL;
        if (!muxConfig) continue;
        const std::vector<unsigned char> message = BuildServerMetadata(config, i, created);
        m_OutputManager.SetChIdToServerMetadata(muxConfig->GetChannelId(), "@setDataFrame", message.data(),
                                                uint32_t(message.size()));
    }
    return S_OK;
}

void TidewellCore::SetChIdToMetaData() {
    // Runs on a multiplexer's thread with that multiplexer's lock held: the faces kept when the
    // session was built are used, so no other multiplexer's lock is taken (that order would
    // invert between two multiplexers).
    std::vector<std::pair<kaze::com_ptr<BrixFlvSDK::IFlvMuxConfig>, kaze::com_ptr<BrixGlint::IMetadata>>> muxes;
    {
        // The lock covers only the copying of the pointers; the calls on the interfaces come after
        // its release. Pairs are formed by index, so the shorter list sets the count.
        std::lock_guard<std::mutex> lock(m_muxConfigsLock);
        for (size_t i = 0; i < m_muxConfigs.size() && i < m_muxMetadata.size(); ++i)
            muxes.emplace_back(m_muxConfigs[i], m_muxMetadata[i]);
    }
    if (muxes.empty()) {
        // Outside a built session: look the multiplexers up by name.
        const tTidewellCoreConfig config = ConfigCopy();
        const kaze::com_ptr<IGraphBuilder> graph = Graph();
        const size_t streams = std::min<size_t>(config.hasVideo ? config.videoinfo.encVideoInfo.size() : 1, kMaxStreams);
        for (size_t i = 0; i < streams; ++i) {
            bool found = false;
            // `found` is not evaluated here: a failed lookup leaves a null pointer in the pair,
            // which the loop below filters out.
            muxes.emplace_back(MuxPinInterface<BrixFlvSDK::IFlvMuxConfig>(*this, graph, i, found),
                               MuxPinInterface<BrixGlint::IMetadata>(*this, graph, i, found));
        }
    }
    for (const auto& [muxConfig, metadata] : muxes) {
        // An incomplete pair is logged and passed over, so one multiplexer without its interfaces
        // does not keep the others from being updated.
        if (!muxConfig || !metadata) {
            WriteToLog(__FILE__, __LINE__, "pMuxConfig && pMetadata");
            continue;
        }
        m_OutputManager.SetChIDToMetaData(muxConfig->GetChannelId(), metadata->GetIEcmArray());
    }
}

}  // namespace TWCore
