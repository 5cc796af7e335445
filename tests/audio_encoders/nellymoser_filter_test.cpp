// The Nellymoser filter's connections in both directions and both orders, its offered types and
// stream caps, and a 440 Hz tone encoded by one filter and decoded by another.
#include "audio_encoders/nellymoser_filter.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cmath>

#include "common/av_audio_decoder.h"
#include "pcm_graph.h"

namespace {

using audio_test::pcm;
using kaze::com_ptr;
using kaze::DS::MediaType;
namespace AF = BrixFlvSDK::AudioFilter;

// Holds one filter outside any graph, so a test can call the pins directly and choose which side
// is fixed first. A bare upstream filter supplies the output pin that ReceiveConnection needs as
// its partner.
struct Loose {
    Loose() {
        EXPECT_EQ(BrixNMTrans::CreateInstance(nullptr, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(f.out())), S_OK);
        // FindPin takes the fixed ids "Input" and "Output"; the names that QueryPinInfo reports
        // change with the connected kind, as name_of shows.
        f->FindPin(L"Input", in.out());
        f->FindPin(L"Output", out.out());
        EXPECT_EQ(out.QueryInterface(config), S_OK);
        // The upstream filter is a member, not a heap object, so this extra reference keeps
        // balanced AddRef and Release calls from taking its count to zero.
        upstream.AddRef();
        up = upstream.add_output(L"Out");
    }
    // Members are destroyed in reverse order, upstream before the pins and the filter, so the
    // connections have to be dropped here while both sides still exist. The results are ignored
    // because many tests leave a pin unconnected.
    ~Loose() {
        in->Disconnect();
        out->Disconnect();
    }
    // Returns the pin's type as a parsed wave format and leaves the raw type in mt. The caller
    // owns the format block in mt and must free it with ds_delete.
    AF::WaveFormat type_of(IPin* pin, AM_MEDIA_TYPE& mt) {
        AF::WaveFormat w{};
        EXPECT_EQ(pin->ConnectionMediaType(&mt), S_OK);
        AF::read_wave_format(mt, w);
        return w;
    }
    std::wstring name_of(IPin* pin) {
        PIN_INFO info{};
        pin->QueryPinInfo(&info);
        // QueryPinInfo hands back a counted reference to the owning filter; only the name is
        // wanted, so it is released at once.
        info.pFilter->Release();
        return info.achName;
    }
    com_ptr<IBaseFilter> f;
    com_ptr<IPin> in, out;
    com_ptr<IAMStreamConfig> config;
    graph_test::TestFilter upstream{nullptr, L"up"};
    graph_test::TestOutputPin* up;
};

// Works on its own copy of the type and changes the tag and subtype together. Rate, channels and
// bit depth stay as given, so a refusal can be pinned on the kind alone.
MediaType with_tag(MediaType mt, WORD tag, const GUID& subtype) {
    reinterpret_cast<WAVEFORMATEX*>(mt.pbFormat)->wFormatTag = tag;
    mt.subtype = subtype;
    return mt;
}


// Input first: PCM gives a Nellymoser output of that rate; refused shapes; a type QueryAccept
// takes that no connection does.
TEST(NellymoserFilter, InputFirstConnections) {
    {
        Loose l;
        MediaType mono22050 = pcm(22050, 1);
        ASSERT_EQ(l.in->ReceiveConnection(l.up, &mono22050), S_OK);
        AM_MEDIA_TYPE mt{};
        const AF::WaveFormat w = l.type_of(l.out, mt);
        EXPECT_EQ(mt.subtype, BrixNMTrans::MEDIASUBTYPE_NM);
        // 44 bytes, although the 18-byte WAVEFORMATEX plus cbSize 22 accounts for 40; the
        // enumerated Nellymoser types below carry 40.
        EXPECT_EQ(mt.cbFormat, 44u);
        EXPECT_EQ(mt.lSampleSize, 64);
        EXPECT_EQ(w.Format.wFormatTag, 0xFFFE);
        EXPECT_EQ(w.Format.nSamplesPerSec, 22050u);
        // A packet is 64 bytes for 256 samples, so 22050 * 64 / 256 = 5512.5, truncated to 5512.
        EXPECT_EQ(w.Format.nAvgBytesPerSec, 5512u);
        EXPECT_EQ(w.Format.nBlockAlign, 64);
        EXPECT_EQ(w.Format.cbSize, 22);
        EXPECT_EQ(w.Samples.wSamplesPerBlock, 256);
        EXPECT_EQ(w.SubFormat, BrixNMTrans::MEDIASUBTYPE_NM);
        kaze::ds_delete(mt);
        EXPECT_EQ(l.name_of(l.in), L"PCM");
        EXPECT_EQ(l.name_of(l.out), L"Nellymoser");
        // The connection picks the converter, and its dynamic type tells which way the filter
        // works: convert_pcm encodes, convert_nellymoser decodes.
        EXPECT_NE(dynamic_cast<BrixNMTrans::Inpin::convert_pcm*>(static_cast<BrixNMTrans::Filter*>(l.f.get())->in().converter()),
                  nullptr);

        // The output is fixed: a Nellymoser type at another rate is refused, none proposes its own.
        audio_test::PcmSink sink;
        sink.AddRef();
        MediaType other = audio_test::nm_offer(44100);
        EXPECT_EQ(l.out->Connect(sink.in, &other), VFW_E_TYPE_NOT_ACCEPTED);
        ASSERT_EQ(l.out->Connect(sink.in, nullptr), S_OK);
        EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(sink.in->m_mt.pbFormat)->nSamplesPerSec, 22050u);
        EXPECT_EQ(sink.in->m_mt.subtype, BrixNMTrans::MEDIASUBTYPE_NM);
        // Disconnect clears one end only, so both pins are told. The sink is declared after l and
        // is destroyed first, which means waiting for the Loose destructor would be too late.
        EXPECT_EQ(l.out->Disconnect(), S_OK);
        EXPECT_EQ(sink.in->Disconnect(), S_OK);
    }
    const struct {
        const char* what;
        MediaType mt;
    } refused[] = {{"16000 Hz", pcm(16000, 1)},
                   {"stereo", pcm(22050, 2)},
                   {"8-bit", pcm(22050, 1, 8)},
                   {"MP3", with_tag(pcm(44100, 1), 0x55, kaze::fourcc_guid(0x55))}};
    // A new filter for each row, so no row depends on what an earlier attempt left behind.
    for (const auto& r : refused) {
        Loose l;
        EXPECT_EQ(l.in->ReceiveConnection(l.up, &r.mt), VFW_E_TYPE_NOT_ACCEPTED) << r.what;
    }
    Loose l;
    MediaType mp3 = with_tag(pcm(44100, 1), 0x55, kaze::fourcc_guid(0x55));
    // The same type is refused as a connection in the table above. Accepting it here fixes
    // nothing: the pin still connects with a different type next.
    EXPECT_EQ(l.in->QueryAccept(&mp3), S_OK);

    // A four-character 0xFFFF input at 8000 Hz makes a decoder with PCM out.
    MediaType any = with_tag(pcm(8000, 1), 0xFFFF, kaze::fourcc_guid(0xFFFF));
    ASSERT_EQ(l.in->ReceiveConnection(l.up, &any), S_OK);
    EXPECT_NE(dynamic_cast<BrixNMTrans::Inpin::convert_nellymoser*>(
                  static_cast<BrixNMTrans::Filter*>(l.f.get())->in().converter()),
              nullptr);
    AM_MEDIA_TYPE mt{};
    const AF::WaveFormat w = l.type_of(l.out, mt);
    EXPECT_EQ(mt.subtype, MEDIASUBTYPE_PCM);
    EXPECT_EQ(w.Format.nSamplesPerSec, 8000u);
    EXPECT_EQ(w.Format.nChannels, 1);
    EXPECT_EQ(w.Format.wBitsPerSample, 16);
    kaze::ds_delete(mt);
    EXPECT_EQ(l.name_of(l.in), L"Nellymoser");
    EXPECT_EQ(l.name_of(l.out), L"PCM");
}

// Output first: SetFormat fixes the kind and rate the input must bring.
TEST(NellymoserFilter, OutputFirstConnections) {
    Loose l;
    MediaType nm11025 = audio_test::nm_offer(11025);
    ASSERT_EQ(l.config->SetFormat(&nm11025), S_OK);
    MediaType pcm22050 = pcm(22050, 1), pcm11025 = pcm(11025, 1);
    EXPECT_EQ(l.in->QueryAccept(&pcm22050), S_FALSE);
    EXPECT_EQ(l.in->QueryAccept(&pcm11025), S_OK);
    // The refusal leaves the fixed output format in place, so the matching rate still connects on
    // the next line.
    EXPECT_EQ(l.in->ReceiveConnection(l.up, &pcm22050), VFW_E_TYPE_NOT_ACCEPTED);
    ASSERT_EQ(l.in->ReceiveConnection(l.up, &pcm11025), S_OK);
    EXPECT_NE(dynamic_cast<BrixNMTrans::Inpin::convert_pcm*>(static_cast<BrixNMTrans::Filter*>(l.f.get())->in().converter()),
              nullptr);
    // Connecting the input is enough to lock the format: the output pin has no partner yet, and
    // even the format already set is refused.
    EXPECT_EQ(l.config->SetFormat(&nm11025), VFW_E_ALREADY_CONNECTED);

    const struct {
        const char* what;
        MediaType mt;
        HRESULT expected;
    } formats[] = {{"PCM 8000", pcm(8000, 1), S_OK},
                   {"PCM stereo", pcm(8000, 2), VFW_E_INVALIDMEDIATYPE},
                   {"Nellymoser 16000", audio_test::nm_offer(16000), VFW_E_INVALIDMEDIATYPE},
                   {"MP3", with_tag(pcm(44100, 1), 0x55, kaze::fourcc_guid(0x55)), VFW_E_INVALIDMEDIATYPE}};
    for (const auto& r : formats) {
        Loose fresh;
        EXPECT_EQ(fresh.config->SetFormat(const_cast<MediaType*>(&r.mt)), r.expected) << r.what;
    }
    // SetFormat with PCM: the input expects Nellymoser of the same rate.
    Loose decoding;
    MediaType pcm8000 = pcm(8000, 1);
    ASSERT_EQ(decoding.config->SetFormat(&pcm8000), S_OK);
    AM_MEDIA_TYPE mt{};
    // The input has no partner here; it already reports the type derived from the output format.
    const AF::WaveFormat w = decoding.type_of(decoding.in, mt);
    EXPECT_EQ(mt.subtype, BrixNMTrans::MEDIASUBTYPE_NM);
    EXPECT_EQ(w.Format.nSamplesPerSec, 8000u);
    kaze::ds_delete(mt);
}

// Ten offered types in the table's order; two stream caps.
TEST(NellymoserFilter, OfferedTypesAndCaps) {
    Loose l;
    com_ptr<IEnumMediaTypes> e;
    ASSERT_EQ(l.in->EnumMediaTypes(e.out()), S_OK);
    // One slot more than the ten types, so Next must return S_FALSE and thereby show that the list
    // ends there.
    AM_MEDIA_TYPE* types[11] = {};
    ULONG n = 0;
    EXPECT_EQ(e->Next(11, types, &n), S_FALSE);
    ASSERT_EQ(n, 10u);
    const DWORD rates[] = {44100, 22050, 11025, 5512, 8000};
    for (ULONG i = 0; i < n; ++i) {
        const auto* w = reinterpret_cast<const WAVEFORMATEX*>(types[i]->pbFormat);
        EXPECT_EQ(types[i]->subtype, i < 5 ? MEDIASUBTYPE_PCM : BrixNMTrans::MEDIASUBTYPE_NM) << i;
        EXPECT_EQ(types[i]->cbFormat, i < 5 ? 18u : 40u) << i;
        EXPECT_EQ(w->nSamplesPerSec, rates[i % 5]) << i;
        EXPECT_EQ(w->nChannels, 1) << i;
        AF::free_media_type(types[i]);
    }
    // The filter's own offered Nellymoser type (the published 40-byte record) connects.
    ASSERT_EQ(e->Reset(), S_OK);
    // Passes the five PCM types and lands on the first Nellymoser one, 44100 Hz.
    ASSERT_EQ(e->Skip(5), S_OK);
    ASSERT_EQ(e->Next(1, types, &n), S_OK);
    EXPECT_EQ(l.in->ReceiveConnection(l.up, types[0]), S_OK);
    AF::free_media_type(types[0]);
    EXPECT_NE(dynamic_cast<BrixNMTrans::Inpin::convert_nellymoser*>(
                  static_cast<BrixNMTrans::Filter*>(l.f.get())->in().converter()),
              nullptr);

    AM_MEDIA_TYPE* mt = nullptr;
    AUDIO_STREAM_CONFIG_CAPS caps{};
    ASSERT_EQ(l.config->GetStreamCaps(1, &mt, reinterpret_cast<BYTE*>(&caps)), S_OK);
    EXPECT_EQ(mt->subtype, BrixNMTrans::MEDIASUBTYPE_NM);
    EXPECT_EQ(mt->lSampleSize, 64);
    // 44100 * 64 / 256 = 11025 bytes a second.
    EXPECT_EQ(reinterpret_cast<WAVEFORMATEX*>(mt->pbFormat)->nAvgBytesPerSec, 11025u);
    EXPECT_EQ(caps.MinimumSampleFrequency, 5512u);
    EXPECT_EQ(caps.MaximumSampleFrequency, 44100u);
    EXPECT_EQ(caps.MaximumChannels, 1u);
    kaze::ds_delete(mt);
}

// A 440 Hz tone encoded by one filter and decoded by another comes back.
TEST(NellymoserFilter, ToneEncodedAndDecodedComesBack) {
    const audio_test::FilterCase enc = audio_test::nellymoser_case(22050);
    audio_test::AudioGraph g(enc);
    ASSERT_EQ(g.control->Run(), S_OK);
    // 2205 samples at 22050 Hz last 100 ms, which is 1000000 units of 100 ns, so the stamps join
    // exactly.
    for (int i = 0; i < 20; ++i)
        ASSERT_EQ(g.source->push_tone(2205, REFERENCE_TIME(i) * 1000000, REFERENCE_TIME(i + 1) * 1000000, 440.0), S_OK);
    // 44100 samples make 172 whole packets; the remaining 68 do not fill another and are not
    // delivered.
    ASSERT_EQ(g.sink->got.size(), 20u * 2205 / 256);
    std::vector<short> packets;
    for (const auto& s : g.sink->got) {
        ASSERT_EQ(s.bytes, 64);
        // The source pushes shorts, so each 64-byte packet is carried as 32 of them with its bytes
        // unchanged.
        packets.insert(packets.end(), reinterpret_cast<const short*>(s.data.data()),
                       reinterpret_cast<const short*>(s.data.data()) + 32);
    }

    audio_test::FilterCase dec = enc;
    dec.in_name = L"Nellymoser";
    dec.out_name = L"PCM";
    dec.output_first = true;
    // Fixing PCM on the output makes the input expect Nellymoser at the same rate, which turns
    // this second filter into a decoder.
    dec.set_format = [](IAMStreamConfig* c) {
        MediaType out = pcm(22050, 1);
        return c->SetFormat(&out);
    };
    dec.source_type = audio_test::nm_offer(22050);
    audio_test::AudioGraph d(dec);
    ASSERT_EQ(d.control->Run(), S_OK);
    // All 172 packets go in as one sample. A packet lasts 256 / 22050 s, or 116099 units after
    // truncation.
    ASSERT_EQ(d.source->push(packets, 0, REFERENCE_TIME(g.sink->got.size()) * 116099), S_OK);
    std::vector<float> decoded;
    for (short v : d.sink->pcm) decoded.push_back(float(v) / 32768.0f);
    // Every packet must decode to 256 values: 172 * 256 = 44032.
    ASSERT_EQ(decoded.size(), g.sink->got.size() * 256);
    // The codec is lossy, so the tone is compared by correlation and not value by value.
    EXPECT_GT(av_test::sine_correlation(decoded, 1, 0, 22050, 440.0, 1024, decoded.size()), 0.95);
}

}  // namespace
