// The bytes of the output pin's packets: video and audio tag bodies, the AVC and AAC sequence
// headers and end of sequence, the onMetaData array and its size, and the onFI time codes.
#include "mux/flv_mux_outpin.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "base/system/assertion.h"
#include "base/streams/buf_stream.h"
#include "graph/allocator.h"
#include "mux/flv_mux_filter.h"

namespace BrixFlvMux {

using BrixFlvSDK::kCodecAAC;
using BrixFlvSDK::kCodecFlvVideo;
using BrixFlvSDK::kCodecH264;
using BrixFlvSDK::kCodecMP3;
using BrixFlvSDK::kCodecNellymoser;
using BrixFlvSDK::kCodecUndefined;

namespace {

// Builds the packet bodies of the output pin and passes each one to send, the single door to the
// channel. Most bodies are assembled in the shared m_body, so the next packet overwrites the bytes
// of the last, and a receiver must be done with them when the call returns. Time codes take a
// second path: onTimecode queues them under m_tc_mutex, and onfi_step later picks the one matching
// the stream time through getTimecode.
constexpr unsigned char kOnMetaDataName[] = {0x02, 0x00, 0x0A, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'};
// The two bytes before the letters hold their count, high byte first: 0x00 0x04 for the four
// letters of onFI. A changed name needs a changed count.
constexpr unsigned char kOnFIName[] = {0x02, 0x00, 0x04, 'o', 'n', 'F', 'I'};
constexpr unsigned kTimecodeChars = 12;

// Fractions of a second are lost here, so getSystemTime takes its milliseconds from the time point
// itself.
std::tm local_time(std::chrono::system_clock::time_point when) {
    const time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm t{};
    localtime_r(&seconds, &t);
    return t;
}

}  // namespace

void Outpin::send(int32_t kind, int32_t codec, unsigned char* data, uint32_t length, uint32_t time) {
    if (!m_channel) return;
    BrixFlvSDK::tPacket packet{kind, codec, data, length, time};
    try {
        m_channel(packet);
    } catch (...) {
        // The channel is the engine's; nothing of it may unwind through the streaming thread.
        WriteToLog(__FILE__, __LINE__, "output channel threw");
    }
}

// ---- video --------------------------------------------------------------------------------

void Outpin::send_video_body(IMediaSample* sample, BYTE* data, LONG length, bool key, uint32_t time) {
    const bool h264 = m_video_format == kVideoH264;
    const LONG header = h264 ? 1 : 2;
    BYTE* body;
    // With enough prefix the header is written in place and the frame is not copied. Other samples
    // go through m_body, because the bytes in front of their data are not ours to write.
    if (BrixFlvSDK::Allocator::prefix_of(sample) >= header) {
        body = data - header;  // the prefix our allocator keeps in front of every frame
    } else {
        m_body.resize(size_t(header + length));
        std::memcpy(m_body.data() + header, data, size_t(length));
        body = m_body.data();
    }
    // The high four bits tell key frame from inter frame and the low four hold the codec: an H.264
    // key frame gives 0x10 | 7 = 0x17, an inter frame 0x27.
    body[0] = BYTE((key ? 0x10 : 0x20) | (h264 ? 7 : m_codec_id));
    if (!h264) body[1] = m_vp6_adjustment;
    send(BrixFlvSDK::kPacketVideo, h264 ? kCodecH264 : kCodecFlvVideo, body, uint32_t(header + length), time);
}

// Sent as a key frame, so the first byte is 0x17. The packet type that marks a sequence header is
// not written here and must already be in data.
void Outpin::SendAVCDecoderConfig(IMediaSample* sample, BYTE* data, LONG length, uint32_t time) {
    send_video_body(sample, data, length, true, time);
}

void Outpin::SendAVCEndSequence() {
    m_body.assign({0x17, 0x02, 0x00, 0x00, 0x00});
    // Reference time counts 100 ns units, so 25'000'000 becomes 2500 ms. The clamp keeps the value
    // within 32 bits, since casting a double outside that range is undefined.
    const double ms = m_video_reftime == kUnset ? 0.0 : std::clamp(double(m_video_reftime) / 10'000.0, 0.0, 4'294'967'295.0);
    send(BrixFlvSDK::kPacketVideo, kCodecH264, m_body.data(), uint32_t(m_body.size()), packet_time(uint32_t(ms)));
}

// ---- sound --------------------------------------------------------------------------------

uint32_t Outpin::send_audio_body(uint32_t time, int samples, bool sendIt) {
    const bool aac = m_audio_codec == kAudioAAC;
    m_body.clear();
    m_body.push_back(m_audio_tag_header);
    // In an AAC body the second byte is 0x01 for raw frames and 0x00 for the sequence header that
    // SendASCPacket builds.
    if (aac) m_body.push_back(0x01);
    for (int i = 0; i < samples; ++i) {
        IMediaSample* s = m_audio_samples[size_t(i)];
        BYTE* data = nullptr;
        // An unreadable sample is logged and left out; the others still go into the same body.
        if (FAILED(s->GetPointer(&data)) || !data) {
            WriteToLog(__FILE__, __LINE__, "pBuffer");
            continue;
        }
        const LONG n = s->GetActualDataLength();
        if (m_audio_codec == kAudioNellymoser) check(n >= 64 && n % 64 == 0, __FILE__, __LINE__, "length % 64 == 0");
        if (n > 0) m_body.insert(m_body.end(), data, data + n);
    }
    const int32_t codec = aac ? kCodecAAC : m_audio_codec == kAudioMP3 ? kCodecMP3 : kCodecNellymoser;
    // Without sendIt the body is built only to learn its size, which includes the header bytes.
    if (sendIt) send(BrixFlvSDK::kPacketAudio, codec, m_body.data(), uint32_t(m_body.size()), time);
    return uint32_t(m_body.size());
}

void Outpin::SendASCPacket() {
    if (m_asc_length == 0) {
        WriteToLog(__FILE__, __LINE__, "m_asc_length > 0");
        return;  // an empty sequence header would only confuse a decoder
    }
    m_body.clear();
    m_body.push_back(m_audio_tag_header);
    m_body.push_back(0x00);
    m_body.insert(m_body.end(), m_asc.begin(), m_asc.begin() + m_asc_length);
    send(BrixFlvSDK::kPacketAudio, kCodecAAC, m_body.data(), uint32_t(m_body.size()), m_stream_sync ? m_stream_offset : 0);
}

// ---- onMetaData ---------------------------------------------------------------------------

bool Outpin::stream_is_f4v() const {
    // Video decides whenever there is any: H.264 with MP3 counts, another video codec with AAC
    // does not. The audio codec matters only in a stream without video.
    return (m_have_video && m_video_format == kVideoH264) || (!m_have_video && m_audio_codec == kAudioAAC);
}

// The final onMetaData body is written over the reserved one and must fit in it, hence the extra
// room.
uint32_t Outpin::metadata_size() { return uint32_t(sizeof kOnMetaDataName) + m_metadata->GetSize() + kMetadataRoom; }

void Outpin::SendMetadataInfoPkt() {
    if (!m_channel || stream_is_f4v()) return;
    send(BrixFlvSDK::kPacketMetadataSize, kCodecUndefined, nullptr, metadata_size(), m_stream_sync ? m_stream_offset : 0);
}

void Outpin::fill_metadata() {
    BrixGlint::IEcmaArray& meta = *m_metadata;
    if (m_have_video) {
        const VIDEOINFOHEADER& vih = m_filter->video_pin().vih();
        meta.PutNumber("width", vih.bmiHeader.biWidth);
        meta.PutNumber("height", vih.bmiHeader.biHeight);
        // A frame time of 400'000 units gives 25 frames per second; a zero would divide by zero,
        // so the key is left out.
        if (vih.AvgTimePerFrame > 0) meta.PutNumber("framerate", 1e7 / double(vih.AvgTimePerFrame));
    }
    // Entered as zero so that the three keys exist and are counted by GetSize.
    meta.PutNumber("duration", 0);
    meta.PutNumber("lasttimestamp", 0);
    meta.PutNumber("lastkeyframetimestamp", 0);
    const std::tm now = local_time(m_now());
    char date[32] = {};
    asctime_r(&now, date);  // 24 characters and a line feed
    meta.PutString("creationdate", date);
    meta.PutString("kazeversion", "3.1.0.8703");
    // Must be set before the call below, which otherwise returns at once and leaves out the cue
    // points gathered so far.
    m_metadata_live = true;
    refresh_cue_points();
}

void Outpin::refresh_cue_points() {
    if (!m_metadata_live || m_cue_points.empty()) return;
    kaze::com_ptr<BrixGlint::IEcmaArray> list;
    list.attach(new (std::nothrow) BrixFlvSDK::CEcmaArray());
    if (!list) return;
    list->AddRef();
    unsigned index = 0;
    // The list is rebuilt in full on each call, with the keys "0", "1", "2" and so on, so the
    // numbering has no gaps.
    for (const auto& [time, cue] : m_cue_points) list->PutEcmaArray(std::to_string(index++).c_str(), cue);
    m_metadata->PutEcmaArray("cuepoints", list);
}

// ---- onFI ---------------------------------------------------------------------------------

bool Outpin::shouldSendTimecode(REFERENCE_TIME t) {
    if (t == 0) {
        m_last_onfi = 0;
        return true;
    }
    if (t <= m_last_onfi + m_tc_interval) return false;
    // Advances by one interval, not to t, so late frames cause no drift. With an interval of
    // 10'000'000, a frame at 10'400'000 sends and the next must be later than 20'000'000. After a
    // long jump, successive calls each send until the mark has caught up.
    m_last_onfi += m_tc_interval;
    return true;
}

void Outpin::onfi_step(REFERENCE_TIME t) {
    if (!m_device_tc && !m_system_tc) return;
    if (!shouldSendTimecode(t)) return;
    BrixFlvSDK::CEcmaArray info;  // a local: nobody takes a reference on it
    if (m_device_tc) {
        char tc[kTimecodeChars + 1] = {};
        if (getTimecode(t, tc)) {
            m_tc_log.LogString("Device TC OUT\tst=%f\ttc=%12s", double(t), tc);
        } else {
            // The tc key is still sent when no time code matches.
            std::strcpy(tc, "undefined");
            m_tc_log.LogString("Device TC for st=%f not found.", double(t));
        }
        info.PutString("tc", tc);
    }
    if (m_system_tc) {
        char date[16] = {}, time[16] = {};
        getSystemTime(date, time);
        info.PutString("sd", date);
        info.PutString("st", time);
        m_tc_log.LogString("System Date OUT\tst=%f\tsd=%s", double(t), date);
        m_tc_log.LogString("System Time OUT\tst=%f\tst=%s", double(t), time);
    }
    // Taken after the last PutString, because the buffer is cut to exactly this size before Write
    // fills it.
    const uint32_t size = uint32_t(sizeof kOnFIName) + info.GetSize();
    m_body.assign(kOnFIName, kOnFIName + sizeof kOnFIName);
    m_body.resize(size);
    BrixFlvSDK::CBufStream stream(m_body.data() + sizeof kOnFIName, size - uint32_t(sizeof kOnFIName));
    if (info.Write(&stream) != S_OK) {
        WriteToLog(__FILE__, __LINE__, "hr == S_OK");
        return;
    }
    send(BrixFlvSDK::kPacketScript, m_video_format == kVideoH264 ? kCodecH264 : kCodecFlvVideo, m_body.data(), size,
         packet_time(uint32_t(t / 10'000)));
}

void Outpin::getSystemTime(char* date, char* time) {
    const auto now = m_now();
    const std::tm t = local_time(now);
    std::strftime(date, 11, "%d-%m-%Y", &t);
    char hms[16] = {};
    std::strftime(hms, sizeof hms, "%H:%M:%S.", &t);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    // Nine characters of clock time and three of milliseconds, padded with blanks, make twelve;
    // with the null that fills the 13 bytes the caller must provide.
    std::snprintf(time, 13, "%s%3hu", hms, static_cast<unsigned short>(ms));
}

void Outpin::onTimecode(long long time, char* text) {
    if (!text) return;
    // Device text may come unterminated: at most twelve characters are taken.
    const std::string tc(text, strnlen(text, kTimecodeChars));
    {
        std::lock_guard<std::mutex> lock(m_tc_mutex);
        // Entries stay in order of arrival, and getTimecode relies on their times rising.
        m_tc_list.emplace_back(time, tc);
    }
    m_tc_log.LogString("TC IN\tst=%f\ttc=%12s", double(time), tc.c_str());
}

bool Outpin::getTimecode(long long time, char* out) {
    std::lock_guard<std::mutex> lock(m_tc_mutex);
    for (auto it = m_tc_list.begin(); it != m_tc_list.end();) {
        // With entries at 5, 10 and 20, a request for 10 drops 5, returns and removes 10, and
        // keeps 20. A request for 15 then stops here and finds nothing.
        if (it->first > time) break;
        if (it->first == time) {
            std::snprintf(out, kTimecodeChars + 1, "%s", it->second.c_str());
            m_tc_list.erase(it);
            return true;
        }
        it = m_tc_list.erase(it);
    }
    // The start of the stream accepts the earliest later entry. It stays in the list, so a request
    // for its own time still finds it.
    if (time == 0 && !m_tc_list.empty()) {
        std::snprintf(out, kTimecodeChars + 1, "%s", m_tc_list.front().second.c_str());
        return true;
    }
    return false;
}

}  // namespace BrixFlvMux
