// brixds::FilterAudioLevel: the audio level meter. It measures the peak of every channel of a PCM
// stream, at most once per second of stream time, and hands each channel's level (0 to 1 on a
// decibel scale set by the channel's range) to that channel's callback; the desktop program draws
// its meters from them. Its input takes PCM; once connected it has one output pin per channel
// ("Channel 0", "Channel 1", ...), full graph pins that offer picture types, but it draws no
// pictures: levels leave only through the callbacks. Settings per channel through
// brixds::IAudioLevel.
//
// Contract
// - Lifetime: made by CreateInstanceAudioLevel (kaze::DS::create_filter); identity, aggregation,
//   states, clock, graph membership and pin search are kaze::DS::CommonFilter's. Output pins are
//   heap objects the filter owns; they count on the filter like its input pin, and one that the
//   input's disconnection removed is kept until the filter goes, so a reference someone still
//   holds on it never outlives the filter it points to. A removed pin lets go of its peer and its
//   callback and serves its channel again at the next connection, so the filter never holds more
//   pins than its widest input had channels.
// - Threads: graph calls and the interface come from the graph's or the owner's thread; Receive,
//   and with it every callback, runs on the delivering thread.
// - Locks: the filter lock (state, connections, pin list, channel records) is never held while the
//   receive lock (one measurement at a time) is taken; under the receive lock an output pin's
//   level lock (its settings, briefly) or its callback lock (its callback). Receive takes the
//   filter lock only to read what it measures with, under the receive lock, before measuring; the
//   input's connection and disconnection take the receive lock first, so no measurement holds a
//   pin they change. Setters and set_callbacks never wait for a measurement except set_callbacks
//   for a callback in progress on that pin.
// - Callbacks run on the delivering thread under the receive lock and the pin's callback lock, with
//   no filter lock held; they must not call set_callbacks.
// - State transitions: stopped -> paused | running resets the measurement (the next sample is
//   measured) and clears the dirty flag; nothing else changes with the state.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <vector>

#include "base/threads/sync_object.h"
#include "graph/common_filter.h"
#include "graph/input_pin.h"
#include "graph/seeking_forwarder.h"
#include "graph/typed_pin.h"

namespace brixds {

// One channel's meter settings. Only range acts on the level; width and height size the picture
// types the channel's pin offers; the rest describes the meter picture and is kept for its owner.
struct ChannelAudioLevel {
    float range = -40.0f;  // dB: the bottom of the scale
    float transition_low = -12.0f;
    float transition_high = -6.0f;
    float rate = 0.0f;
    uint32_t flags = 0;
    uint32_t color_off = 0;
    uint32_t color_low = 0;
    uint32_t color_mid = 0;
    uint32_t color_high = 0;
    uint32_t segment_color = 0;
    int32_t segment = 4;
    int32_t width = 96;
    int32_t height = 96;
};
static_assert(sizeof(ChannelAudioLevel) == 52);

using LevelCallback = std::function<void(float)>;

struct IAudioLevel : IUnknown {
    virtual HRESULT get_range(int32_t channel, float* range) = 0;
    virtual HRESULT get_rate(int32_t channel, float* rate) = 0;
    virtual HRESULT get_flags(int32_t channel, uint32_t* flags) = 0;
    virtual HRESULT get_transition(int32_t channel, float* low, float* high) = 0;
    virtual HRESULT get_color(int32_t channel, uint32_t* off, uint32_t* low, uint32_t* mid, uint32_t* high) = 0;
    virtual HRESULT get_segment(int32_t channel, int32_t* segment, uint32_t* color) = 0;
    virtual HRESULT get_size(int32_t channel, int32_t* width, int32_t* height) = 0;
    virtual HRESULT set_range(int32_t channel, float range) = 0;
    virtual HRESULT set_rate(int32_t channel, float rate) = 0;
    virtual HRESULT set_flags(int32_t channel, uint32_t flags) = 0;
    virtual HRESULT set_transition(int32_t channel, float low, float high) = 0;
    virtual HRESULT set_color(int32_t channel, uint32_t off, uint32_t low, uint32_t mid, uint32_t high) = 0;
    virtual HRESULT set_segment(int32_t channel, int32_t segment, uint32_t color) = 0;
    virtual HRESULT set_size(int32_t channel, int32_t width, int32_t height) = 0;
    // Entry i goes to channel i's pin; entries beyond the pins are ignored, pins beyond the entries
    // keep their callbacks.
    virtual HRESULT set_callbacks(std::vector<LevelCallback> callbacks) = 0;
};

class FilterAudioLevel;

// What the meter's pins share: the owning filter.
class PinAudioLevel : public kaze::DS::TypedPin {
public:
    PinAudioLevel(FilterAudioLevel* filter, const wchar_t* id, PIN_DIRECTION dir);
    ~PinAudioLevel() override;

protected:
    FilterAudioLevel* m_pFilter;
};

class PinInputAudioLevel final : public kaze::DS::InputPin<PinAudioLevel> {
public:
    // A format is refused when a frame of it has no bytes or it has more channels than this.
    static constexpr int kMaxChannels = 8;

    explicit PinInputAudioLevel(FilterAudioLevel* filter);
    ~PinInputAudioLevel() override;

    HRESULT ReceiveConnection(IPin* connector, const AM_MEDIA_TYPE* mt) override;
    HRESULT Disconnect() override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveCanBlock() override;

private:
    friend class FilterAudioLevel;
    void update_mediatypes();
    // Calls `call` on the peer of every connected output pin, in channel order, under the filter
    // lock; VFW_E_NOT_CONNECTED while the input is unconnected, else the last result (S_OK: none).
    template <class Call>
    HRESULT to_channels(Call call);

    static constexpr std::int64_t kNone = INT64_MIN;
    std::atomic<std::int64_t> m_lastMeasured{kNone};
};

class PinOutputAudioLevel final : public PinAudioLevel, public kaze::DS::SeekingForwarder {
public:
    PinOutputAudioLevel(FilterAudioLevel* filter, const wchar_t* name, const ChannelAudioLevel& record);
    ~PinOutputAudioLevel() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override { return PinAudioLevel::AddRef(); }
    ULONG Release() override { return PinAudioLevel::Release(); }

    HRESULT Connect(IPin* receiver, const AM_MEDIA_TYPE* mt) override;
    HRESULT ReceiveConnection(IPin*, const AM_MEDIA_TYPE*) override { return E_UNEXPECTED; }
    HRESULT Disconnect() override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* n) override;
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }

    // Replaces the pin's record and its level scale and floor; any thread.
    void set(const ChannelAudioLevel& record);
    // Replaces the callback, waiting for one in progress; any thread.
    void set_callback(LevelCallback callback);
    // Measures one channel: n values of `bits` bits, the first at data, each `stride` bytes on, and
    // hands the level to the callback. On the delivering thread.
    void peak(int n, int bits, const unsigned char* data, unsigned long stride, long long start, long long stop);
    // The last level measured.
    float level() const { return m_level.load(); }

private:
    friend class FilterAudioLevel;
    friend class PinInputAudioLevel;
    void update_mediatypes();
    void notify_connect();
    HRESULT notify_disconnect();
    void RenderPCMSample();
    kaze::com_ptr<IMediaSeeking> upstream_seeking() const override;
    HRESULT unseekable() const override { return E_NOINTERFACE; }

    kaze::com_ptr<IMemInputPin> m_pMemInputPin;  // guarded by the filter lock

    mutable kaze::OS::CriticalSection m_levelLock;
    ChannelAudioLevel m_record;  // guarded by m_levelLock
    float m_scale;               // guarded by m_levelLock: 20 / range
    float m_floor;               // guarded by m_levelLock: 10^(range / 20)

    std::atomic<float> m_level{0.0f};
    std::atomic<long long> m_start{0}, m_stop{0};

    kaze::OS::CriticalSection m_callbackLock;
    LevelCallback m_callback;  // guarded by m_callbackLock
};

class FilterAudioLevel final : public kaze::DS::CommonFilter,
                               public ISpecifyPropertyPages,
                               public IPersistStream,
                               public IAudioLevel {
public:
    FilterAudioLevel(long* lockCounter, IUnknown* outer);
    ~FilterAudioLevel() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override { return CommonFilter::QueryInterface(iid, ppv); }
    ULONG AddRef() override { return CommonFilter::AddRef(); }
    ULONG Release() override { return CommonFilter::Release(); }
    HRESULT GetClassID(CLSID* clsid) override { return CommonFilter::GetClassID(clsid); }

    // One input pin, then one output pin per channel of the connected input.
    int pins() const override;
    IPin* pin(int index) override;

    HRESULT GetPages(CAUUID* pages) override;
    HRESULT IsDirty() override;
    // Only the number of channel records is saved; Load reads it and restores nothing.
    HRESULT Load(IStream* stream) override;
    HRESULT Save(IStream* stream, BOOL clearDirty) override;
    HRESULT GetSizeMax(ULARGE_INTEGER* size) override;

    HRESULT get_range(int32_t channel, float* range) override;
    HRESULT get_rate(int32_t channel, float* rate) override;
    HRESULT get_flags(int32_t channel, uint32_t* flags) override;
    HRESULT get_transition(int32_t channel, float* low, float* high) override;
    HRESULT get_color(int32_t channel, uint32_t* off, uint32_t* low, uint32_t* mid, uint32_t* high) override;
    HRESULT get_segment(int32_t channel, int32_t* segment, uint32_t* color) override;
    HRESULT get_size(int32_t channel, int32_t* width, int32_t* height) override;
    HRESULT set_range(int32_t channel, float range) override;
    HRESULT set_rate(int32_t channel, float rate) override;
    HRESULT set_flags(int32_t channel, uint32_t flags) override;
    HRESULT set_transition(int32_t channel, float low, float high) override;
    HRESULT set_color(int32_t channel, uint32_t off, uint32_t low, uint32_t mid, uint32_t high) override;
    HRESULT set_segment(int32_t channel, int32_t segment, uint32_t color) override;
    HRESULT set_size(int32_t channel, int32_t width, int32_t height) override;
    HRESULT set_callbacks(std::vector<LevelCallback> callbacks) override;

    PinInputAudioLevel& input() { return m_input; }
    kaze::OS::Mutex& receive_lock() { return m_receiveLock; }
    // Channel `index`'s pin (null out of range); under the filter lock.
    PinOutputAudioLevel* output(int index) const;

private:
    friend class PinInputAudioLevel;
    friend class PinOutputAudioLevel;

    const GUID& class_id() const override;
    void* face(REFIID iid) override;
    HRESULT start_streaming() override;

    // From the input's ReceiveConnection and Disconnect, under the receive lock and the filter lock.
    HRESULT input_connect();
    void input_disconnect();
    // Measures one sample on every channel that has a pin, under the receive lock: reads the format
    // and the pins under the filter lock, then measures without it. On the delivering thread.
    HRESULT transform(IMediaSample* sample);

    // Reads the channel's record (the defaults when it has none) under the filter lock; S_OK when
    // it has one, else S_FALSE.
    template <class Read>
    HRESULT get(int32_t channel, Read read);
    // Changes the channel's record under the filter lock and hands it to the channel's pin.
    template <class Change>
    HRESULT change(int32_t channel, Change change);

    PinInputAudioLevel m_input;
    kaze::OS::Mutex m_receiveLock;
    // Guarded by the filter lock.
    std::vector<PinOutputAudioLevel*> m_outputs;  // the connected input's channels; index = channel
    std::vector<PinOutputAudioLevel*> m_made;     // every pin made, index = channel; deleted with the filter
    std::map<int32_t, ChannelAudioLevel> m_channels;
    bool m_dirty = false;
    // Times of the last measured sample; stored only.
    std::atomic<REFERENCE_TIME> m_sampleStart{0}, m_sampleStop{0};
};

HRESULT CreateInstanceAudioLevel(long* lockCounter, IUnknown* outer, REFIID iid, void** out);

}  // namespace brixds

KAZE_INTERFACE_ID(brixds::IAudioLevel, brixds::IID_IAudioLevel);
