// BrixFlvSDK::AudioFilter: the one-input, one-output filter skeleton every audio filter is built on
// (resampler, Nellymoser, MP3, AAC). Identity, states, clock, graph membership and pin search come
// from kaze::DS::CommonFilter (graph/common_filter.h); this skeleton adds both pins' connection
// frames, allocator negotiation, enumerators, seeking forwarders and stream config; a filter fills
// the hooks below.
//
// Contract
// - Made only by a filter's factory, through kaze::DS::create_filter: one reference to the creator;
//   the inner unknown counts the filter; pins and enumerators count on the filter. A graph
//   disconnects filters before releasing them (connected pins and allocators are let go by
//   Disconnect). Both pins build on kaze::DS::ConnectedPin (graph/connected_pin.h) for identity,
//   peer and queries.
// - One recursive lock per filter (lock(), taken without limit); it guards the state, both pins'
//   connection data and the allocator negotiation, and the embedded allocators take it too
//   (Pin::mutex()). Reference counts change atomically without it. The IMediaSeeking forwarders
//   take no lock. Control calls (connect, state, format) come from the graph's thread; Receive comes
//   from the upstream pin's streaming thread and each filter decides what it locks there, but never
//   waits for an output buffer under the lock (output_buffer).
// - State transitions: Stopped -> Paused|Running runs prepare(), Inpin::reinit(), Outpin::commit();
//   Paused|Running -> Stopped runs teardown(), Outpin::decommit(); all under the filter lock;
//   Paused <-> Running only change the state (a second Run keeps the first start time). Connection
//   changes while not stopped answer VFW_E_NOT_STOPPED.
// - Broken invariants are reported to the assertion sink under "<library>/<part>" and work goes on.
//
// Hooks (R = required, O = optional with the default stated):
//   Filter:  R class_id(); O prepare() (nothing), O teardown() (nothing), O face(iid) (none: no
//            interface beyond IBaseFilter; see CommonFilter).
//   Pin:     R preferred_count() and preferred(i): the filter's own table of offered types, read
//            while the pin has no connection type.
//   Inpin:   R accept_connection(pin, mt): type checks and recording of an upstream type (after the
//            shared frame); R query_accept(mt); R allocator_requirements(props); R receive(sample);
//            O receive_multiple (Receive for each sample, stopping at the first non-S_OK);
//            O notify_setconfig() (nothing); O reinit() (nothing).
//   Outpin:  R connect_type(mt, made_from_mt): fills m_connection_mt for Connect or refuses;
//            R query_accept(mt); R check_format(mt) and store_format(mt) for SetFormat;
//            R min_buffer_size(); R stream_caps(i, mt, caps); O notify_connect() (nothing);
//            O capability_count() (2) and caps_format_size() (44), read under the filter lock;
//            O refuses_format(hr) (true unless the connected pin's QueryAccept answered S_OK);
//            O format_stored() (S_OK): runs last in a successful SetFormat and gives its answer.
#pragma once

#include <cstdint>

#include "base/threads/sync_object.h"
#include "graph/allocator.h"
#include "graph/com_ptr.h"
#include "graph/common_filter.h"
#include "graph/connected_pin.h"
#include "graph/interfaces.h"
#include "graph/seeking_forwarder.h"

namespace BrixFlvSDK::AudioFilter {

// WAVEFORMATEXTENSIBLE as the audio pins hold it: natural alignment, 44 bytes.
using WaveFormat = WAVEFORMATEXTENSIBLE;

inline constexpr ULONG kWaveFormatSize = sizeof(WaveFormat);

// Reads the wave format of mt safely into a zeroed record, never past cbFormat bytes. A block of
// 44 bytes or more is our own record; one of 40 to 43 bytes is the published extensible record
// (WAVEFORMATEX of 18 bytes, then the sample field, channel mask and sub-format), which is what a
// stated size of 40 means; a shorter one is a WAVEFORMATEX only. False when there is no block or
// it is shorter than 18 bytes.
bool read_wave_format(const AM_MEDIA_TYPE& mt, WaveFormat& out);

// The published 40-byte extensible record of `w`, for types that state a format size of 40.
struct PackedExtensible {
    BYTE bytes[40];
};
PackedExtensible packed_extensible(const WaveFormat& w);
// The shape the audio pins insist on before looking at values: audio / FORMAT_WaveFormatEx / block.
bool is_wave_audio(const AM_MEDIA_TYPE& mt);
// Frees a media type the skeleton handed out with malloc (EnumMediaTypes, GetFormat, ...).
void free_media_type(AM_MEDIA_TYPE* mt);

// Whether SetFormat is allowed before or after the input pin connects.
enum class FormatOrder { output_first, input_first };

class Filter;
class Inpin;
class Outpin;

// The audio pins' common part beyond the shared pin (graph/connected_pin.h): the fixed 44-byte
// connection record and the filter's table of offered types.
class Pin : public kaze::DS::ConnectedPin {
public:
    Pin(Filter* filter, const wchar_t* id, PIN_DIRECTION dir);
    ~Pin() override;

    HRESULT EnumMediaTypes(IEnumMediaTypes** out) override;

    // While the connection type is set: one type, the connection type; else the filter's table.
    int preferred_mt_count() const;
    const AM_MEDIA_TYPE& preferred_mt(int i) const;

    // kaze::DS::BasePin (read by the framework only).
    int mediatypes() const override { return preferred_mt_count(); }
    HRESULT mediatype(int index, kaze::DS::MediaType& mt) override;

    // Guarded by the filter lock.
    bool has_connection_type() const { return m_connection_mt.pbFormat != nullptr; }
    const WaveFormat& wfx() const { return m_connection_wfx; }
    const AM_MEDIA_TYPE& connection_mt() const { return m_connection_mt; }
    Filter* filter() const { return m_filter; }

    // Makes mt (and the record) the connection type: a copy of up to 44 bytes of its format, the
    // stated format size (44 unless the filter states its own), the format pointer at the pin's
    // own record.
    void set_connection_type(const AM_MEDIA_TYPE& mt, ULONG statedSize = kWaveFormatSize);
    void clear_connection_type();

protected:
    // ConnectionMediaType reports the connection type whenever one is set, a format chosen before
    // connecting included.
    const AM_MEDIA_TYPE* reported_type() const override { return has_connection_type() ? &m_connection_mt : nullptr; }
    virtual int preferred_count() const = 0;
    virtual const AM_MEDIA_TYPE& preferred(int i) const = 0;
    void check(bool cond, int line, const char* text) const;
    // Back to the name the pin was made with.
    void reset_name() { m_name = id(); }

    Filter* m_filter;                      // not counted: the pin lives inside it
    // Guarded by the filter lock.
    AM_MEDIA_TYPE m_connection_mt{};       // pbFormat, when set, points at m_connection_wfx
    WaveFormat m_connection_wfx{};
    IMemAllocator* m_memalloc = nullptr;   // counted

    friend class Filter;
    friend class Inpin;
    friend class Outpin;
};

class Inpin : public Pin, public ISpecifyPropertyPages, public IMemInputPin {
public:
    explicit Inpin(Filter* filter);
    ~Inpin() override;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return Pin::AddRef(); }
    ULONG Release() override { return Pin::Release(); }

    HRESULT Connect(IPin* pin, const AM_MEDIA_TYPE* mt) override;
    HRESULT ReceiveConnection(IPin* pin, const AM_MEDIA_TYPE* mt) override;
    HRESULT Disconnect() override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* n) override;
    HRESULT EndOfStream() override;
    HRESULT BeginFlush() override;
    HRESULT EndFlush() override;
    HRESULT NewSegment(REFERENCE_TIME start, REFERENCE_TIME stop, double rate) override;

    HRESULT GetPages(CAUUID* pages) override;

    HRESULT GetAllocator(IMemAllocator** out) override;
    HRESULT NotifyAllocator(IMemAllocator* alloc, BOOL readOnly) override;
    HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* props) override;
    HRESULT Receive(IMediaSample* sample) override;
    HRESULT ReceiveMultiple(IMediaSample** samples, LONG n, LONG* done) override;
    HRESULT ReceiveCanBlock() override;

    IMediaSeeking* seek() const { return m_seek; }

    // Hooks, see the contract block.
    virtual HRESULT accept_connection(IPin* pin, const AM_MEDIA_TYPE& mt) = 0;
    virtual HRESULT query_accept(const AM_MEDIA_TYPE& mt) = 0;
    virtual HRESULT allocator_requirements(ALLOCATOR_PROPERTIES& props) = 0;
    virtual HRESULT receive(IMediaSample* sample) = 0;
    virtual HRESULT receive_multiple(IMediaSample** samples, LONG n, LONG* done);
    virtual void notify_setconfig() {}
    virtual void reinit() {}

protected:
    HRESULT forward(HRESULT (*call)(IPin*, void*), void* arg);
    IMediaSeeking* m_seek = nullptr;  // counted; guarded by the filter lock

    friend class Filter;
    friend class Outpin;
};

class Outpin : public Pin, public kaze::DS::SeekingForwarder, public ISpecifyPropertyPages, public IAMStreamConfig {
public:
    Outpin(Filter* filter, FormatOrder order);
    ~Outpin() override;

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return Pin::AddRef(); }
    ULONG Release() override { return Pin::Release(); }

    HRESULT Connect(IPin* pin, const AM_MEDIA_TYPE* mt) override;
    HRESULT ReceiveConnection(IPin* pin, const AM_MEDIA_TYPE* mt) override;
    HRESULT Disconnect() override;
    HRESULT QueryAccept(const AM_MEDIA_TYPE* mt) override;
    HRESULT QueryInternalConnections(IPin** pins, ULONG* n) override;
    HRESULT EndOfStream() override { return E_UNEXPECTED; }
    HRESULT BeginFlush() override { return E_UNEXPECTED; }
    HRESULT EndFlush() override { return E_UNEXPECTED; }
    HRESULT NewSegment(REFERENCE_TIME, REFERENCE_TIME, double) override { return E_UNEXPECTED; }

    HRESULT GetPages(CAUUID* pages) override;

    // IMediaSeeking comes from SeekingForwarder: every call goes to the pin upstream of the input.

    HRESULT SetFormat(AM_MEDIA_TYPE* mt) override;
    HRESULT GetFormat(AM_MEDIA_TYPE** mt) override;
    HRESULT GetNumberOfCapabilities(int* count, int* size) override;
    HRESULT GetStreamCaps(int index, AM_MEDIA_TYPE** mt, BYTE* caps) override;

    // Guarded by the filter lock.
    IMemInputPin* meminput() const { return m_meminput; }
    IMemAllocator* memalloc() const { return m_memalloc; }
    bool format_set() const { return m_format_set; }
    void commit();
    void decommit();

    // Hooks, see the contract block.
    virtual HRESULT connect_type(const AM_MEDIA_TYPE* mt, bool& made_from_mt) = 0;
    virtual HRESULT query_accept(const AM_MEDIA_TYPE& mt) = 0;
    virtual HRESULT check_format(const AM_MEDIA_TYPE& mt) = 0;
    virtual void store_format(const AM_MEDIA_TYPE& mt) = 0;
    virtual LONG min_buffer_size() const = 0;
    // Fills the values of a media type (44-byte format block already there) and the capability
    // record for index 0 or 1.
    virtual void stream_caps(int index, AM_MEDIA_TYPE& mt, AUDIO_STREAM_CONFIG_CAPS& caps) = 0;
    virtual void notify_connect() {}
    virtual int capability_count() const { return 2; }
    virtual ULONG caps_format_size() const { return kWaveFormatSize; }
    virtual bool refuses_format(HRESULT downstreamAnswer) const { return downstreamAnswer != S_OK; }
    virtual HRESULT format_stored() { return S_OK; }

protected:
    kaze::com_ptr<IMediaSeeking> upstream_seeking() const override;
    const FormatOrder m_order;
    kaze::com_ptr<IMemInputPin> m_meminput;  // guarded by the filter lock
    bool m_format_set = false;               // guarded by the filter lock

    friend class Filter;
    friend class Inpin;
};

class Filter : public kaze::DS::CommonFilter {
public:
    // The names broken invariants are reported under, one per part of the filter.
    struct SourceNames {
        const char* filter;
        const char* pin;
        const char* inpin;
        const char* outpin;
    };

    // The caller's module lock counter (may be null) is counted up for the filter's life.
    Filter(unsigned long* lockCount, IUnknown* outer, const char* library);
    Filter(unsigned long* lockCount, IUnknown* outer, const SourceNames& sources);

    // Wires the two pins; the filter's constructor calls it once its pins exist.
    void set_pins(Inpin* in, Outpin* out);

    // Hands out at most one pin when no count is asked for, and refuses a request for none.
    HRESULT EnumPins(IEnumPins** out) override;

    int pins() const override { return 2; }
    IPin* pin(int index) override;

    Inpin& inpin() const { return *m_in; }
    Outpin& outpin() const { return *m_out; }
    // Reports a broken invariant under the source name of `part` ("filter", "pin", "inpin" or
    // "outpin"): "<library>/<part>" unless the filter named its sources.
    void check(bool cond, const char* part, int line, const char* text) const;

    // Hooks, see the contract block.
    const GUID& class_id() const override = 0;
    virtual void prepare() {}
    virtual void teardown() {}

    // Called with the filter lock held once: a buffer of the output pin's pool, taken without the
    // lock, since the pool may have to wait for its consumer and a Stop meanwhile (which needs the
    // lock) decommits the pool, which ends the wait. VFW_E_WRONG_STATE, the buffer given back, when
    // the filter stopped or started again meanwhile: nothing the caller planned under the lock
    // holds any more.
    HRESULT output_buffer(IMediaSample** out);

protected:
    HRESULT start_streaming() override;
    void stop_streaming() override;

private:
    Inpin* m_in = nullptr;
    uint64_t m_run = 0;  // counts the starts; guarded by the filter lock
    Outpin* m_out = nullptr;
    const char* m_library;
    SourceNames m_sources{};  // all null: "<library>/<part>"
};

}  // namespace BrixFlvSDK::AudioFilter
