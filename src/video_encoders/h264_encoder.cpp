// One stream's H.264 encoder: kit calls, preview ring, decoder configuration.
#include "video_encoders/h264_encoder.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/system/assertion.h"
#include "base/system/system.h"

namespace brixds {
namespace {

// Drives one H.264 encoder through the H264KitCalls table. Settings gather in m_Config;
// InitEncoder checks them, makes the kit encoder and joins it to a buffer writer. PutFrame feeds
// pictures in, and encoded chunks come back through the writer's callback to GetFrame, which sends
// them to m_Callback with this encoder's id. Ahead of the first chunk goes a decoder
// configuration, read from a temporary encoder with the same settings. Previews use a ring of
// records that the kit fills and PutFrame empties, oldest first.
constexpr int32_t kOk = 0;
constexpr int32_t kInvalidArg = int32_t(0x80000003u);
constexpr int32_t kFail = int32_t(0x80000008u);

// The writer's name is only a label: the writer opens nothing.
constexpr char kWriterLabel[] = "C:\\tolvoutput.264";

constexpr unsigned kYUY2 = h264_fourcc('Y', 'U', 'Y', '2');
constexpr unsigned kBGRA = h264_fourcc('B', 'G', 'R', 'A');
constexpr unsigned kUYVY = h264_fourcc('U', 'Y', 'V', 'Y');
constexpr unsigned kBGR3 = h264_fourcc('B', 'G', 'R', '3');
constexpr unsigned kI420 = h264_fourcc('I', '4', '2', '0');
constexpr unsigned kYV12 = h264_fourcc('Y', 'V', '1', '2');
// An input format only: PutFrame doubles its stride, while preview_bytes does not take it.
constexpr unsigned kYUYV = h264_fourcc('Y', 'U', 'Y', 'V');

// Broken invariants go to the assertion sink, with the caller's line, and the caller goes on.
void Broken(const char* condition, int line = __builtin_LINE()) { WriteToLog(__FILE__, line, condition); }

// The kit's messages are formatted and dropped: nothing of them is shown or logged.
void my_printf(const char* format, ...) {
    char text[1024];
    va_list args;
    va_start(args, format);
    // Writes at most 1024 bytes with the terminator, so a longer message is cut.
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
}

void my_prg_printf(const char*, ...) {}

// The kit looks up its memory and message functions here by name. malloc and free must stay a
// matching pair, since blocks got from one go back through the other; an unknown name gives null.
void* get_rc(const char* name) {
    if (!name) return nullptr;
    if (std::strcmp(name, "malloc") == 0) return reinterpret_cast<void*>(&std::malloc);
    if (std::strcmp(name, "free") == 0) return reinterpret_cast<void*>(&std::free);
    if (std::strcmp(name, "err_printf") == 0 || std::strcmp(name, "inf_printf") == 0 ||
        std::strcmp(name, "wrn_printf") == 0)
        return reinterpret_cast<void*>(&my_printf);
    if (std::strcmp(name, "prg_printf") == 0) return reinterpret_cast<void*>(&my_prg_printf);
    return nullptr;
}

int ProcessorCount() {
    const int n = PlatformSystem::GetSystemNoOfProcessor();
    // A count below 1 must not reach SubPelPrecisionFor, where 0 would fall through to the highest
    // threshold, meant for more than four processors.
    return n < 1 ? 1 : n;
}

// Kit presets behind the two profiles.
int32_t PresetFor(H264Profiles profile) { return profile == H264_MAIN ? H264_PRESET_MAIN : H264_PRESET_BASELINE; }

}  // namespace

CH264Encoder::CH264Encoder(unsigned id, const tH264OutputCallback& callback, const H264KitCalls& kit)
    : m_uid(id), m_Callback(callback), m_kit(kit) {
    SetDefault();
}

CH264Encoder::~CH264Encoder() {
    // Done sends held pictures to the callback, so the encoder is closed while m_Callback is still
    // set.
    if (m_pEncoderInstance) UnInitialize();
    FreePreviewBuffers();
    m_Callback = nullptr;
}

void CH264Encoder::FreePreviewBuffers() {
    for (uint8_t*& buffer : m_pPreviewBuffer) {
        delete[] buffer;
        buffer = nullptr;
    }
    // The records hold plane pointers into the buffers just deleted, so they are wiped with them.
    std::memset(m_PreviewRecords, 0, sizeof m_PreviewRecords);
}

void CH264Encoder::SetDefault() {
    FreePreviewBuffers();
    std::memset(m_PreviewRecords, 0, sizeof m_PreviewRecords);
    m_PreviewBufferLen = 0;
    m_Level = 31;
    m_Profile = H264_BASELINE;
    m_KeyFrameInterval = 33;
    h264OutVideoDefaults(&m_Config.settings, H264_PRESET_BASELINE, 0);
    // These two follow the preset call, which would otherwise overwrite them.
    m_Config.settings.hrd_mode = 0;
    m_Config.settings.bit_rate_mode = 0;
    CheckSettings(m_Config);
}

int32_t CH264Encoder::SetProfile(H264Profiles profile) {
    if (profile != H264_BASELINE && profile != H264_MAIN) {
        Broken("false");
        return kFail;
    }
    // The preset replaces every setting, the level included: callers set the profile first.
    h264OutVideoDefaults(&m_Config.settings, PresetFor(profile), 0);
    m_Config.settings.hrd_mode = 0;
    m_Config.settings.bit_rate_mode = 0;
    m_Profile = profile;
    return kOk;
}

int32_t CH264Encoder::GetProfile(H264Profiles& profile) {
    profile = m_Profile;
    return kOk;
}

int32_t CH264Encoder::SetLevel(H264Levels level) {
    if (level <= 0) return kInvalidArg;
    m_Config.settings.level_id = level;
    m_Level = level;
    return kOk;
}

int32_t CH264Encoder::GetLevel(H264Levels& level) {
    level = m_Level;
    return kOk;
}

int32_t CH264Encoder::SetWidthHeight(const unsigned& width, const unsigned& height) {
    if (width == 0 || height == 0) return kFail;
    m_Config.settings.def_horizontal_size = int32_t(width);
    m_Config.settings.def_vertical_size = int32_t(height);
    return kOk;
}

int32_t CH264Encoder::GetWidthHeight(unsigned& width, unsigned& height) {
    width = unsigned(m_Config.settings.def_horizontal_size);
    height = unsigned(m_Config.settings.def_vertical_size);
    return kOk;
}

int32_t CH264Encoder::SetFrameRate(double fps) {
    // Written as a negated comparison so that NaN is refused too; `fps <= 0` would let it through.
    if (!(fps > 0)) return kFail;
    m_Config.settings.frame_rate = fps;
    return kOk;
}

int32_t CH264Encoder::GetFrameRate(double& fps) {
    fps = m_Config.settings.frame_rate;
    return kOk;
}

int32_t CH264Encoder::SetBitrate(unsigned bps) {
    if (bps == 0) return kFail;
    m_Config.settings.bit_rate = int32_t(bps);
    // The peak rate equals the target rate; both change together here and in ReintWithNewParams.
    m_Config.settings.max_bit_rate = int32_t(bps);
    return kOk;
}

int32_t CH264Encoder::GetBitrate(unsigned& bps) {
    bps = unsigned(m_Config.settings.bit_rate);
    return kOk;
}

int32_t CH264Encoder::SetKeyFrameInterval(int frames) {
    // Zero or a negative value means 33, and anything above 300 is cut: 0 gives 33, 50 stays 50,
    // 500 gives 300.
    m_KeyFrameInterval = frames <= 0 ? 33 : std::min(frames, 300);
    m_Config.settings.idr_interval = m_KeyFrameInterval;
    return kOk;
}

int32_t CH264Encoder::GetKeyFrameInterval(int* frames) {
    // Reports the kit setting, which CheckSettings may have adjusted, and not m_KeyFrameInterval.
    // A null pointer is skipped and still gives kOk.
    if (frames) *frames = m_Config.settings.idr_interval;
    return kOk;
}

int32_t CH264Encoder::GetSubPelMode(int* mode) {
    if (mode) *mode = m_Config.settings.me_subpel_mode;
    return kOk;
}

// Lets the kit check the settings and correct them in place. Corrections are kept unless the
// picture size changed, since buffers and connections rely on that size. On refusal the copy taken
// beforehand is put back, so the caller's settings are as they were.
bool CH264Encoder::CheckSettings(H264CompressorConfig& c) {
    const H264CompressorConfig kept = c;
    const int32_t r = h264OutVideoChkSettings(get_rc, &c.settings, 1, 0);
    const bool valid = r == H264ERROR_NONE || r == H264ERROR_PARAM_ADJUSTED;
    if (valid && c.settings.def_horizontal_size == kept.settings.def_horizontal_size &&
        c.settings.def_vertical_size == kept.settings.def_vertical_size)
        return true;
    // Only invalid settings are logged; a changed size just returns false.
    if (!valid) Broken("( chkSettings == H264ERROR_PARAM_ADJUSTED )||( chkSettings == H264ERROR_NONE )");
    c = kept;
    return false;
}

// Chooses motion precision from picture area and processor count, for the main profile only. An
// area equal to the threshold still gets quarter precision: with 2 processors 640x480 is exactly
// 307200 and stays quarter, while 1280x720, at 921600, is above every threshold and gets full.
int CH264Encoder::SubPelPrecisionFor(int32_t profile_id, uint32_t width, uint32_t height, int processors) {
    if (profile_id != H264_PROFILE_MAIN) return H264_SUBPEL_QUARTER;
    uint64_t threshold = 786432;
    if (processors == 1 || processors == 2) threshold = 307200;
    else if (processors == 3 || processors == 4) threshold = 442368;
    // Widened before multiplying, so a large picture cannot wrap to a small area.
    return uint64_t(width) * height > threshold ? H264_SUBPEL_FULL : H264_SUBPEL_QUARTER;
}

// A macroblock may take at most 3200 + 128 bits, a slice header and trailing bits fit in 1 KiB,
// and emulation-prevention bytes can add one byte for every two. Below 64 KiB nothing is saved.
uint32_t CH264Encoder::WriterBufferSize(uint32_t width, uint32_t height) {
    // Partial macroblocks count as whole ones: 1280x720 has 80 x 45 = 3600.
    const uint64_t macroblocks = uint64_t((width + 15) / 16) * ((height + 15) / 16);
    // 416 bytes are the 3328 bits of one macroblock. For 1280x720 this gives (3600 * 416 + 1024) *
    // 3 / 2 = 2247936.
    const uint64_t nal = (macroblocks * 416 + 1024) * 3 / 2;
    // The largest of three bounds wins. 1280x720 takes the 2247936 above over 1382400 for a raw
    // 4:2:0 picture; 160x120 needs only 51456 and gets 65536.
    const uint64_t size = std::max<uint64_t>({nal, uint64_t(width) * height * 3 / 2, 64 * 1024});
    return uint32_t(std::min<uint64_t>(size, UINT32_MAX));
}

// On success the caller owns the writer and must call its done and then its free.
int32_t CH264Encoder::OpenWriter(bufstream*& writer, tBufStreamCallback callback) const {
    writer = open_file_buf_write(kWriterLabel,
                                 WriterBufferSize(uint32_t(m_Config.settings.def_horizontal_size),
                                                  uint32_t(m_Config.settings.def_vertical_size)),
                                 nullptr, std::move(callback), 0);
    return writer ? kOk : kFail;
}

int32_t CH264Encoder::InitEncoder() {
    // Calling this again replaces the running encoder, whose held pictures still reach the
    // callback first.
    if (m_pEncoderInstance) UnInitialize();
    h264_v_settings& s = m_Config.settings;
    s.b_slice_reference = 0;
    s.b_slice_pyramid = 0;
    // Depends on the final profile and size, and is set before CheckSettings so that the kit
    // checks it too.
    s.me_subpel_mode = SubPelPrecisionFor(s.profile_id, uint32_t(s.def_horizontal_size),
                                          uint32_t(s.def_vertical_size), ProcessorCount());
    if (!CheckSettings(m_Config)) return kFail;

    m_pEncoderInstance = m_kit.New(get_rc, &s, 0, 0xFFFFFFFF, 0, 0);
    if (!m_pEncoderInstance) {
        Broken("m_pEncoderInstance");
        return kFail;
    }
    // An encoder that could not start is given back with its writer: no later call may reach a kit
    // encoder that was never initialised.
    if (OpenWriter(m_pBufferStream, [this](tCallbackInfo c) { GetFrame(c); }) != kOk) {
        Broken("m_pBufferStream");
        UnInitialize();
        return kFail;
    }
    // The writer's callback holds `this`, so this object must stay in place until UnInitialize has
    // freed the writer.
    if (m_kit.Init(m_pEncoderInstance, m_pBufferStream, 0, 0) != H264ERROR_NONE) {
        Broken("retVal == 0");
        UnInitialize();
        return kFail;
    }
    return kOk;
}

// Closes in a fixed order. Done comes first, because it still writes into the stream and the
// preview records; then the writer and the ring go, and the kit encoder is freed last. It may be
// called with nothing open, or after an InitEncoder that got only part of the way.
int32_t CH264Encoder::UnInitialize() {
    if (m_pEncoderInstance) m_kit.Done(m_pEncoderInstance, 0);  // held pictures reach the callback
    if (m_pBufferStream) {
        m_pBufferStream->done(m_pBufferStream, 0);
        m_pBufferStream->free(m_pBufferStream);
        m_pBufferStream = nullptr;
    }
    FreePreviewBuffers();
    if (m_pEncoderInstance) m_kit.Free(m_pEncoderInstance);
    m_pEncoderInstance = nullptr;
    m_PreviewWriteCount = 0;
    // Makes the next encoder send its decoder configuration again before its first chunk.
    m_ChunkCount = 0;
    m_PreviewReadIndex = 0;
    m_PreviewsOut = 0;
    return kOk;
}

int32_t CH264Encoder::ReintWithNewParams(unsigned bps) {
    UnInitialize();
    if (bps == 0) return kFail;
    m_Config.settings.bit_rate = int32_t(bps);
    m_Config.settings.max_bit_rate = int32_t(bps);
    const int32_t hr = InitEncoder();
    if (hr != kOk) return hr;
    // An encoder that makes no previews (nothing shows them) goes on without.
    if (m_PreviewFourcc == 0) return kOk;
    // UnInitialize freed the ring but kept the FourCC. Setting it again cannot be held up by
    // records still out, as that count is back at zero.
    return SetPreviewFourcc(m_PreviewFourcc) == kOk ? kOk : kFail;
}

namespace {

// Bytes of one preview picture of w x h in `fourcc`; 0 for a FourCC the ring does not take.
uint32_t preview_bytes(unsigned fourcc, uint32_t w, uint32_t h) {
    switch (fourcc) {
    case kBGRA: return w * h * 4;
    // Rows are padded to a multiple of four bytes: 5 pixels take 15 bytes and are stored in 16.
    case kBGR3: return ((3 * w + 3) & ~3u) * h;
    case kYUY2:
    case kUYVY: return w * h * 2;
    case kYV12:
    case kI420: return uint32_t(w * h * 1.5);
    default: return 0;
    }
}

}  // namespace

int32_t CH264Encoder::SetPreviewFourcc(unsigned fourcc) {
    const uint32_t size = preview_bytes(fourcc, uint32_t(m_Config.settings.def_horizontal_size),
                                        uint32_t(m_Config.settings.def_vertical_size));
    // Refused before the ring is touched, so an unknown FourCC or a missing size leaves the
    // current previews working.
    if (size == 0) return kFail;
    if (m_pPreviewBuffer[0]) Broken("m_pPreviewBuffer[index]==NULL");
    // The kit writes into the records it holds: their buffers stay until it has given them back.
    if (m_PreviewsOut > 0) return kFail;
    FreePreviewBuffers();
    // Only the size and format are noted here; MakePreviewBuffers allocates when a preview is
    // first asked for.
    m_PreviewBufferLen = size;
    m_PreviewFourcc = fourcc;
    return kOk;
}

bool CH264Encoder::MakePreviewBuffers() {
    // The buffers are made and freed as a set, so the first one stands for all of them.
    if (m_pPreviewBuffer[0]) return true;
    if (m_PreviewFourcc == 0) return false;
    const uint32_t w = uint32_t(m_Config.settings.def_horizontal_size);
    const uint32_t h = uint32_t(m_Config.settings.def_vertical_size);
    const uint32_t size = m_PreviewBufferLen;
    const unsigned fourcc = m_PreviewFourcc;
    for (int i = 0; i < kPreviewRecords; ++i) {
        uint8_t* buffer = new uint8_t[size];
        m_pPreviewBuffer[i] = buffer;
        h264_preview_frame& r = m_PreviewRecords[i];
        std::memset(&r, 0, sizeof r);
        r.fourcc = fourcc;
        r.width = int32_t(w);
        r.height = int32_t(h);
        switch (fourcc) {
        case kBGRA:
        case kBGR3: {
            // The plane starts at the last row and steps backwards. For BGRA at 640x480 the stride
            // is 2560, so plane 0 begins at byte 2560 * 479 = 1226240 with stride -2560.
            const int32_t stride = fourcc == kBGRA ? int32_t(4 * w) : int32_t((3 * w + 3) & ~3u);
            r.plane[0] = buffer + size_t(stride) * (h - 1);  // bottom-up
            r.stride[0] = -stride;
            break;
        }
        case kYUY2:
        case kUYVY:
            r.plane[0] = buffer;
            r.stride[0] = int32_t(2 * w);
            break;
        default:
            // Both planar formats share this layout. At 640x480 the second plane starts at byte
            // 307200 and the third at 384000, each with a stride of 320.
            r.plane[0] = buffer;
            r.stride[0] = int32_t(w);
            r.plane[1] = buffer + size_t(w) * h;
            r.plane[2] = r.plane[1] + size_t(w / 2) * (h / 2);
            r.stride[1] = r.stride[2] = int32_t(w / 2);
            break;
        }
    }
    return true;
}

// Encodes one picture and may hand back one finished preview, often of an earlier picture.
// `length` is the room in `preview` on entry and the bytes copied on return, 0 when none came out.
int32_t CH264Encoder::PutFrame(uint8_t* data, int width, int height, unsigned fourcc, uint8_t* preview,
                               unsigned& length, bool makePreview) {
    if (!m_pEncoderInstance) return kFail;
    void* ext[16] = {};
    if (makePreview && MakePreviewBuffers()) {
        h264_preview_frame& handed = m_PreviewRecords[m_PreviewWriteCount % kPreviewRecords];
        // Cleared so that the flags of the record's previous use cannot pass for a finished
        // picture.
        handed.flags = 0;
        ext[0] = &handed;
        ++m_PreviewWriteCount;
        ++m_PreviewsOut;
    }
    // The stride is in bytes for YUYV, two per pixel, so 640 pixels give 1280; the other formats
    // pass the width. The preview option goes with a record only.
    const int32_t r = m_kit.PutFrame(m_pEncoderInstance, data, fourcc == kYUYV ? 2 * width : width, width, height,
                                     fourcc, ext[0] ? H264_OPT_PREVIEW : 0, ext);

    // At most one reconstructed picture leaves per call, the oldest first.
    const unsigned capacity = length;
    length = 0;
    h264_preview_frame& oldest = m_PreviewRecords[m_PreviewReadIndex];
    constexpr uint32_t kComplete = H264_PREVIEW_WRITTEN | H264_PREVIEW_COMPLETE;
    // Both flags are needed: a record that is written but not complete stays with the kit until a
    // later call.
    if (m_PreviewsOut > 0 && (oldest.flags & kComplete) == kComplete) {
        if (preview && capacity >= m_PreviewBufferLen) {
            std::memcpy(preview, m_pPreviewBuffer[m_PreviewReadIndex], m_PreviewBufferLen);
            length = m_PreviewBufferLen;
        } else if (preview) {
            Broken("previewBuffLen >= m_PreviewBufferLen");
        }
        // Reached even if the caller gave no buffer or too small a one. The picture is then
        // dropped, because keeping it would block every later one behind it.
        oldest.flags &= ~kComplete;
        m_PreviewReadIndex = (m_PreviewReadIndex + 1) % kPreviewRecords;
        --m_PreviewsOut;
    }
    // Nothing asked for and nothing out: the ring's memory goes until a preview is asked for again.
    if (!makePreview && m_PreviewsOut == 0 && m_pPreviewBuffer[0]) {
        FreePreviewBuffers();
        // Both positions restart together, so the next record handed out is also the next one
        // read.
        m_PreviewWriteCount = 0;
        m_PreviewReadIndex = 0;
    }
    // A kit error is logged after the preview work is done, and the call still returns kOk.
    if (r != H264ERROR_NONE) Broken("retValue == H264ERROR_NONE");
    return kOk;
}

void CH264Encoder::GetFrame(tCallbackInfo c) {
    // The configuration goes out once per encoder, ahead of its first chunk. If it cannot be
    // built, the chunk is still sent and no second attempt follows.
    if (m_ChunkCount == 0) {
        uint8_t* config = nullptr;
        int n = 0;
        if (GetAVCDecoderConfig(config, n) == kOk && config && n > 0) {
            // Four zero bytes: the packet type and composition time of the configuration sample.
            std::vector<uint8_t> block(4 + size_t(n), 0);
            // The block lives only until the callback returns, so a receiver that needs the bytes
            // later has to copy them.
            std::memcpy(block.data() + 4, config, size_t(n));
            m_Callback(tUIDAndConfRecord{m_uid, true}, tCallbackInfo{block.data(), uint32_t(block.size()), 1, 0});
        }
        delete[] config;
    }
    ++m_ChunkCount;
    m_Callback(tUIDAndConfRecord{m_uid, false}, c);
}

// Builds the decoder configuration from a short-lived second encoder and leaves the running one
// alone. On success the caller owns `data` and frees it with delete[]; on failure `data` and `len`
// are not written.
int32_t CH264Encoder::GetAVCDecoderConfig(uint8_t*& data, int& len) {
    if (!CheckSettings(m_Config)) return kFail;
    h264venc_tt* temporary = m_kit.New(get_rc, &m_Config.settings, 0, 0xFFFFFFFF, 0, 0);
    if (!temporary) {
        Broken("tempH264Encoder");
        return kFail;
    }
    // A temporary encoder never receives a picture, so it writes nothing; were it to, its bytes
    // must not come back into this encoder's callback, which is what asked for it.
    bufstream* writer = nullptr;
    int32_t result = kOk;
    if (OpenWriter(writer, [](tCallbackInfo) {}) != kOk) {
        Broken("tempVideobs");
        result = kFail;
    } else if (m_kit.Init(temporary, writer, 0, 0) != H264ERROR_NONE) {
        Broken("retVal == 0");
        result = kFail;
    }

    if (result == kOk) {
        std::vector<uint8_t> buffer(1024);
        // Goes in as the room in the buffer and comes back as the bytes used. If the call fails,
        // both lists stay empty and the check below returns kFail.
        int32_t length = int32_t(buffer.size());
        std::list<std::unique_ptr<PictureParameterSet>> pictureSets;
        std::list<std::unique_ptr<SequenceParameterSet>> sequenceSets;
        if (m_kit.GetParSets(temporary, &m_Config.settings, buffer.data(), &length) == H264ERROR_NONE)
            ExtractParameterSets(buffer.data(), length, pictureSets, sequenceSets);

        AVCDecoderConfigurationRecord record;
        for (auto& s : sequenceSets) record.sequenceParameterSets.push_back(std::move(s));
        for (auto& s : pictureSets) record.pictureParameterSets.push_back(std::move(s));
        // The record needs both kinds of set: the sequence set supplies its indications, and at
        // least one picture set must be there.
        if (record.CopyIndicationsFromSequenceParameterSet() && !record.pictureParameterSets.empty()) {
            long size = 0;
            const uint8_t* bytes = record.GetByteArray(size);
            data = new uint8_t[size_t(size)];
            // Copied because the record goes out of scope at the end of this block.
            std::memcpy(data, bytes, size_t(size));
            len = int(size);
        } else {
            result = kFail;
        }
    }

    // Success and failure both come through here, so the temporary encoder and its writer are
    // released either way, in the same order as in UnInitialize.
    m_kit.Done(temporary, 0);
    if (writer) {
        writer->done(writer, 0);
        writer->free(writer);
    }
    m_kit.Free(temporary);
    return result;
}

// Splits a byte stream at its four-byte start codes and sorts the parameter sets into the two
// lists, without the start codes. Other units are skipped. The result is true in every case, so
// callers judge by the lists.
bool CH264Encoder::ExtractParameterSets(const uint8_t* p, int n,
                                        std::list<std::unique_ptr<PictureParameterSet>>& pictureSets,
                                        std::list<std::unique_ptr<SequenceParameterSet>>& sequenceSets) {
    // The shortest useful input is a start code and one byte.
    if (!p || n < 5) {
        Broken("psLength>4");
        return true;
    }
    auto is_start = [&](int i) { return p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 0 && p[i + 3] == 1; };
    std::vector<int> starts;  // offsets just past each start code
    for (int i = 0; i + 4 <= n; ++i) {
        if (is_start(i)) {
            starts.push_back(i + 4);
            // Together with the loop's own step this moves past the whole start code.
            i += 3;
        }
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        const int begin = starts[k];
        // A unit ends where the next start code begins. In 00 00 00 01 67 AA BB 00 00 00 01 68 CC
        // the starts are 4 and 11, so the units are bytes 4 to 6 and 11 to 12.
        const int end = k + 1 < starts.size() ? starts[k + 1] - 4 : n;
        const int size = end - begin;
        // Drops empty units and those whose length does not fit the 16-bit length field.
        if (size < 1 || size > 0xFFFF) continue;
        // The low five bits hold the unit type: 0x67 gives 7, a sequence set, and 0x68 gives 8, a
        // picture set.
        const int type = p[begin] & 0x1F;
        if (type != 7 && type != 8) continue;
        auto bytes = std::make_unique<uint8_t[]>(size_t(size));
        std::memcpy(bytes.get(), p + begin, size_t(size));
        if (type == 7) {
            auto set = std::make_unique<SequenceParameterSet>();
            set->length = uint16_t(size);
            set->data = std::move(bytes);
            sequenceSets.push_back(std::move(set));
        } else {
            auto set = std::make_unique<PictureParameterSet>();
            set->length = uint16_t(size);
            set->data = std::move(bytes);
            pictureSets.push_back(std::move(set));
        }
    }
    return true;
}

}  // namespace brixds
