// The FLV multiplexer as a filter: its input pins' connection tables, pin identities and
// enumerators, connection points and their sinks, allocator events, configuration, metadata and
// cue-point rules, aggregation and the state machine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <stdexcept>
#include <thread>

#include "mux/mux_rig.h"

namespace {

using namespace mux_test;
using BrixFlvMux::Filter;
using BrixFlvMux::InpinAudio;

// ---- input pin tables ---------------------------------------------------------------------

// The published 40-byte extensible record: no padding, the sub-format at byte 24.
kaze::DS::MediaType packed_extensible(DWORD rate, const GUID& subFormat) {
    // The arguments run subtype, wave tag, rate, channels, sample bits, cbSize and block size. The
    // sizes agree without padding: an 18-byte wave header plus a cbSize of 22 gives the 40 bytes
    // asked for.
    kaze::DS::MediaType mt = audio_type(InpinAudio::MEDIASUBTYPE_NM, 0xFFFE, rate, 1, 16, 22, 40);
    // A GUID is 16 bytes, so the copy fills bytes 24 to 39 and ends exactly at the block's end.
    // Asking audio_type for a smaller block would make this write run past it.
    std::memcpy(mt.pbFormat + 24, &subFormat, sizeof subFormat);
    return mt;
}

// Each row would catch a wrong sound byte, a format read past its stated size, or a type that the
// multiplexer cannot turn into tags slipping through.
TEST(FlvMuxInputs, AudioConnectionTable) {
    // A plain format states its tag twice, in the subtype GUID and in the wave record. Most rows
    // keep the two equal; the row "tag differs from subtype" pairs the MP3 subtype with tag 0xFF
    // and has to be refused.
    const GUID mp3 = kaze::fourcc_guid(0x55), aac = kaze::fourcc_guid(0xFF), nelly = kaze::fourcc_guid(0xFFFF),
               pcm = kaze::fourcc_guid(1), nm = InpinAudio::MEDIASUBTYPE_NM;
    struct Row {
        const char* what;
        kaze::DS::MediaType mt;
        HRESULT hr;
        // The FLV sound byte: format in the high four bits, then two bits of rate, one for 16-bit
        // samples and one for stereo. 0x6A is 0110 10 1 0: Nellymoser, 22.05 kHz, 16-bit, mono.
        // Two rows look odd but are meant: AAC is marked 44.1 kHz stereo (0xAF) even for a 48 kHz
        // mono source, and Nellymoser at 8 kHz has a format number of its own, 5, giving 0x52.
        BYTE header;
        const wchar_t* name;
        // Zero means the count is not checked. With the 256 samples per block that AudioRecords
        // expects, 1 frame at 11025 Hz, 2 at 22050 Hz and 4 at 44100 Hz each last about 23 ms, so
        // a tag covers the same time at these rates; one frame at 8 kHz lasts 32 ms.
        int frames_per_tag;
        // The format size the pin reports once connected, which can differ from the size offered:
        // the published 40-byte extensible record comes back as 44 bytes.
        ULONG cbFormat;
    } rows[] = {
        {"MP3 44.1 kHz stereo", mp3_type(44100, 2), S_OK, 0x2F, L"MP3", 0, 30},
        {"MP3 8 kHz mono", mp3_type(8000, 1), S_OK, 0x22, L"MP3", 0, 30},
        {"AAC 48 kHz mono", aac_type(48000, 1), S_OK, 0xAF, L"AAC", 0, 20},
        {"AAC with a 26-byte tail", audio_type(aac, 0xFF, 44100, 2, 16, 26, 44), S_OK, 0xAF, L"AAC", 0, 44},
        {"Nellymoser 22.05 kHz", nelly_type(22050), S_OK, 0x6A, L"Nellymoser", 2, 44},
        {"Nellymoser 8 kHz", nelly_type(8000), S_OK, 0x52, L"Nellymoser", 1, 44},
        {"Nellymoser 44.1 kHz", nelly_type(44100), S_OK, 0x6E, L"Nellymoser", 4, 44},
        {"Nellymoser extensible", audio_type(nm, 0xFFFE, 11025, 1, 16, 22, 44, nm), S_OK, 0x66, L"Nellymoser", 1, 44},
        {"MP3 at 48 kHz", mp3_type(48000, 2), VFW_E_TYPE_NOT_ACCEPTED, 0, nullptr, 0, 0},
        {"MP3 at 32 kHz", mp3_type(32000, 2), VFW_E_TYPE_NOT_ACCEPTED, 0, nullptr, 0, 0},
        {"PCM", audio_type(pcm, 1, 44100, 2, 16, 0, 20), VFW_E_TYPE_NOT_ACCEPTED, 0, nullptr, 0, 0},
        {"Nellymoser stereo", audio_type(nelly, 0xFFFF, 22050, 2, 16, 0, 20), VFW_E_TYPE_NOT_ACCEPTED, 0, nullptr, 0, 0},
        {"extensible, other sub-format", audio_type(nm, 0xFFFE, 22050, 1, 16, 22, 44, aac), VFW_E_TYPE_NOT_ACCEPTED, 0,
         nullptr, 0, 0},
        {"AAC cbSize past the record", audio_type(aac, 0xFF, 44100, 2, 16, 27, 45), VFW_E_TYPE_NOT_ACCEPTED, 0, nullptr, 0, 0},
        {"AAC cbSize past the block", audio_type(aac, 0xFF, 44100, 2, 16, 26, 30), VFW_E_TYPE_NOT_ACCEPTED, 0, nullptr, 0, 0},
        {"MP3 cbSize past the block", audio_type(mp3, 0x55, 44100, 2, 16, 12, 20), VFW_E_TYPE_NOT_ACCEPTED, 0, nullptr, 0, 0},
        {"Nellymoser, published extensible", packed_extensible(22050, nm), S_OK, 0x6A, L"Nellymoser", 2, 44},
        {"published extensible, other sub-format", packed_extensible(22050, aac), VFW_E_TYPE_NOT_ACCEPTED, 0, nullptr, 0, 0},
        {"extensible block of 39 bytes", audio_type(nm, 0xFFFE, 22050, 1, 16, 22, 39, nm), VFW_E_TYPE_NOT_ACCEPTED, 0, nullptr, 0, 0},
        {"block of 18 bytes", audio_type(mp3, 0x55, 44100, 2, 16, 0, 18), VFW_E_TYPE_NOT_ACCEPTED, 0, nullptr, 0, 0},
        {"tag differs from subtype", audio_type(mp3, 0xFF, 44100, 2, 16, 2, 20), VFW_E_TYPE_NOT_ACCEPTED, 0, nullptr, 0, 0},
        {"24-bit samples", audio_type(mp3, 0x55, 44100, 2, 24, 12, 30), VFW_E_TYPE_NOT_ACCEPTED, 0, nullptr, 0, 0},
    };
    // Each row gets a rig of its own. An input takes one connection at a time, so on a shared rig
    // the first accepted row would make the later ones fail for the wrong reason.
    for (Row& r : rows) {
        MuxRig rig;
        InpinAudio& pin = rig.filter->audio_pin();
        EXPECT_EQ(rig.connect_audio(r.mt), r.hr) << r.what;
        // A refused type must also leave the pin unconnected, so the error code alone is not
        // enough. The remaining columns of such a row are fillers and are not read.
        if (r.hr != S_OK) {
            com_ptr<IPin> peer;
            EXPECT_EQ(pin.ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED) << r.what;
            continue;
        }
        EXPECT_EQ(pin.audio_tag_header(), r.header) << r.what;
        EXPECT_EQ(pin.name(), r.name) << r.what;
        if (r.frames_per_tag) {
            EXPECT_EQ(pin.nelly_frames_per_tag(), r.frames_per_tag) << r.what;
        }
        // ConnectionMediaType hands out a copy whose format block belongs to the caller, hence the
        // ds_delete at the end of the row.
        AM_MEDIA_TYPE mt{};
        ASSERT_EQ(pin.ConnectionMediaType(&mt), S_OK);
        EXPECT_EQ(mt.cbFormat, r.cbFormat) << r.what;
        EXPECT_TRUE(mt.formattype == FORMAT_WaveFormatEx);
        kaze::ds_delete(mt);
    }
}

// What the audio pin records beyond the sound byte: Nellymoser is rebuilt as an extensible record,
// AAC carries its sub-format.
TEST(FlvMuxInputs, AudioRecords) {
    MuxRig nelly;
    ASSERT_EQ(nelly.connect_audio(nelly_type(22050)), S_OK);
    const WAVEFORMATEXTENSIBLE& w = nelly.filter->audio_pin().wfx();
    // Tag 0xFFFE says that the real format is named by SubFormat, so code reading this record must
    // look there and not at the tag.
    EXPECT_EQ(w.Format.wFormatTag, 0xFFFE);
    // Each 64-byte block holds 256 samples, so 22050 * 64 / 256 = 5512.5 bytes per second, cut to
    // 5512.
    EXPECT_EQ(w.Format.nAvgBytesPerSec, 5512u);
    EXPECT_EQ(w.Format.nBlockAlign, 64);
    EXPECT_EQ(w.Samples.wSamplesPerBlock, 256);
    EXPECT_EQ(w.dwChannelMask, 4u);
    EXPECT_TRUE(w.SubFormat == InpinAudio::MEDIASUBTYPE_NM);
    // The input pin and MP3Trans each declare this subtype. Subtypes are matched as whole GUIDs,
    // so the two constants have to stay equal.
    EXPECT_TRUE(InpinAudio::MEDIASUBTYPE_NM == MP3Trans::MEDIASUBTYPE_NM);

    MuxRig aac;
    ASSERT_EQ(aac.connect_audio(aac_type(48000, 1)), S_OK);
    EXPECT_TRUE(aac.filter->audio_pin().wfx().SubFormat == InpinAudio::MEDIASUBTYPE_AAC);
    // QueryAccept still judges types while the pin is connected. Its refusal is S_FALSE, which
    // counts as a success code, so a caller has to compare with S_OK; a connection attempt with
    // the same kind of type gets VFW_E_TYPE_NOT_ACCEPTED instead.
    const kaze::DS::MediaType aac48 = aac_type(48000, 1), mp348 = mp3_type(48000, 2);
    EXPECT_EQ(aac.filter->audio_pin().QueryAccept(&aac48), S_OK);
    EXPECT_EQ(aac.filter->audio_pin().QueryAccept(&mp348), S_FALSE);
}

// Checks which bitmap formats connect and what the pin derives from them: the FLV codec number,
// the VP6 size adjustment and the pin's name, which becomes the accepted FourCC.
TEST(FlvMuxInputs, VideoConnectionTable) {
    struct Row {
        const char* what;
        kaze::DS::MediaType mt;
        HRESULT hr;
        int codec;
        // What has to be added to reach the next multiple of 16, width in the high four bits and
        // height in the low four. 330x250 is coded as 336x256, so 6 and 6 give 0x66; 400x300 needs
        // nothing across and 4 down, so 0x04; 33x17 needs 15 and 15, so 0xFF. Only the VP6 rows
        // (codecs 4 and 5) carry it: FLV7 at 330x250 stays 0.
        BYTE adjustment;
        const wchar_t* name;
    } rows[] = {
        {"VP62 330x250", video_type("VP62", 330, 250), S_OK, 4, 0x66, L"VP62"},
        {"VP62 320x240", video_type("VP62", 320, 240), S_OK, 4, 0x00, L"VP62"},
        {"FLV4 400x300", video_type("FLV4", 400, 300), S_OK, 4, 0x04, L"FLV4"},
        {"FLV5 33x17", video_type("FLV5", 33, 17), S_OK, 5, 0xFF, L"FLV5"},
        {"FLV1 any size", video_type("FLV1", 0, 0), S_OK, 2, 0x00, L"FLV1"},
        {"FLV7", video_type("FLV7", 330, 250), S_OK, 7, 0x00, L"FLV7"},
        {"biSize 44", video_type("VP62", 330, 250, 400'000, 44, 92), VFW_E_TYPE_NOT_ACCEPTED, 0, 0, nullptr},
        {"H264 FourCC", video_type("H264", 320, 240), VFW_E_TYPE_NOT_ACCEPTED, 0, 0, nullptr},
        {"VP6 without a width", video_type("VP62", 0, 240), VFW_E_TYPE_NOT_ACCEPTED, 0, 0, nullptr},
        {"short block", video_type("VP62", 320, 240, 400'000, 40, 80), VFW_E_TYPE_NOT_ACCEPTED, 0, 0, nullptr},
    };
    // The refused sizes are built around the 88-byte video record, 48 bytes plus a 40-byte bitmap
    // header. "biSize 44" comes with a matching 92-byte block and is still refused, while "short
    // block" has the right biSize but only 80 bytes.
    for (Row& r : rows) {
        MuxRig rig;
        BrixFlvMux::InpinVideo& pin = rig.filter->video_pin();
        EXPECT_EQ(rig.connect_video(r.mt), r.hr) << r.what;
        if (r.hr != S_OK) {
            // "FLVx" is the name of an unconnected video pin, so a refused type must not have
            // renamed it.
            EXPECT_EQ(pin.name(), L"FLVx") << r.what;
            continue;
        }
        EXPECT_EQ(pin.codec_id(), r.codec) << r.what;
        EXPECT_EQ(pin.vp6_adjustment(), r.adjustment) << r.what;
        EXPECT_EQ(pin.name(), r.name) << r.what;
    }
    // A wrong FourCC in the bitmap header is refused too.
    MuxRig rig;
    kaze::DS::MediaType mismatch = video_type("VP62", 320, 240);
    // Only the bitmap header changes; the subtype still says VP62. The refusal shows that the pin
    // reads both and does not rely on the subtype alone.
    reinterpret_cast<VIDEOINFOHEADER*>(mismatch.pbFormat)->bmiHeader.biCompression = kaze::fourcc_code("VP61");
    EXPECT_EQ(rig.connect_video(mismatch), VFW_E_TYPE_NOT_ACCEPTED);
}

// Connection rules shared by both inputs: one connection, only while stopped, never started by
// the input; and the allocator requirements leave room for the tag header.
TEST(FlvMuxInputs, ConnectionStates) {
    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
    BrixFlvMux::InpinVideo& video = rig.filter->video_pin();
    const kaze::DS::MediaType vp6 = video_type("VP62", 320, 240), mp3 = mp3_type();
    // The peer and the type are the ones just accepted, so the existing connection is the only
    // reason left to refuse. The same idea holds for the MP3 offer below, which would be fine on a
    // stopped filter.
    EXPECT_EQ(video.ReceiveConnection(rig.video_out, &vp6), VFW_E_ALREADY_CONNECTED);
    EXPECT_EQ(video.Connect(rig.video_out, nullptr), E_UNEXPECTED);
    rig.run();
    EXPECT_EQ(rig.filter->audio_pin().ReceiveConnection(rig.audio_out, &mp3), VFW_E_NOT_STOPPED);
    EXPECT_EQ(video.Disconnect(), VFW_E_NOT_STOPPED);
    rig.stop();
    // The filter is stopped again, so this reaches the next rule: disconnecting a pin that has no
    // connection is no error, just S_FALSE.
    EXPECT_EQ(rig.filter->audio_pin().Disconnect(), S_FALSE);

    ALLOCATOR_PROPERTIES props{};
    EXPECT_EQ(rig.filter->audio_pin().GetAllocatorRequirements(&props), VFW_E_NOT_CONNECTED);
    // The count set here comes back as cBuffers. A cbBuffer of 0 leaves the sample size to the
    // other side, and the two prefix bytes match what precedes VP6 data in an FLV video body: the
    // frame and codec byte, then the size adjustment.
    video.SetBufferCount(5);
    ASSERT_EQ(video.GetAllocatorRequirements(&props), S_OK);
    EXPECT_EQ(props.cBuffers, 5);
    EXPECT_EQ(props.cbBuffer, 0);
    EXPECT_EQ(props.cbAlign, 1);
    EXPECT_EQ(props.cbPrefix, 2);
}

// ---- identities and enumerators -----------------------------------------------------------

std::wstring pin_id(IPin* pin) {
    // QueryId allocates the string for its caller, so it is copied and then freed here. If the
    // call fails, the empty result shows up as a mismatch in the test instead of a crash. The
    // pin's own reference stays with the caller.
    LPWSTR id = nullptr;
    EXPECT_EQ(pin->QueryId(&id), S_OK);
    std::wstring s = id ? id : L"";
    CoTaskMemFree(id);
    return s;
}

// Pins are found by id, not by the name shown to users. The output pin tells the two apart: its id
// is "stream" and its name "out", so looking up "out" finds nothing, and neither does "Stream",
// since case counts.
TEST(FlvMuxPins, IdsNamesAndFindPin) {
    MuxRig rig;
    struct {
        const wchar_t* id;
        const wchar_t* name;
        PIN_DIRECTION dir;
    } want[] = {{L"video", L"FLVx", PINDIR_INPUT}, {L"audio", L"audio", PINDIR_INPUT}, {L"stream", L"out", PINDIR_OUTPUT}};
    for (const auto& w : want) {
        com_ptr<IPin> pin;
        ASSERT_EQ(rig.mux->FindPin(w.id, pin.out()), S_OK);
        EXPECT_EQ(pin_id(pin), w.id);
        PIN_INFO info{};
        ASSERT_EQ(pin->QueryPinInfo(&info), S_OK);
        EXPECT_EQ(std::wstring(info.achName), w.name);
        EXPECT_EQ(info.dir, w.dir);
        EXPECT_TRUE(com_ptr<IBaseFilter>(rig.mux) == info.pFilter);
        // QueryPinInfo returns the filter with a reference added for the caller; without this
        // release the filter would outlive the rig.
        info.pFilter->Release();
        // Unconnected: no peer, and a zeroed record.
        com_ptr<IPin> peer;
        EXPECT_EQ(pin->ConnectedTo(peer.out()), VFW_E_NOT_CONNECTED);
        AM_MEDIA_TYPE mt;
        // Filling the record with 0xAB first means that the zeros checked below must have been
        // written by the pin.
        std::memset(&mt, 0xAB, sizeof mt);
        EXPECT_EQ(pin->ConnectionMediaType(&mt), VFW_E_NOT_CONNECTED);
        EXPECT_EQ(mt.cbFormat, 0u);
        EXPECT_EQ(mt.pbFormat, nullptr);
    }
    com_ptr<IPin> none;
    EXPECT_EQ(rig.mux->FindPin(L"out", none.out()), VFW_E_NOT_FOUND);
    EXPECT_EQ(none, nullptr);
    EXPECT_EQ(rig.mux->FindPin(L"Stream", none.out()), VFW_E_NOT_FOUND);
}

// Checks the fixed pin order (video, audio, stream) and how the enumerator answers when asked for
// more than is left. Each pin it hands out carries a reference that the test has to release.
TEST(FlvMuxPins, PinEnumerator) {
    MuxRig rig;
    com_ptr<IEnumPins> e;
    ASSERT_EQ(rig.mux->EnumPins(e.out()), S_OK);
    IPin* pins[5] = {};
    ULONG n = 0;
    ASSERT_EQ(e->Next(3, pins, &n), S_OK);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(pin_id(pins[0]), L"video");
    EXPECT_EQ(pin_id(pins[1]), L"audio");
    EXPECT_EQ(pin_id(pins[2]), L"stream");
    for (ULONG i = 0; i < n; ++i) pins[i]->Release();
    EXPECT_EQ(e->Next(1, pins, &n), S_FALSE);
    EXPECT_EQ(n, 0u);

    e->Reset();
    // Five are asked for and three exist: the call reports S_FALSE with a count of 3 and clears
    // the unused slots, so a caller that walks the array by null pointers also stops in time.
    ASSERT_EQ(e->Next(5, pins, &n), S_FALSE);
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(pins[3], nullptr);
    EXPECT_EQ(pins[4], nullptr);
    for (ULONG i = 0; i < n; ++i) pins[i]->Release();

    e->Reset();
    // Without a place for the count, a caller could not tell how many pins it got, so only one is
    // delivered even though two were asked for and are available. That is why a single release
    // follows.
    EXPECT_EQ(e->Next(2, pins, nullptr), S_FALSE);
    EXPECT_NE(pins[0], nullptr);
    EXPECT_EQ(pins[1], nullptr);
    pins[0]->Release();
    e->Reset();
    EXPECT_EQ(e->Skip(2), S_OK);
    EXPECT_EQ(e->Skip(3), S_FALSE);
    e->Reset();
    // Skipping exactly to the end already gives S_FALSE, unlike Next(3) above, which returned S_OK
    // for the same three pins. After this the enumerator is at its end, and even a request for
    // zero pins gives S_FALSE.
    EXPECT_EQ(e->Skip(3), S_FALSE);
    EXPECT_EQ(e->Next(0, pins, &n), S_FALSE);
}

// The three pins are held to the same enumerator rules, with their own counts and first and last
// subtypes. The types listed carry no format block; they announce subtypes, and a real connection
// has to bring its own record.
TEST(FlvMuxPins, MediaTypeAndConnectionPointEnumerators) {
    MuxRig rig;
    struct {
        IPin* pin;
        ULONG count;
        GUID first, last;
    } want[] = {
        {&rig.filter->video_pin(), 9, kaze::fourcc_guid(kaze::fourcc_code("FLV1")), kaze::fourcc_guid(kaze::fourcc_code("FLV7"))},
        {&rig.filter->audio_pin(), 3, kaze::fourcc_guid(0x55), InpinAudio::MEDIASUBTYPE_AAC},
        {&rig.outpin(), 1, GUID_NULL, GUID_NULL},
    };
    for (const auto& w : want) {
        com_ptr<IEnumMediaTypes> e;
        ASSERT_EQ(w.pin->EnumMediaTypes(e.out()), S_OK);
        // Two slots more than the pin has types, so the call must fall short and null both. For
        // the video pin that is 11 slots for 9 types.
        std::vector<AM_MEDIA_TYPE*> types(w.count + 2, nullptr);
        ULONG n = 0;
        EXPECT_EQ(e->Next(w.count + 2, types.data(), &n), S_FALSE);
        ASSERT_EQ(n, w.count);
        EXPECT_EQ(types[w.count], nullptr);
        EXPECT_EQ(types[w.count + 1], nullptr);
        EXPECT_TRUE(types[0]->subtype == w.first);
        EXPECT_TRUE(types[n - 1]->subtype == w.last);
        for (ULONG i = 0; i < n; ++i) {
            EXPECT_TRUE(types[i]->formattype == FORMAT_None);
            EXPECT_EQ(types[i]->cbFormat, 0u);
            // Each type in the array was allocated for the caller and is freed one by one.
            kaze::ds_delete(types[i]);
        }
        e->Reset();
        EXPECT_EQ(e->Skip(w.count), S_FALSE);

        com_ptr<IConnectionPointContainer> container;
        ASSERT_EQ(w.pin->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.out())), S_OK);
        com_ptr<IEnumConnectionPoints> points;
        ASSERT_EQ(container->EnumConnectionPoints(points.out()), S_OK);
        IConnectionPoint* cp[2] = {};
        // Room for two and an answer of one shows that each pin has a single connection point.
        EXPECT_EQ(points->Next(2, cp, &n), S_FALSE);
        ASSERT_EQ(n, 1u);
        cp[0]->Release();
    }
    com_ptr<IEnumMediaTypes> e;
    rig.outpin().EnumMediaTypes(e.out());
    AM_MEDIA_TYPE* t = nullptr;
    // When only one element is asked for, the count pointer may be null, and delivering that one
    // is a full success.
    ASSERT_EQ(e->Next(1, &t, nullptr), S_OK);
    EXPECT_TRUE(t->majortype == MEDIATYPE_Stream);
    kaze::ds_delete(t);
}

// ---- connection points --------------------------------------------------------------------

// A notify sink that records calls and may throw from one of them.
class NotifySink : public BrixFlvSDK::IFlvMuxNotifySink, public BrixFlvSDK::IAllocatorNotifySink {
public:
    // With answers set to false the sink admits only to IUnknown, which makes Advise refuse it.
    explicit NotifySink(bool answers = true) : m_answers(answers) {}
    // Both bases bring their own IUnknown, so the cast has to choose one. IUnknown goes through
    // IFlvMuxNotifySink here and in unk(), because COM tells objects apart by that pointer and it
    // must come out the same each time.
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IUnknown || (m_answers && iid == BrixFlvSDK::IID_IFlvMuxNotifySink)) {
            *out = static_cast<BrixFlvSDK::IFlvMuxNotifySink*>(this);
        } else if (m_answers && iid == BrixFlvSDK::IID_IAllocatorNotifySink) {
            *out = static_cast<BrixFlvSDK::IAllocatorNotifySink*>(this);
        } else {
            *out = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    // Release only counts and never deletes, since the sinks live on the test's stack. They are
    // declared after the rig and so are destroyed before it: a test has to Unadvise them first, or
    // the pin would later call a sink that is gone.
    ULONG Release() override { return ULONG(--refs); }
    IUnknown* unk() { return static_cast<BrixFlvSDK::IFlvMuxNotifySink*>(this); }
    void StreamingStarted() override { note("StreamingStarted"); }
    void StreamingStopped() override { note("StreamingStopped"); }
    void StreamingIntialized() override { note("StreamingIntialized"); }
    void AudioEncodingStarted() override { note("AudioEncodingStarted"); }
    void AudioEncodingStopped() override { note("AudioEncodingStopped"); }
    void VideoEncodingStarted() override { note("VideoEncodingStarted"); }
    void VideoSampleDropped() override { note("VideoSampleDropped"); }
    void VideoEncodingStopped() override { note("VideoEncodingStopped"); }
    void WriteMetadataToFile(long id) override { note("WriteMetadataToFile " + std::to_string(id)); }
    void OnAllocatorTimeout() override { note("Timeout"); }
    void OnAllocatorMaxBuffers(long a, long b) override { note("MaxBuffers " + std::to_string(a) + " " + std::to_string(b)); }
    void OnAllocatorWait(long a) override { note("Wait " + std::to_string(a)); }
    void OnAllocatorPostWait() override { note("PostWait"); }
    void OnAllocatorAutoGrow(long b) override { note("AutoGrow " + std::to_string(b)); }

    // Returns the calls since the last take and empties the list, so each check sees only what its
    // own step caused.
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(m_calls, {});
    }
    // Waits up to ten seconds and returns the predicate's last answer, so false means a timeout.
    // The predicate runs with m_mutex held and must not call take(), which locks the same mutex.
    template <class Pred>
    bool wait_for(Pred pred) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::seconds(10), [&] { return pred(m_calls); });
    }

    // Starts at 1 for the test's own hold. A value of 1 at the end therefore means that all
    // references taken by the pin or an enumerator were given back.
    std::atomic<int> refs{1};
    // Compared with the whole recorded text, numbers included: "Wait 1" would match, "Wait" alone
    // would not.
    std::string throw_on;

private:
    // The call is recorded before the throw, so a throwing sink still shows what reached it. The
    // lock is dropped before waiters are woken, and it is needed because allocator events can
    // arrive on another thread.
    void note(const std::string& call) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_calls.push_back(call);
        }
        m_changed.notify_all();
        if (call == throw_on) throw std::runtime_error("sink fault");
    }
    bool m_answers;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::string> m_calls;
};

// Returns the pin's connection point for one event interface. The container reference ends with
// this function, while the point stays usable through its own reference.
com_ptr<IConnectionPoint> notify_point(IPin* pin, const GUID& iid) {
    com_ptr<IConnectionPointContainer> container;
    EXPECT_EQ(pin->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.out())), S_OK);
    com_ptr<IConnectionPoint> point;
    EXPECT_EQ(container->FindConnectionPoint(iid, point.out()), S_OK);
    return point;
}

// Follows the cookies given to sinks and the list an enumerator works on. The enumerator copies
// the connections when it is made, notices when they no longer match, and takes a new copy on
// Reset.
TEST(FlvMuxConnectionPoints, CookiesAndSnapshots) {
    MuxRig rig;
    com_ptr<IConnectionPoint> point = notify_point(&rig.outpin(), BrixFlvSDK::IID_IFlvMuxNotifySink);
    IID iid{};
    EXPECT_EQ(point->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(iid == BrixFlvSDK::IID_IFlvMuxNotifySink);

    NotifySink a, b, c, d, deaf(false);
    DWORD cookie = 99;
    ASSERT_EQ(point->Advise(a.unk(), &cookie), S_OK);
    EXPECT_EQ(cookie, 1u);
    ASSERT_EQ(point->Advise(b.unk(), &cookie), S_OK);
    EXPECT_EQ(cookie, 2u);
    com_ptr<IEnumConnections> e;
    ASSERT_EQ(point->EnumConnections(e.out()), S_OK);
    ASSERT_EQ(point->Advise(c.unk(), &cookie), S_OK);
    EXPECT_EQ(cookie, 3u);
    // 1 for the test, 1 for the Advise and 1 for the enumerator's copy make 3.
    EXPECT_EQ(b.refs, 3);  // advised, and in the enumerator's snapshot

    CONNECTDATA cd[4] = {};
    ULONG n = 7;
    // Sink c was added after the copy was made, so the call refuses and sets the count to 0. Reset
    // then picks up all three sinks.
    EXPECT_EQ(e->Next(4, cd, &n), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(e->Reset(), S_OK);
    ASSERT_EQ(e->Next(4, cd, &n), S_FALSE);
    ASSERT_EQ(n, 3u);
    EXPECT_EQ(cd[2].dwCookie, 3u);
    EXPECT_EQ(cd[3].pUnk, nullptr);
    // As with pins, each entry handed out holds a reference for the caller.
    for (ULONG i = 0; i < n; ++i) cd[i].pUnk->Release();

    EXPECT_EQ(point->Unadvise(7), BrixFlvMux::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point->Unadvise(2), S_OK);
    ASSERT_EQ(point->Advise(d.unk(), &cookie), S_OK);
    EXPECT_EQ(cookie, 4u);  // never reused
    // The preset value shows that a refused Advise writes 0, which the caller cannot mistake for a
    // usable cookie.
    cookie = 5;
    EXPECT_EQ(point->Advise(deaf.unk(), &cookie), BrixFlvMux::CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);

    // Same count, another sink: the entry check still notices.
    e->Reset();
    // d (cookie 4) leaves and b comes back with cookie 5, so there are three connections before
    // and after. Comparing counts alone would miss the change.
    EXPECT_EQ(point->Unadvise(4), S_OK);
    ASSERT_EQ(point->Advise(b.unk(), &cookie), S_OK);
    EXPECT_EQ(e->Next(3, cd, &n), VFW_E_ENUM_OUT_OF_SYNC);
    EXPECT_EQ(cd[0].pUnk, nullptr);
    // This drops the enumerator itself, unlike e->Reset() above, which only refreshes it. Its copy
    // holds references of its own, so it has to go before the counts below can be back at 1.
    e.reset();
    for (DWORD k : {1u, 3u, 5u}) EXPECT_EQ(point->Unadvise(k), S_OK);
    EXPECT_EQ(a.refs, 1);
    EXPECT_EQ(b.refs, 1);

    com_ptr<IConnectionPointContainer> container;
    rig.outpin().QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.out()));
    com_ptr<IConnectionPoint> other;
    EXPECT_EQ(container->FindConnectionPoint(BrixFlvSDK::IID_IAllocatorNotifySink, other.out()),
              BrixFlvMux::CONNECT_E_NOCONNECTION);
    EXPECT_EQ(other, nullptr);
}

// A sink that throws must not keep the event from the sinks after it, nor the next event from it.
TEST(FlvMuxConnectionPoints, ThrowingSinkDoesNotStopThePass) {
    MuxRig rig;
    com_ptr<IConnectionPoint> point = notify_point(&rig.outpin(), BrixFlvSDK::IID_IFlvMuxNotifySink);
    // The thrower sits between two others, so the test covers a sink called before it and one
    // called after it.
    NotifySink first, thrower, last;
    thrower.throw_on = "StreamingStarted";
    DWORD cookie = 0;
    point->Advise(first.unk(), &cookie);
    point->Advise(thrower.unk(), &cookie);
    point->Advise(last.unk(), &cookie);
    ASSERT_EQ(rig.mux->Pause(), S_OK);
    // There is no waiting here: both events have reached the sinks by the time Pause returns.
    EXPECT_EQ(last.take(), (std::vector<std::string>{"StreamingStarted", "StreamingIntialized"}));
    EXPECT_EQ(thrower.take(), (std::vector<std::string>{"StreamingStarted", "StreamingIntialized"}));
    EXPECT_EQ(first.take().size(), 2u);
    for (DWORD k = 1; k <= 3; ++k) point->Unadvise(k);
}

// ---- allocator events ---------------------------------------------------------------------

TEST(FlvMuxAllocatorEvents, SinksAndGraph) {
    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
    BrixFlvMux::InpinVideo& pin = rig.filter->video_pin();
    com_ptr<IConnectionPoint> point = notify_point(&pin, BrixFlvSDK::IID_IAllocatorNotifySink);
    NotifySink sink;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(sink.unk(), &cookie), S_OK);

    IMemAllocator* alloc = rig.video_out->allocator();
    // A single 64-byte buffer makes every case below easy to force: while it is held, the next
    // request has to fail, wait or grow the pool.
    ALLOCATOR_PROPERTIES props{1, 64, 1, 2}, actual{};
    ASSERT_EQ(alloc->SetProperties(&props, &actual), S_OK);
    ASSERT_EQ(pin.SetAutoGrow(FALSE), S_OK);
    // Codes from 0x8000 (EC_USER) up are free for an application's own graph events. The two codes
    // here are in that range and reach the graph as well as the sinks; 0x7FFF is one below it.
    ASSERT_EQ(pin.SetNotifyTimeout(0x8002), S_OK);
    ASSERT_EQ(pin.SetNotifyWait(0x8004), S_OK);
    ASSERT_EQ(pin.SetNotifyPostWait(0x7FFF), S_OK);  // not a user code: sinks only
    rig.run();
    // Takes out whatever starting the graph has queued, so the counts below cover allocator events
    // only.
    rig.events();

    IMediaSample* held = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    IMediaSample* none = nullptr;
    EXPECT_EQ(alloc->GetBuffer(&none, nullptr, nullptr, AM_GBF_NOWAIT), VFW_E_TIMEOUT);
    // A second buffer has to wait for the first.
    std::thread waiter([&] {
        IMediaSample* s = nullptr;
        if (alloc->GetBuffer(&s, nullptr, nullptr, 0) == S_OK) s->Release();
    });
    // The buffer may be given back only after the waiter is known to be blocked. Released earlier,
    // it could be free by the time the thread asks, and neither Wait nor PostWait would be
    // reported.
    ASSERT_TRUE(sink.wait_for(
        [](const std::vector<std::string>& c) { return std::find(c.begin(), c.end(), "Wait 1") != c.end(); }));
    held->Release();
    waiter.join();
    std::vector<std::string> calls = sink.take();
    // MaxBuffers calls are left out of the comparison; the other three must come exactly once and
    // in this order.
    std::erase_if(calls, [](const std::string& c) { return c.rfind("MaxBuffers", 0) == 0; });
    EXPECT_EQ(calls, (std::vector<std::string>{"Timeout", "Wait 1", "PostWait"}));
    std::vector<Event> events = rig.events();
    // Two events for three sink calls: the PostWait code was not a user code, so it is absent
    // here.
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, 0x8002);
    EXPECT_EQ(events[1].code, 0x8004);
    EXPECT_EQ(events[1].p1, 1);

    // Auto-grow reports the new count to both.
    ASSERT_EQ(pin.SetAutoGrow(TRUE), S_OK);
    ASSERT_EQ(pin.SetNotifyAutoGrow(0x8005), S_OK);
    // Both buffers are held at once on this thread. Growing from 1 to 2 is what lets the second
    // request return, since nobody else could release the first.
    ASSERT_EQ(alloc->GetBuffer(&held, nullptr, nullptr, 0), S_OK);
    IMediaSample* grown = nullptr;
    ASSERT_EQ(alloc->GetBuffer(&grown, nullptr, nullptr, 0), S_OK);
    calls = sink.take();
    EXPECT_NE(std::find(calls.begin(), calls.end(), "AutoGrow 2"), calls.end());
    events = rig.events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().code, 0x8005);
    EXPECT_EQ(events.back().p1, 2);
    grown->Release();
    held->Release();
    point->Unadvise(cookie);
}

// ---- configuration ------------------------------------------------------------------------

TEST(FlvMuxConfiguration, SettersAndReservedNames) {
    // Covers the limits of the output pin's setters, the metadata names a caller may not set, the
    // interfaces it answers for, and what it leaves in output parameters when it refuses.
    MuxRig rig;
    BrixFlvMux::Outpin& out = rig.outpin();
    EXPECT_EQ(out.SetVideoBufferNotifySize(0.0), S_FALSE);
    EXPECT_EQ(out.SetAudioBufferNotifySize(-1.0), S_FALSE);
    EXPECT_EQ(out.SetVideoBufferNotifySize(30.0), S_OK);
    EXPECT_EQ(out.SetTimecodeFrameInterval(0), E_FAIL);
    EXPECT_EQ(out.SetTimecodeFrameInterval(-5), E_FAIL);
    EXPECT_EQ(out.SetTimecodeFrameInterval(10'000'000), S_OK);
    EXPECT_EQ(out.GetChannelId(), 7u);
    // One byte more than the largest header accepted, so the same buffer serves the refused size
    // of 1025 and the accepted 1024.
    std::vector<unsigned char> asc(1025, 0x12);
    EXPECT_EQ(out.SetASCHeader(asc.data(), -1), E_INVALIDARG);
    EXPECT_EQ(out.SetASCHeader(asc.data(), 1025), E_INVALIDARG);
    EXPECT_EQ(out.SetASCHeader(asc.data(), 1024), S_OK);
    EXPECT_EQ(out.SetASCHeader(nullptr, 2), E_POINTER);

    for (const char* name : {"width", "height", "framerate", "duration", "creationdate", "onMetadata", "cuePoints"}) {
        EXPECT_EQ(out.PutNumber(name, 5.0), E_INVALIDARG) << name;
        EXPECT_EQ(out.PutString(name, "x"), E_INVALIDARG) << name;
    }
    EXPECT_EQ(out.PutNumber(nullptr, 1.0), E_POINTER);
    EXPECT_EQ(out.PutNumber("Duration", 5.0), S_OK);  // names are compared with case
    EXPECT_EQ(out.PutString("title", "a", 1), S_OK);
    double d = 0;
    EXPECT_EQ(out.GetIEcmArray()->GetNumber("Duration", &d), S_OK);
    EXPECT_EQ(d, 5.0);

    struct {
        GUID iid;
        bool answered;
    } faces[] = {{IID_IPin, true},
                 {IID_IConnectionPointContainer, true},
                 {IID_ISpecifyPropertyPages, true},
                 {BrixFlvSDK::IID_IFlvMuxConfig, true},
                 {BrixFlvSDK::IID_IFlvMuxStats, true},
                 {BrixGlint::IID_IMetadata, true},
                 {BrixGlint::IID_ICuePoints, true},
                 {BrixFlvSDK::IID_IAACConfig, true},
                 {BrixFlvSDK::IID_IH264Config, true},
                 {IID_IMemInputPin, false}};
    for (const auto& f : faces) {
        // A pointer that is not null to begin with proves that a refused query clears it.
        IUnknown* face = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(out.QueryInterface(f.iid, reinterpret_cast<void**>(&face)), f.answered ? S_OK : E_NOINTERFACE);
        if (f.answered)
            face->Release();
        else
            EXPECT_EQ(face, nullptr);
    }
    CAUUID pages{};
    ASSERT_EQ(out.GetPages(&pages), S_OK);
    EXPECT_EQ(pages.cElems, 1u);
    CoTaskMemFree(pages.pElems);
    // pages still holds the address freed just above, so the null check proves that the failing
    // call overwrites it.
    ASSERT_EQ(rig.filter->video_pin().GetPages(&pages), E_FAIL);
    EXPECT_EQ(pages.pElems, nullptr);

    const kaze::DS::MediaType vp6 = video_type("VP62", 320, 240);
    EXPECT_EQ(out.Connect(rig.video_out, &vp6), VFW_E_TYPE_NOT_ACCEPTED);
    // There is room for one pin but two to report, so the answer is S_FALSE with a count of 0 and
    // not a partial list. With three slots both inputs come back and the spare slot is null.
    IPin* room[1] = {};
    ULONG n = 1;
    EXPECT_EQ(out.QueryInternalConnections(room, &n), S_FALSE);
    EXPECT_EQ(n, 0u);
    IPin* two[3] = {};
    n = 3;
    ASSERT_EQ(out.QueryInternalConnections(two, &n), S_OK);
    EXPECT_EQ(n, 2u);
    EXPECT_EQ(pin_id(two[0]), L"video");
    EXPECT_EQ(two[2], nullptr);
    two[0]->Release();
    two[1]->Release();
}

// A fake cue array whose clones note their last release, to see a replaced cue let go.
class CountedArray final : public BrixGlint::IEcmaArray {
public:
    CountedArray(std::vector<bool>* released, size_t id) : m_released(released), m_id(id) {
        // The inner array is a plain member, so this extra reference is kept for good: a paired
        // AddRef and Release on it can then never bring its count down to zero.
        m_inner.AddRef();
        m_inner.PutNumber("time", 1.5);
    }
    HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override {
        // The count is copied first because it is a member and no longer exists after delete this.
        // The object on the stack only counts; a clone marks its slot and then frees itself.
        const int n = --refs;
        if (n == 0 && m_id != kOnStack) {
            (*m_released)[m_id] = true;
            delete this;
        }
        return ULONG(n);
    }
    HRESULT PutNumber(const char* k, double v) override { return m_inner.PutNumber(k, v); }
    HRESULT PutBoolean(const char* k, unsigned char v) override { return m_inner.PutBoolean(k, v); }
    HRESULT PutString(const char* k, const char* v) override { return m_inner.PutString(k, v); }
    HRESULT PutString(const char* k, const char* v, ULONG n) override { return m_inner.PutString(k, v, n); }
    HRESULT PutEcmaArray(const char* k, IEcmaArray* v) override { return m_inner.PutEcmaArray(k, v); }
    ULONG GetCount() override { return m_inner.GetCount(); }
    ULONG GetSize() override { return m_inner.GetSize(); }
    HRESULT Write(IStream* s) override { return m_inner.Write(s); }
    // Each clone gets the next slot in the list, so slot 0 is the first copy the pin made. The
    // clone is built afresh with "time" 1.5 instead of copying the contents, which is enough for
    // testing replacement by time. Its starting reference belongs to the receiver.
    HRESULT Clone(IEcmaArray** out) override {
        m_released->push_back(false);
        *out = new CountedArray(m_released, m_released->size() - 1);
        return S_OK;
    }
    HRESULT Clear() override { return m_inner.Clear(); }
    HRESULT GetDataType(const char* k, BrixGlint::DataType* t) override { return m_inner.GetDataType(k, t); }
    HRESULT GetNumber(const char* k, double* v) override { return m_inner.GetNumber(k, v); }
    HRESULT GetBoolean(const char* k, unsigned char* v) override { return m_inner.GetBoolean(k, v); }
    HRESULT GetString(const char* k, char** v) override { return m_inner.GetString(k, v); }
    HRESULT GetEcmaArray(const char* k, IEcmaArray** v) override { return m_inner.GetEcmaArray(k, v); }

    // The largest size_t, which no slot number can reach.
    static constexpr size_t kOnStack = ~size_t(0);
    std::atomic<int> refs{1};

private:
    BrixFlvSDK::CEcmaArray m_inner;
    // Owned by the test and written during a clone's last release, so the vector has to outlive
    // the pin that holds the clones.
    std::vector<bool>* m_released;
    size_t m_id;
};

// A cue point needs a numeric "time" that is not negative. The second half checks that the pin
// keeps its own copies and holds one per time value.
TEST(FlvMuxConfiguration, CuePoints) {
    MuxRig rig;
    BrixFlvMux::Outpin& out = rig.outpin();
    EXPECT_EQ(out.PutCuePoint(nullptr), E_POINTER);
    BrixFlvSDK::CEcmaArray bad;
    bad.AddRef();
    EXPECT_EQ(out.PutCuePoint(&bad), E_INVALIDARG);  // no "time"
    bad.PutString("time", "1");
    EXPECT_EQ(out.PutCuePoint(&bad), E_INVALIDARG);  // not a number
    bad.Clear();
    bad.PutNumber("time", -1.0);
    EXPECT_EQ(out.PutCuePoint(&bad), E_INVALIDARG);

    std::vector<bool> released;
    {
        MuxRig rig2;
        // Declared after rig2, so it is destroyed first. That is sound only because the pin holds
        // clones and no reference to this object, which the count of 1 below confirms.
        CountedArray cue(&released, CountedArray::kOnStack);
        ASSERT_EQ(rig2.outpin().PutCuePoint(&cue), S_OK);
        ASSERT_EQ(rig2.outpin().PutCuePoint(&cue), S_OK);  // same time: replaces the first copy
        EXPECT_EQ(released, (std::vector<bool>{true, false}));
        EXPECT_EQ(cue.refs, 1);
    }
    EXPECT_EQ(released, (std::vector<bool>{true, true}));  // the pin lets its cue points go
}

// ---- the filter object --------------------------------------------------------------------

// An outer object that only counts, to see an aggregated filter's faces count on it.
struct Outer : IUnknown {
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return ULONG(++refs); }
    ULONG Release() override { return ULONG(--refs); }
    int refs = 1;
};

TEST(FlvMuxFilter, CreationAndAggregation) {
    Outer outer;
    void* out = reinterpret_cast<void*>(1);
    // An object created inside another may only be asked for IUnknown at first, so asking for
    // IBaseFilter is refused and the preset pointer is cleared.
    EXPECT_EQ(BrixFlvSDK::FlvMuxCreateInstance(&outer, IID_IBaseFilter, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);

    IUnknown* inner = nullptr;
    ASSERT_EQ(BrixFlvSDK::FlvMuxCreateInstance(&outer, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
    IBaseFilter* face = nullptr;
    // The inner IUnknown answers for the filter itself; the outer object here refuses all queries,
    // so the face cannot have come from it. The reference it carries is counted on the outer
    // object.
    ASSERT_EQ(inner->QueryInterface(IID_IBaseFilter, reinterpret_cast<void**>(&face)), S_OK);
    EXPECT_EQ(outer.refs, 2);  // the face counted on the outer object
    face->AddRef();
    EXPECT_EQ(outer.refs, 3);
    face->Release();
    face->Release();
    EXPECT_EQ(outer.refs, 1);
    // The inner IUnknown keeps a count apart from the outer one. Its last release ends the filter,
    // after the faces have been given back.
    EXPECT_EQ(inner->Release(), 0u);

    // The caller's counter goes up by one for a living filter and back down when it is destroyed,
    // so it also reveals an object left over after a failed creation.
    unsigned long modules = 0;
    IBaseFilter* counted = nullptr;
    ASSERT_EQ(BrixFlvMux::CreateInstance(&modules, false, nullptr, IID_IBaseFilter, reinterpret_cast<void**>(&counted)), S_OK);
    EXPECT_EQ(modules, 1u);
    counted->Release();
    EXPECT_EQ(modules, 0u);
    // A failed query leaves nothing behind.
    EXPECT_EQ(BrixFlvMux::CreateInstance(&modules, false, nullptr, IID_IMemInputPin, &out), E_NOINTERFACE);
    EXPECT_EQ(modules, 0u);
}

// Collects the short answers of an unconnected filter, including the values written along with a
// refusal, and the rules for its name.
TEST(FlvMuxFilter, SmallAnswers) {
    MuxRig rig;
    CLSID clsid{};
    EXPECT_EQ(rig.mux->GetClassID(&clsid), E_FAIL);
    LPWSTR vendor = reinterpret_cast<LPWSTR>(1);
    EXPECT_EQ(rig.mux->QueryVendorInfo(&vendor), E_NOTIMPL);
    EXPECT_EQ(vendor, nullptr);
    double rate = 1.0;
    EXPECT_EQ(rig.filter->GetFramerate(&rate), S_FALSE);
    EXPECT_EQ(rate, 0.0);
    EXPECT_EQ(rig.filter->GetDuration(&rate), S_FALSE);
    EXPECT_EQ(rate, -1.0);
    int date = 9;
    EXPECT_EQ(rig.filter->GetCreationDate(&date), hresult(0x80000001));
    EXPECT_EQ(date, 0);

    // The name field holds MAX_FILTER_NAME (128) characters, so a 300-character name is cut to 127
    // and a terminator. The field is filled with 'x' beforehand so that a missing terminator would
    // show as a longer string.
    const std::wstring long_name(300, L'n');
    rig.mux->JoinFilterGraph(nullptr, long_name.c_str());
    FILTER_INFO info;
    std::wmemset(info.achName, L'x', MAX_FILTER_NAME);
    ASSERT_EQ(rig.mux->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(std::wstring(info.achName), std::wstring(127, L'n'));
    EXPECT_EQ(info.pGraph, nullptr);
    rig.mux->JoinFilterGraph(nullptr, nullptr);
    ASSERT_EQ(rig.mux->QueryFilterInfo(&info), S_OK);
    EXPECT_EQ(info.achName[0], 0);

    ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240, 400'000)), S_OK);
    ASSERT_EQ(rig.filter->GetFramerate(&rate), S_OK);
    // The frame time of 400,000 is in units of 100 ns, which is 40 ms and therefore 25 frames per
    // second.
    EXPECT_DOUBLE_EQ(rate, 25.0);
}

// Each leave of the stopped state starts one stream; only a stream that handed something out is
// finished by Stop.
TEST(FlvMuxFilter, StateMachine) {
    MuxRig rig;
    ASSERT_EQ(rig.connect_video(video_type("VP62", 320, 240)), S_OK);
    com_ptr<IConnectionPoint> point = notify_point(&rig.outpin(), BrixFlvSDK::IID_IFlvMuxNotifySink);
    NotifySink sink;
    DWORD cookie = 0;
    point->Advise(sink.unk(), &cookie);
    const std::vector<std::string> started = {"StreamingStarted", "StreamingIntialized"};

    ASSERT_EQ(rig.mux->Run(0), S_OK);
    EXPECT_EQ(sink.take(), started);
    // Moving between running and paused stays within the same stream, so it reports nothing; only
    // leaving the stopped state does.
    rig.mux->Pause();
    rig.mux->Run(5);
    EXPECT_TRUE(sink.take().empty());
    FILTER_STATE state{};
    rig.mux->GetState(0, &state);
    EXPECT_EQ(state, State_Running);
    ASSERT_EQ(rig.mux->Stop(), S_OK);
    EXPECT_TRUE(sink.take().empty());  // nothing was handed out: nothing to finish

    ASSERT_EQ(rig.mux->Pause(), S_OK);
    EXPECT_EQ(sink.take(), started);
    rig.mux->Stop();
    sink.take();
    rig.run();
    sink.take();
    ASSERT_EQ(rig.send_video(0, Bytes(100, 1), true), S_OK);
    rig.stop();
    // With the audio pin unconnected only video events appear, and they come in this order from
    // the first sample to the stop. The 7 is the channel id, the same value GetChannelId gives in
    // the configuration test.
    EXPECT_EQ(sink.take(), (std::vector<std::string>{"VideoEncodingStarted", "WriteMetadataToFile 7",
                                                     "VideoEncodingStopped", "StreamingStopped"}));
    point->Unadvise(cookie);
}

}  // namespace
