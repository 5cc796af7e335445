// Writing an FLV file from a multiplexer as the engine does: the file adapter on the output pin's
// channel, a scratch folder, and H.264 samples from the project's kit as the H.264 filter delivers
// them (configuration chunk, then packet type, composition time and length-prefixed NAL units).
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/streams/buf_stream.h"
#include "mux/flv_file_writer.h"
#include "mux/flv_mux_filter.h"
#include "mux/temp_dir.h"
#include "video_encoders/h264_encoder.h"
#include "video_encoders/h264_test_support.h"

namespace mux_test {

using Bytes = std::vector<uint8_t>;
using kaze::com_ptr;

// The engine's file adapter for one FLV file: opens the file with the first packet, reserves the
// onMetaData tag when the stream did not, writes every packet, and writes the final onMetaData
// when the multiplexer asks (WriteMetadataToFile).
class FileAdapter : public BrixFlvSDK::IFlvMuxNotifySink {
public:
    FileAdapter(BrixFlvMux::Outpin& out, const std::string& path, bool video, bool audio) : m_out(out), m_path(path) {
        m_info.videoPresent = video;
        m_info.audioPresent = audio;
        out.SetOutputChannel(1, [this](BrixFlvSDK::tPacket& p) { return long(write(p)); });
        com_ptr<IConnectionPointContainer> container;
        out.QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.out()));
        container->FindConnectionPoint(BrixFlvSDK::IID_IFlvMuxNotifySink, m_point.out());
        EXPECT_EQ(m_point->Advise(static_cast<IFlvMuxNotifySink*>(this), &m_cookie), S_OK);
    }
    ~FileAdapter() { m_point->Unadvise(m_cookie); }

    HRESULT write(BrixFlvSDK::tPacket& p) {
        if (!m_writer.FWIsOpen()) {
            EXPECT_EQ(m_writer.FWOpen(std::wstring(m_path.begin(), m_path.end()).c_str()), S_OK);
            m_writer.FWSetParameters(&m_info);
            if (p.kind != BrixFlvSDK::kPacketMetadataSize) {
                reserved = 13 + m_out.GetIEcmArray()->GetSize() + BrixFlvMux::Outpin::kMetadataRoom;
                EXPECT_EQ(m_writer.FWWrite(6, 0, nullptr, reserved, 0), S_OK);
            }
        }
        if (p.kind == BrixFlvSDK::kPacketMetadataSize) reserved = p.length;
        const HRESULT hr = m_writer.FWWrite(unsigned(p.kind), unsigned(p.codec), p.data, p.length, p.timestamp);
        EXPECT_EQ(hr, S_OK) << "kind " << p.kind;
        return hr;
    }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid != IID_IUnknown && iid != BrixFlvSDK::IID_IFlvMuxNotifySink) {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        *out = static_cast<IFlvMuxNotifySink*>(this);
        return S_OK;
    }
    ULONG AddRef() override { return 2; }
    ULONG Release() override { return 1; }
    void StreamingStarted() override {}
    void StreamingStopped() override { m_writer.FWClose(); }
    void StreamingIntialized() override {}
    void AudioEncodingStarted() override {}
    void AudioEncodingStopped() override {}
    void VideoEncodingStarted() override {}
    void VideoSampleDropped() override {}
    void VideoEncodingStopped() override {}
    void WriteMetadataToFile(long) override {
        BrixGlint::IEcmaArray* meta = m_out.GetIEcmArray();
        duration = m_writer.FWGetFileDuration();
        meta->PutNumber("duration", duration);
        meta->PutNumber("lasttimestamp", duration * 1000.0);
        Bytes body = {0x02, 0x00, 0x0A, 'o', 'n', 'M', 'e', 't', 'a', 'D', 'a', 't', 'a'};
        body.resize(13 + meta->GetSize());
        BrixFlvSDK::CBufStream stream(body.data() + 13, uint32_t(body.size() - 13));
        EXPECT_EQ(meta->Write(&stream), S_OK);
        EXPECT_EQ(m_writer.FWWrite(4, 0, body.data(), body.size(), 0), S_OK);
        final_metadata = body;
    }

    uint32_t reserved = 0;
    double duration = 0;
    Bytes final_metadata;

private:
    BrixFlvMux::Outpin& m_out;
    std::string m_path;
    tFileInfo m_info{};
    FlvFileWriter m_writer;
    com_ptr<IConnectionPoint> m_point;
    DWORD m_cookie = 0;
};

struct H264Sample {
    REFERENCE_TIME time;  // 100-ns units, 25 pictures a second
    Bytes bytes;
    bool key;
    bool config;  // the AVC decoder configuration, sent first at time 0
};

// `frames` pictures of a moving gradient, encoded at 25 frames a second by the H.264 kit.
inline std::vector<H264Sample> encode_h264(int width, int height, int frames) {
    std::vector<std::pair<bool, Bytes>> chunks;  // configuration?, bytes
    brixds::CH264Encoder encoder(0, [&](brixds::tUIDAndConfRecord r, tCallbackInfo c) {
        chunks.emplace_back(r.bConfRecord, Bytes(c.pData, c.pData + c.length));
    });
    EXPECT_EQ(encoder.SetProfile(H264_BASELINE), 0);
    EXPECT_EQ(encoder.SetLevel(31), 0);
    EXPECT_EQ(encoder.SetWidthHeight(width, height), 0);
    EXPECT_EQ(encoder.SetFrameRate(25.0), 0);
    EXPECT_EQ(encoder.SetBitrate(300000), 0);
    EXPECT_EQ(encoder.SetKeyFrameInterval(50), 0);
    EXPECT_EQ(encoder.InitEncoder(), 0);
    for (int f = 0; f < frames; ++f) {
        auto picture = h264test::MakeI420(width, height, f);
        unsigned length = 0;
        EXPECT_EQ(encoder.PutFrame(picture.data(), width, height, kaze::fourcc_code("I420"), nullptr, length), 0);
    }
    EXPECT_EQ(encoder.UnInitialize(), 0);

    std::vector<H264Sample> out;
    int picture = 0;
    for (const auto& [config, bytes] : chunks) {
        if (config) {
            out.push_back({0, bytes, true, true});
            continue;
        }
        const int type = bytes[4] & 0x1F;
        if (type != 1 && type != 5) continue;  // parameter sets travel in the configuration
        const uint32_t n = uint32_t(bytes.size() - 4);
        Bytes sample = {0x01, 0, 0, 0, uint8_t(n >> 24), uint8_t(n >> 16), uint8_t(n >> 8), uint8_t(n)};
        sample.insert(sample.end(), bytes.begin() + 4, bytes.end());
        out.push_back({picture * 400'000LL, sample, type == 5, false});
        ++picture;
    }
    EXPECT_EQ(picture, frames);
    return out;
}

}  // namespace mux_test
