// The published media-graph and COM interfaces and records, declared with their published
// operation order, on this platform's widths (graph/guid.h).
//
// Contract: abstract classes of pure virtual operations, each starting with IUnknown's three; no
// destructors. Records whose size files or peers depend on have fixed-width fields and checked
// sizes; records holding pointers are checked with sizeof only. Who owns what is stated on each
// operation by the implementing classes; memory handed across (media-type records, identifiers)
// comes from CoTaskMemAlloc.
#pragma once

#include "base/formats/bitmap_info.h"
#include "graph/com.h"

// Gives graph code a shared binary vocabulary: plain records that describe formats, samples and
// buffers, and abstract operation tables through which filters, pins, clocks and the graph call
// one another. Control starts at the graph builder and control interfaces, reaches filters as
// state changes and pins as connections. A connection settles an AM_MEDIA_TYPE and then an
// allocator, after which samples flow from GetBuffer to the downstream Receive and seeking
// requests travel upstream. A table slot is fixed by declaration order, so inserting, reordering
// or removing an operation breaks peers built against the published order. Objects end through
// Release, since the interfaces declare no virtual destructor to delete through.
struct IPin;
struct IEnumPins;
struct IEnumMediaTypes;
struct IEnumFilters;
struct IFilterGraph;
struct IGraphBuilder;
struct IBaseFilter;
struct IMemAllocator;
struct IMediaSample;
struct IReferenceClock;
struct IConnectionPoint;
struct IConnectionPointContainer;
struct IEnumConnectionPoints;
struct IEnumConnections;
struct IFileSinkFilter;           // never implemented; named by ICaptureGraphBuilder2 only
struct IAMCopyCaptureFileProgress;  // never implemented; named by ICaptureGraphBuilder2 only
struct ITypeInfo;                 // never implemented; named by IDispatch only
// The operations below take these three by pointer, so the incomplete declaration is enough and
// their layout has no effect here.
struct DISPPARAMS;
struct VARIANT;
struct EXCEPINFO;

// ---- records ------------------------------------------------------------------------------

struct RECT {
    // Edges are half-open: right and bottom lie one past the last pixel, so a full 1920 by 1080
    // picture is 0, 0, 1920, 1080 and the width is right - left.
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};
static_assert(sizeof(RECT) == 16);

struct SIZE {
    LONG cx;
    LONG cy;
};

// BITMAPINFOHEADER, RGBQUAD and BITMAPINFO come from base/formats/bitmap_info.h.

inline constexpr DWORD BI_RGB = 0;
// Values for the header's compression field. The run-length forms belong to 8-bit and 4-bit
// palette images; BI_BITFIELDS means that colour masks, not a palette, describe the pixels. Other
// video formats put a four-character code in the same field, so a value outside this list is not
// an error by itself.
inline constexpr DWORD BI_RLE8 = 1;
inline constexpr DWORD BI_RLE4 = 2;
inline constexpr DWORD BI_BITFIELDS = 3;
inline constexpr DWORD BI_JPEG = 4;
inline constexpr DWORD BI_PNG = 5;

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    // Frame duration in 100 ns units, not a rate: 25 frames a second is 10,000,000 / 25 = 400,000.
    // Its offset is 16 + 16 + 4 + 4 = 40, a multiple of 8, so no padding comes before it.
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};
// 40 bytes of rectangles and rates, 8 of frame time and a 40-byte bitmap header make 88. A change
// of alignment or field width fails here at build time instead of shifting bmiHeader away from
// offset 48.
static_assert(sizeof(VIDEOINFOHEADER) == 88);

struct VIDEOINFOHEADER2 {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    DWORD dwInterlaceFlags;
    DWORD dwCopyProtectFlags;
    // The picture's shape on display, not the shape of a pixel: a 720 by 576 frame shown at 16:9
    // holds 16 and 9 here.
    DWORD dwPictAspectRatioX;
    DWORD dwPictAspectRatioY;
    // Two names for the same four bytes, so writing one changes the other. The union keeps the
    // record's size the same whichever name the code uses.
    union {
        DWORD dwControlFlags;
        DWORD dwReserved1;
    };
    DWORD dwReserved2;
    BITMAPINFOHEADER bmiHeader;
};
// The five added 4-byte slots and the union move bmiHeader from offset 48 to 72, and 72 + 40 =
// 112. Code that reads a bitmap header from a format block must therefore check formattype first,
// because the two records differ after the first 48 bytes.
static_assert(sizeof(VIDEOINFOHEADER2) == 112);

struct MPEG1VIDEOINFO {
    VIDEOINFOHEADER hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    // First byte of a variable tail that holds cbSequenceHeader bytes. Size a block from this
    // field's offset, 88 + 4 + 4 = 96, plus the byte count; sizeof also counts this one element
    // and the tail padding, giving 104.
    BYTE bSequenceHeader[1];
};

struct MPEG2VIDEOINFO {
    VIDEOINFOHEADER2 hdr;
    DWORD dwStartTimeCode;
    DWORD cbSequenceHeader;
    DWORD dwProfile;
    DWORD dwLevel;
    DWORD dwFlags;
    // The tail starts at 112 + 5 * 4 = 132. Its elements are DWORDs, but cbSequenceHeader counts
    // bytes, so it must not be used directly as an element count: 32 bytes are 8 elements.
    DWORD dwSequenceHeader[1];
};

// Held in natural alignment on this platform: 18 bytes of fields, 20 with the tail padding. A
// format with extra bytes states 18 + cbSize: cbSize counts from the end of the fields, not of
// the padding.
struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    // Bytes in one sample across all channels. For 16-bit stereo PCM that is 2 * 16 / 8 = 4, and
    // at 44,100 samples a second nAvgBytesPerSec is 176,400; the three fields have to agree.
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;
};
static_assert(sizeof(WAVEFORMATEX) == 20);
// Pins the distinction between fields and padding: cbSize occupies bytes 16 and 17, so the fields
// end at 18 while sizeof gives 20. Using sizeof as the start of extra bytes would skip two of
// them.
static_assert(offsetof(WAVEFORMATEX, cbSize) == 16);

inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_MPEGLAYER3 = 0x55;
inline constexpr WORD WAVE_FORMAT_EXTENSIBLE = 0xFFFE;

// Also in natural alignment: 44 bytes, SubFormat at 28.
struct WAVEFORMATEXTENSIBLE {
    WAVEFORMATEX Format;
    // One 16-bit slot whose meaning depends on the format: valid bits for uncompressed audio,
    // where 24 valid bits may sit in a 32-bit container, or samples per block for compressed
    // audio.
    union {
        WORD wValidBitsPerSample;
        WORD wSamplesPerBlock;
        WORD wReserved;
    } Samples;
    DWORD dwChannelMask;
    GUID SubFormat;
};
static_assert(sizeof(WAVEFORMATEXTENSIBLE) == 44);
// Samples follows the padded 20-byte Format, two more padding bytes bring dwChannelMask to 24, and
// SubFormat lands at 28. The packed 40-byte form used in wave files has SubFormat at 24, so those
// bytes need a field-by-field conversion, not a pointer cast.
static_assert(offsetof(WAVEFORMATEXTENSIBLE, Samples) == 20 && offsetof(WAVEFORMATEXTENSIBLE, SubFormat) == 28);

// formattype tells how to read pbFormat, and cbFormat gives the block's full length including any
// variable tail; check both before casting. A plain structure copy duplicates the pUnk and
// pbFormat pointers without a new reference or a new block, so two such copies must not both be
// freed.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    // Meaningful as a size when bFixedSizeSamples is set; otherwise sample lengths vary and come
    // from the sample itself.
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;
    ULONG cbFormat;
    BYTE* pbFormat;
};
using _AMMediaType = AM_MEDIA_TYPE;

// Used both as a request and as the answer: SetProperties takes one record of wishes and fills a
// second with what was granted, so callers must size their work from the second. cbPrefix bytes
// lie before the data pointer and are not part of cbBuffer.
struct ALLOCATOR_PROPERTIES {
    LONG cBuffers;
    LONG cbBuffer;
    LONG cbAlign;
    LONG cbPrefix;
};
static_assert(sizeof(ALLOCATOR_PROPERTIES) == 16);

// The fields before the pointers form a prefix that doesn't depend on pointer width: cbData to
// lActual fill bytes 0 to 15, the two times bytes 16 to 31, and dwStreamId starts at 32.
// GetProperties and SetProperties take a byte count, so field order is part of the contract and
// new fields cannot go in the middle.
struct AM_SAMPLE2_PROPERTIES {
    DWORD cbData;
    DWORD dwTypeSpecificFlags;
    DWORD dwSampleFlags;
    LONG lActual;
    REFERENCE_TIME tStart;
    REFERENCE_TIME tStop;
    DWORD dwStreamId;
    AM_MEDIA_TYPE* pMediaType;
    BYTE* pbBuffer;
    LONG cbBuffer;
};

// dwSampleFlags of AM_SAMPLE2_PROPERTIES.
inline constexpr DWORD AM_SAMPLE_SPLICEPOINT = 0x01;
inline constexpr DWORD AM_SAMPLE_PREROLL = 0x02;
inline constexpr DWORD AM_SAMPLE_DATADISCONTINUITY = 0x04;
inline constexpr DWORD AM_SAMPLE_TYPECHANGED = 0x08;
inline constexpr DWORD AM_SAMPLE_TIMEVALID = 0x10;
// The start and stop times have separate bits: 0x10 alone means a start without a stop, 0x110
// means both. Test this bit with != 0 before storing it in a BOOL, since 0x100 narrowed to BOOL's
// single byte becomes 0.
inline constexpr DWORD AM_SAMPLE_STOPVALID = 0x100;

// Flags of IMemAllocator::GetBuffer.
inline constexpr DWORD AM_GBF_PREVFRAMESKIPPED = 1;
inline constexpr DWORD AM_GBF_NOTASYNCPOINT = 2;
// Asks GetBuffer to fail at once when no buffer is free instead of waiting. These are bits, so
// they may be combined.
inline constexpr DWORD AM_GBF_NOWAIT = 4;

// The fixed int type keeps the width the same for callers and implementers and gives out-of-range
// integers a defined representation.
enum FILTER_STATE : int { State_Stopped = 0, State_Paused = 1, State_Running = 2 };
// Fixed underlying type: callers may pass values outside the two names, which are then refused.
enum PIN_DIRECTION : int { PINDIR_INPUT = 0, PINDIR_OUTPUT = 1 };

// Array lengths in characters, terminator included, so the longest name has 127 characters. At 4
// bytes a character each name array takes 512 bytes, which makes these records costly to put on
// small stacks.
inline constexpr int MAX_FILTER_NAME = 128;
inline constexpr int MAX_PIN_NAME = 128;

struct FILTER_INFO {
    WCHAR achName[MAX_FILTER_NAME];
    // Handed out with a reference that the caller of QueryFilterInfo releases; null when the
    // filter is in no graph.
    IFilterGraph* pGraph;
};

struct PIN_INFO {
    // Handed out with a reference by QueryPinInfo. A caller that wants just the name or direction
    // still has to release it, or the filter stays alive.
    IBaseFilter* pFilter;
    PIN_DIRECTION dir;
    WCHAR achName[MAX_PIN_NAME];
};

// A counted array that the callee allocates with CoTaskMemAlloc; the caller frees pElems after
// use. cElems counts identifiers, not bytes.
struct CAUUID {
    ULONG cElems;
    GUID* pElems;
};

// An enumerator returns pUnk with its own reference, to be released by the caller. dwCookie is the
// value Advise gave out and Unadvise takes back.
struct CONNECTDATA {
    IUnknown* pUnk;
    DWORD dwCookie;
};

// Each property is a minimum, a maximum and the step between allowed values: 8, 16 and 8 for bits
// per sample allow 8 and 16, not 12.
struct AUDIO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG MinimumChannels;
    ULONG MaximumChannels;
    ULONG ChannelsGranularity;
    ULONG MinimumBitsPerSample;
    ULONG MaximumBitsPerSample;
    ULONG BitsPerSampleGranularity;
    ULONG MinimumSampleFrequency;
    ULONG MaximumSampleFrequency;
    ULONG SampleFrequencyGranularity;
};

struct VIDEO_STREAM_CONFIG_CAPS {
    GUID guid;
    ULONG VideoStandard;
    SIZE InputSize;
    SIZE MinCroppingSize;
    SIZE MaxCroppingSize;
    int CropGranularityX;
    int CropGranularityY;
    int CropAlignX;
    int CropAlignY;
    SIZE MinOutputSize;
    SIZE MaxOutputSize;
    int OutputGranularityX;
    int OutputGranularityY;
    int StretchTapsX;
    int StretchTapsY;
    int ShrinkTapsX;
    int ShrinkTapsY;
    // Intervals in 100 ns units, so the minimum interval is the highest frame rate: 333,333 is
    // about 30 frames a second, and 10,000,000 is one.
    LONGLONG MinFrameInterval;
    LONGLONG MaxFrameInterval;
    LONG MinBitsPerSecond;
    LONG MaxBitsPerSecond;
};

// Property of the AMPROPSETID_Pin set.
inline constexpr DWORD AMPROPERTY_PIN_CATEGORY = 0;
inline constexpr DWORD AMPROPERTY_PIN_MEDIUM = 1;

using OAFilterState = LONG;
using OAEVENT = LONG_PTR;
using HEVENT = DWORD_PTR;
using HSEMAPHORE = DWORD_PTR;

// ---- COM interfaces -----------------------------------------------------------------------

struct IPersist : IUnknown {
    // Slot 3, counting from 0, right after IUnknown's three. Interfaces derived from IPersist
    // start their own operations at slot 4.
    virtual HRESULT GetClassID(CLSID* pClassID) = 0;
};

struct IPersistStream : IPersist {
    // Answers through the success code: S_OK for changed, S_FALSE for unchanged. A SUCCEEDED test
    // accepts both, so compare with S_OK.
    virtual HRESULT IsDirty() = 0;
    virtual HRESULT Load(IStream* pStm) = 0;
    // fClearDirty separates a real save from a copy: with FALSE the object stays marked as changed
    // after writing.
    virtual HRESULT Save(IStream* pStm, BOOL fClearDirty) = 0;
    virtual HRESULT GetSizeMax(ULARGE_INTEGER* pcbSize) = 0;
};

struct IDispatch : IUnknown {
    virtual HRESULT GetTypeInfoCount(UINT* pctinfo) = 0;
    virtual HRESULT GetTypeInfo(UINT iTInfo, LCID lcid, ITypeInfo** ppTInfo) = 0;
    virtual HRESULT GetIDsOfNames(REFIID riid, LPOLESTR* rgszNames, UINT cNames, LCID lcid, DISPID* rgDispId) = 0;
    // IDispatch takes slots 3 to 6, so IMediaControl and IMediaEvent begin at slot 7. Their
    // callers depend on all four being declared, even where scripting is not used.
    virtual HRESULT Invoke(DISPID dispIdMember, REFIID riid, LCID lcid, WORD wFlags, DISPPARAMS* pDispParams,
                           VARIANT* pVarResult, EXCEPINFO* pExcepInfo, UINT* puArgErr) = 0;
};

struct ISpecifyPropertyPages : IUnknown {
    virtual HRESULT GetPages(CAUUID* pPages) = 0;
};

struct IConnectionPointContainer : IUnknown {
    virtual HRESULT EnumConnectionPoints(IEnumConnectionPoints** ppEnum) = 0;
    virtual HRESULT FindConnectionPoint(REFIID riid, IConnectionPoint** ppCP) = 0;
};

struct IConnectionPoint : IUnknown {
    virtual HRESULT GetConnectionInterface(IID* pIID) = 0;
    virtual HRESULT GetConnectionPointContainer(IConnectionPointContainer** ppCPC) = 0;
    // The connection point keeps a counted reference to the sink until Unadvise receives the
    // cookie. A sink that also holds the source forms a cycle, which Unadvise has to break before
    // either side can end.
    virtual HRESULT Advise(IUnknown* pUnkSink, DWORD* pdwCookie) = 0;
    virtual HRESULT Unadvise(DWORD dwCookie) = 0;
    virtual HRESULT EnumConnections(IEnumConnections** ppEnum) = 0;
};

struct IEnumConnectionPoints : IUnknown {
    // The enumerators share one pattern: Next returns S_OK when the full count was delivered and
    // S_FALSE when fewer were. With three items left, Next(2) gives two and S_OK, then one and
    // S_FALSE. pcFetched may be null just for a count of one, and returned pointers carry
    // references.
    virtual HRESULT Next(ULONG cConnections, IConnectionPoint** ppCP, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnectionPoints** ppEnum) = 0;
};

struct IEnumConnections : IUnknown {
    virtual HRESULT Next(ULONG cConnections, CONNECTDATA* rgcd, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cConnections) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumConnections** ppEnum) = 0;
};

// ---- media-graph interfaces ---------------------------------------------------------------

struct IReferenceClock : IUnknown {
    virtual HRESULT GetTime(REFERENCE_TIME* pTime) = 0;
    // Signals the event once when the clock reaches baseTime + streamTime: 10,000,000 plus
    // 5,000,000 is the 1.5 second mark. The cookie has pointer width, unlike the DWORD cookie of
    // IConnectionPoint, so it must not be stored in a DWORD.
    virtual HRESULT AdviseTime(REFERENCE_TIME baseTime, REFERENCE_TIME streamTime, HEVENT hEvent,
                               DWORD_PTR* pdwAdviseCookie) = 0;
    // Repeats until Unadvise, releasing a semaphore count each period, so a slow waiter still sees
    // the ticks that it missed.
    virtual HRESULT AdvisePeriodic(REFERENCE_TIME startTime, REFERENCE_TIME periodTime, HSEMAPHORE hSemaphore,
                                   DWORD_PTR* pdwAdviseCookie) = 0;
    virtual HRESULT Unadvise(DWORD_PTR dwAdviseCookie) = 0;
};

struct IMediaFilter : IPersist {
    virtual HRESULT Stop() = 0;
    virtual HRESULT Pause() = 0;
    // tStart is the clock time at which stream time is zero. A sample stamped 2,000,000 is due at
    // tStart + 2,000,000, which is why filters must share one clock.
    virtual HRESULT Run(REFERENCE_TIME tStart) = 0;
    // A state change may still be in progress when Pause or Run returns; this waits up to the
    // given milliseconds, and its return code tells whether the change has finished.
    virtual HRESULT GetState(DWORD dwMilliSecsTimeout, FILTER_STATE* State) = 0;
    virtual HRESULT SetSyncSource(IReferenceClock* pClock) = 0;
    virtual HRESULT GetSyncSource(IReferenceClock** pClock) = 0;
};

struct IBaseFilter : IMediaFilter {
    virtual HRESULT EnumPins(IEnumPins** ppEnum) = 0;
    // Takes the identifier that IPin::QueryId produces, not the display name in PIN_INFO; the two
    // may differ.
    virtual HRESULT FindPin(LPCWSTR Id, IPin** ppPin) = 0;
    virtual HRESULT QueryFilterInfo(FILTER_INFO* pInfo) = 0;
    // A null graph tells the filter that it is leaving. The filter keeps the graph pointer without
    // a reference, because the graph already holds the filter and a counted pointer back would
    // keep both alive.
    virtual HRESULT JoinFilterGraph(IFilterGraph* pGraph, LPCWSTR pName) = 0;
    virtual HRESULT QueryVendorInfo(LPWSTR* pVendorInfo) = 0;
};

struct IPin : IUnknown {
    // Called on the output pin, which picks a type and calls ReceiveConnection on the other side.
    // InputPin accordingly answers E_UNEXPECTED here.
    virtual HRESULT Connect(IPin* pReceivePin, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT ReceiveConnection(IPin* pConnector, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT Disconnect() = 0;
    virtual HRESULT ConnectedTo(IPin** pPin) = 0;
    virtual HRESULT ConnectionMediaType(AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT QueryPinInfo(PIN_INFO* pInfo) = 0;
    virtual HRESULT QueryDirection(PIN_DIRECTION* pPinDir) = 0;
    // The string comes from CoTaskMemAlloc and belongs to the caller.
    virtual HRESULT QueryId(LPWSTR* Id) = 0;
    virtual HRESULT QueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT EnumMediaTypes(IEnumMediaTypes** ppEnum) = 0;
    virtual HRESULT QueryInternalConnections(IPin** apPin, ULONG* nPin) = 0;
    // From here on the calls travel downstream on input pins. EndOfStream and NewSegment keep
    // their order with the samples, while BeginFlush overtakes them to free blocked threads;
    // EndFlush must follow before new data is accepted.
    virtual HRESULT EndOfStream() = 0;
    virtual HRESULT BeginFlush() = 0;
    virtual HRESULT EndFlush() = 0;
    virtual HRESULT NewSegment(REFERENCE_TIME tStart, REFERENCE_TIME tStop, double dRate) = 0;
};

struct IEnumPins : IUnknown {
    virtual HRESULT Next(ULONG cPins, IPin** ppPins, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cPins) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumPins** ppEnum) = 0;
};

struct IEnumMediaTypes : IUnknown {
    // Unlike the other enumerators, this hands out allocated records, not counted objects. The
    // caller frees each record's format block and pUnk reference, then the record itself.
    virtual HRESULT Next(ULONG cMediaTypes, AM_MEDIA_TYPE** ppMediaTypes, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cMediaTypes) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumMediaTypes** ppEnum) = 0;
};

struct IEnumFilters : IUnknown {
    virtual HRESULT Next(ULONG cFilters, IBaseFilter** ppFilter, ULONG* pcFetched) = 0;
    virtual HRESULT Skip(ULONG cFilters) = 0;
    virtual HRESULT Reset() = 0;
    virtual HRESULT Clone(IEnumFilters** ppEnum) = 0;
};

struct IMediaSample : IUnknown {
    virtual HRESULT GetPointer(BYTE** ppBuffer) = 0;
    // Capacity of the buffer, while GetActualDataLength gives the bytes in use. Both return plain
    // lengths, so HRESULT tests on them make no sense.
    virtual LONG GetSize() = 0;
    virtual HRESULT GetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
    virtual HRESULT SetTime(REFERENCE_TIME* pTimeStart, REFERENCE_TIME* pTimeEnd) = 0;
    // The Is operations answer S_OK for yes and S_FALSE for no, and both count as success. Compare
    // with S_OK; SUCCEEDED would treat a delta frame as a sync point.
    virtual HRESULT IsSyncPoint() = 0;
    virtual HRESULT SetSyncPoint(BOOL bIsSyncPoint) = 0;
    virtual HRESULT IsPreroll() = 0;
    virtual HRESULT SetPreroll(BOOL bIsPreroll) = 0;
    virtual LONG GetActualDataLength() = 0;
    virtual HRESULT SetActualDataLength(LONG len) = 0;
    virtual HRESULT GetMediaType(AM_MEDIA_TYPE** ppMediaType) = 0;
    virtual HRESULT SetMediaType(AM_MEDIA_TYPE* pMediaType) = 0;
    virtual HRESULT IsDiscontinuity() = 0;
    virtual HRESULT SetDiscontinuity(BOOL bDiscontinuity) = 0;
    // Media times are positions in the source, such as frame numbers, and are independent of the
    // stream times from GetTime that decide when a sample is shown.
    virtual HRESULT GetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
    virtual HRESULT SetMediaTime(LONGLONG* pTimeStart, LONGLONG* pTimeEnd) = 0;
};

struct IMediaSample2 : IMediaSample {
    virtual HRESULT GetProperties(DWORD cbProperties, BYTE* pbProperties) = 0;
    virtual HRESULT SetProperties(DWORD cbProperties, const BYTE* pbProperties) = 0;
};

struct IMemAllocator : IUnknown {
    virtual HRESULT SetProperties(ALLOCATOR_PROPERTIES* pRequest, ALLOCATOR_PROPERTIES* pActual) = 0;
    virtual HRESULT GetProperties(ALLOCATOR_PROPERTIES* pProps) = 0;
    virtual HRESULT Commit() = 0;
    virtual HRESULT Decommit() = 0;
    // Waits for a free buffer unless AM_GBF_NOWAIT is given, and needs a committed allocator.
    // Decommit wakes the waiters with a failure, which lets a streaming thread leave during a
    // stop.
    virtual HRESULT GetBuffer(IMediaSample** ppBuffer, REFERENCE_TIME* pStartTime, REFERENCE_TIME* pEndTime,
                              DWORD dwFlags) = 0;
    // Called when a sample's last reference goes, to return it to the pool; users of a sample call
    // Release instead.
    virtual HRESULT ReleaseBuffer(IMediaSample* pBuffer) = 0;
};

struct IMemInputPin : IUnknown {
    // InputPin lends its own allocator here with an added reference. The upstream side may use
    // another one, and NotifyAllocator then announces the final choice.
    virtual HRESULT GetAllocator(IMemAllocator** ppAllocator) = 0;
    virtual HRESULT NotifyAllocator(IMemAllocator* pAllocator, BOOL bReadOnly) = 0;
    virtual HRESULT GetAllocatorRequirements(ALLOCATOR_PROPERTIES* pProps) = 0;
    virtual HRESULT Receive(IMediaSample* pSample) = 0;
    // nSamplesProcessed reports how many were accepted, so a caller can tell where a batch
    // stopped. InputPin takes the batch one sample at a time through its Receive.
    virtual HRESULT ReceiveMultiple(IMediaSample** pSamples, LONG nSamples, LONG* nSamplesProcessed) = 0;
    virtual HRESULT ReceiveCanBlock() = 0;
};

// A pin that may be reconnected or disconnected while its filter runs (an end pin of a branch).
struct IPinConnection : IUnknown {
    virtual HRESULT DynamicQueryAccept(const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT NotifyEndOfStream(HANDLE hNotifyEvent) = 0;
    virtual HRESULT IsEndPin() = 0;
    virtual HRESULT DynamicDisconnect() = 0;
};

struct IMediaSeeking : IUnknown {
    virtual HRESULT GetCapabilities(DWORD* pCapabilities) = 0;
    // The argument goes both ways: the caller sets the bits it needs and gets back those that are
    // available, with S_FALSE when only some are.
    virtual HRESULT CheckCapabilities(DWORD* pCapabilities) = 0;
    virtual HRESULT IsFormatSupported(const GUID* pFormat) = 0;
    virtual HRESULT QueryPreferredFormat(GUID* pFormat) = 0;
    virtual HRESULT GetTimeFormat(GUID* pFormat) = 0;
    virtual HRESULT IsUsingTimeFormat(const GUID* pFormat) = 0;
    virtual HRESULT SetTimeFormat(const GUID* pFormat) = 0;
    virtual HRESULT GetDuration(LONGLONG* pDuration) = 0;
    virtual HRESULT GetStopPosition(LONGLONG* pStop) = 0;
    virtual HRESULT GetCurrentPosition(LONGLONG* pCurrent) = 0;
    virtual HRESULT ConvertTimeFormat(LONGLONG* pTarget, const GUID* pTargetFormat, LONGLONG Source,
                                      const GUID* pSourceFormat) = 0;
    // Each position has its own flags that say whether it is absolute, relative or left alone.
    // Units follow the current time format, so a format change alters what the same numbers mean.
    virtual HRESULT SetPositions(LONGLONG* pCurrent, DWORD dwCurrentFlags, LONGLONG* pStop, DWORD dwStopFlags) = 0;
    virtual HRESULT GetPositions(LONGLONG* pCurrent, LONGLONG* pStop) = 0;
    virtual HRESULT GetAvailable(LONGLONG* pEarliest, LONGLONG* pLatest) = 0;
    virtual HRESULT SetRate(double dRate) = 0;
    virtual HRESULT GetRate(double* pdRate) = 0;
    virtual HRESULT GetPreroll(LONGLONG* pllPreroll) = 0;
};

struct IFilterGraph : IUnknown {
    virtual HRESULT AddFilter(IBaseFilter* pFilter, LPCWSTR pName) = 0;
    virtual HRESULT RemoveFilter(IBaseFilter* pFilter) = 0;
    virtual HRESULT EnumFilters(IEnumFilters** ppEnum) = 0;
    virtual HRESULT FindFilterByName(LPCWSTR pName, IBaseFilter** ppFilter) = 0;
    // Joins exactly these two pins, while IGraphBuilder::Connect may insert filters between them.
    virtual HRESULT ConnectDirect(IPin* ppinOut, IPin* ppinIn, const AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT Reconnect(IPin* ppin) = 0;
    virtual HRESULT Disconnect(IPin* ppin) = 0;
    virtual HRESULT SetDefaultSyncSource() = 0;
};

struct IGraphBuilder : IFilterGraph {
    virtual HRESULT Connect(IPin* ppinOut, IPin* ppinIn) = 0;
    virtual HRESULT Render(IPin* ppinOut) = 0;
    virtual HRESULT RenderFile(LPCWSTR lpcwstrFile, LPCWSTR lpcwstrPlayList) = 0;
    virtual HRESULT AddSourceFilter(LPCWSTR lpcwstrFileName, LPCWSTR lpcwstrFilterName, IBaseFilter** ppFilter) = 0;
    virtual HRESULT SetLogFile(DWORD_PTR hFile) = 0;
    virtual HRESULT Abort() = 0;
    virtual HRESULT ShouldOperationContinue() = 0;
};

struct IMediaControl : IDispatch {
    // An object that also implements IMediaFilter covers both interfaces with a single Pause() and
    // Stop(), since the signatures match. Run and GetState differ in parameters, so both overloads
    // must be written.
    virtual HRESULT Run() = 0;
    virtual HRESULT Pause() = 0;
    virtual HRESULT Stop() = 0;
    virtual HRESULT GetState(LONG msTimeout, OAFilterState* pfs) = 0;
    virtual HRESULT RenderFile(BSTR strFilename) = 0;
    virtual HRESULT AddSourceFilter(BSTR strFilename, IDispatch** ppUnk) = 0;
    virtual HRESULT get_FilterCollection(IDispatch** ppUnk) = 0;
    virtual HRESULT get_RegFilterCollection(IDispatch** ppUnk) = 0;
    virtual HRESULT StopWhenReady() = 0;
};

struct IMediaEvent : IDispatch {
    virtual HRESULT GetEventHandle(OAEVENT* hEvent) = 0;
    // Parameters have pointer width because some events carry strings or interfaces. After
    // handling an event, pass the same code and both values to FreeEventParams, or those resources
    // leak.
    virtual HRESULT GetEvent(LONG* lEventCode, LONG_PTR* lParam1, LONG_PTR* lParam2, LONG msTimeout) = 0;
    virtual HRESULT WaitForCompletion(LONG msTimeout, LONG* pEvCode) = 0;
    virtual HRESULT CancelDefaultHandling(LONG lEvCode) = 0;
    virtual HRESULT RestoreDefaultHandling(LONG lEvCode) = 0;
    virtual HRESULT FreeEventParams(LONG lEvCode, LONG_PTR lParam1, LONG_PTR lParam2) = 0;
};

struct IMediaEventSink : IUnknown {
    virtual HRESULT Notify(LONG EventCode, LONG_PTR EventParam1, LONG_PTR EventParam2) = 0;
};

struct IAMGraphStreams : IUnknown {
    virtual HRESULT FindUpstreamInterface(IPin* pPin, REFIID riid, void** ppvInterface, DWORD dwFlags) = 0;
    virtual HRESULT SyncUsingStreamOffset(BOOL bUseStreamOffset) = 0;
    virtual HRESULT SetMaxGraphLatency(REFERENCE_TIME rtMaxGraphLatency) = 0;
};

struct ICaptureGraphBuilder2 : IUnknown {
    virtual HRESULT SetFiltergraph(IGraphBuilder* pfg) = 0;
    virtual HRESULT GetFiltergraph(IGraphBuilder** ppfg) = 0;
    virtual HRESULT SetOutputFileName(const GUID* pType, LPCOLESTR lpstrFile, IBaseFilter** ppf,
                                      IFileSinkFilter** ppSink) = 0;
    virtual HRESULT FindInterface(const GUID* pCategory, const GUID* pType, IBaseFilter* pf, REFIID riid,
                                  void** ppint) = 0;
    virtual HRESULT RenderStream(const GUID* pCategory, const GUID* pType, IUnknown* pSource,
                                 IBaseFilter* pfCompressor, IBaseFilter* pfRenderer) = 0;
    virtual HRESULT ControlStream(const GUID* pCategory, const GUID* pType, IBaseFilter* pFilter,
                                  REFERENCE_TIME* pstart, REFERENCE_TIME* pstop, WORD wStartCookie,
                                  WORD wStopCookie) = 0;
    virtual HRESULT AllocCapFile(LPCOLESTR lpstr, DWORDLONG dwlSize) = 0;
    // fAllowEscAbort is a full int, unlike the one-byte BOOL of FindPin's fUnconnected; overrides
    // must keep the two types apart.
    virtual HRESULT CopyCaptureFile(LPOLESTR lpwstrOld, LPOLESTR lpwstrNew, int fAllowEscAbort,
                                    IAMCopyCaptureFileProgress* pCallback) = 0;
    virtual HRESULT FindPin(IUnknown* pSource, PIN_DIRECTION pindir, const GUID* pCategory, const GUID* pType,
                            BOOL fUnconnected, int num, IPin** ppPin) = 0;
};

struct IAMStreamConfig : IUnknown {
    virtual HRESULT SetFormat(AM_MEDIA_TYPE* pmt) = 0;
    virtual HRESULT GetFormat(AM_MEDIA_TYPE** pmt) = 0;
    // Reports the count and the size of one capability record. Allocate that many bytes for pSCC,
    // then call GetStreamCaps with indices from 0 to count - 1.
    virtual HRESULT GetNumberOfCapabilities(int* piCount, int* piSize) = 0;
    virtual HRESULT GetStreamCaps(int iIndex, AM_MEDIA_TYPE** pmt, BYTE* pSCC) = 0;
};

struct IAMBufferNegotiation : IUnknown {
    // Takes effect on the allocator negotiation, so it has to come before the pin is connected.
    virtual HRESULT SuggestAllocatorProperties(const ALLOCATOR_PROPERTIES* prop) = 0;
    virtual HRESULT GetAllocatorProperties(ALLOCATOR_PROPERTIES* prop) = 0;
};

struct IAMAudioInputMixer : IUnknown {
    virtual HRESULT put_Enable(BOOL fEnable) = 0;
    // Writes one byte, as BOOL is a signed char; pointing it at an int would leave the other bytes
    // unset.
    virtual HRESULT get_Enable(BOOL* pfEnable) = 0;
    virtual HRESULT put_Mono(BOOL fMono) = 0;
    virtual HRESULT get_Mono(BOOL* pfMono) = 0;
    virtual HRESULT put_MixLevel(double Level) = 0;
    virtual HRESULT get_MixLevel(double* pLevel) = 0;
    virtual HRESULT put_Pan(double Pan) = 0;
    virtual HRESULT get_Pan(double* pPan) = 0;
    virtual HRESULT put_Loudness(BOOL fLoudness) = 0;
    virtual HRESULT get_Loudness(BOOL* pfLoudness) = 0;
    virtual HRESULT put_Treble(double Treble) = 0;
    virtual HRESULT get_Treble(double* pTreble) = 0;
    virtual HRESULT get_TrebleRange(double* pRange) = 0;
    virtual HRESULT put_Bass(double Bass) = 0;
    virtual HRESULT get_Bass(double* pBass) = 0;
    virtual HRESULT get_BassRange(double* pRange) = 0;
};

struct IKsPropertySet : IUnknown {
    virtual HRESULT Set(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                        LPVOID pPropData, DWORD cbPropData) = 0;
    virtual HRESULT Get(REFGUID guidPropSet, DWORD dwPropID, LPVOID pInstanceData, DWORD cbInstanceData,
                        LPVOID pPropData, DWORD cbPropData, DWORD* pcbReturned) = 0;
    virtual HRESULT QuerySupported(REFGUID guidPropSet, DWORD dwPropID, DWORD* pTypeSupport) = 0;
};

struct IAMVideoCompression : IUnknown {
    virtual HRESULT put_KeyFrameRate(LONG KeyFrameRate) = 0;
    virtual HRESULT get_KeyFrameRate(LONG* pKeyFrameRate) = 0;
    virtual HRESULT put_PFramesPerKeyFrame(LONG PFramesPerKeyFrame) = 0;
    virtual HRESULT get_PFramesPerKeyFrame(LONG* pPFramesPerKeyFrame) = 0;
    virtual HRESULT put_Quality(double Quality) = 0;
    virtual HRESULT get_Quality(double* pQuality) = 0;
    virtual HRESULT put_WindowSize(DWORDLONG WindowSize) = 0;
    virtual HRESULT get_WindowSize(DWORDLONG* pWindowSize) = 0;
    // The two string sizes are in bytes and go both ways, capacity in and length out. With 4-byte
    // characters, 20 characters and a terminator need 84 bytes.
    virtual HRESULT GetInfo(LPWSTR pszVersion, int* pcbVersion, LPWSTR pszDescription, int* pcbDescription,
                            LONG* pDefaultKeyFrameRate, LONG* pDefaultPFramesPerKey, double* pDefaultQuality,
                            LONG* pCapabilities) = 0;
    virtual HRESULT OverrideKeyFrame(LONG FrameNumber) = 0;
    virtual HRESULT OverrideFrameSize(LONG FrameNumber, LONG Size) = 0;
};

// Pairs each interface defined above with its identifier, and a new interface needs its own line.
// A pair must match: InputPin::QueryInterface shows how an identifier selects the pointer
// returned, so a wrong one would lead a caller to use the wrong operation table.
KAZE_INTERFACE_ID(IPersist, IID_IPersist);
KAZE_INTERFACE_ID(IPersistStream, IID_IPersistStream);
KAZE_INTERFACE_ID(IDispatch, IID_IDispatch);
KAZE_INTERFACE_ID(ISpecifyPropertyPages, IID_ISpecifyPropertyPages);
KAZE_INTERFACE_ID(IConnectionPointContainer, IID_IConnectionPointContainer);
KAZE_INTERFACE_ID(IConnectionPoint, IID_IConnectionPoint);
KAZE_INTERFACE_ID(IEnumConnectionPoints, IID_IEnumConnectionPoints);
KAZE_INTERFACE_ID(IEnumConnections, IID_IEnumConnections);
KAZE_INTERFACE_ID(IReferenceClock, IID_IReferenceClock);
KAZE_INTERFACE_ID(IMediaFilter, IID_IMediaFilter);
KAZE_INTERFACE_ID(IBaseFilter, IID_IBaseFilter);
KAZE_INTERFACE_ID(IPin, IID_IPin);
KAZE_INTERFACE_ID(IEnumPins, IID_IEnumPins);
KAZE_INTERFACE_ID(IEnumMediaTypes, IID_IEnumMediaTypes);
KAZE_INTERFACE_ID(IEnumFilters, IID_IEnumFilters);
KAZE_INTERFACE_ID(IMediaSample, IID_IMediaSample);
KAZE_INTERFACE_ID(IMediaSample2, IID_IMediaSample2);
KAZE_INTERFACE_ID(IMemAllocator, IID_IMemAllocator);
KAZE_INTERFACE_ID(IMemInputPin, IID_IMemInputPin);
KAZE_INTERFACE_ID(IPinConnection, IID_IPinConnection);
KAZE_INTERFACE_ID(IMediaSeeking, IID_IMediaSeeking);
KAZE_INTERFACE_ID(IFilterGraph, IID_IFilterGraph);
KAZE_INTERFACE_ID(IGraphBuilder, IID_IGraphBuilder);
KAZE_INTERFACE_ID(IMediaControl, IID_IMediaControl);
KAZE_INTERFACE_ID(IMediaEvent, IID_IMediaEvent);
KAZE_INTERFACE_ID(IMediaEventSink, IID_IMediaEventSink);
KAZE_INTERFACE_ID(IAMGraphStreams, IID_IAMGraphStreams);
KAZE_INTERFACE_ID(ICaptureGraphBuilder2, IID_ICaptureGraphBuilder2);
KAZE_INTERFACE_ID(IAMStreamConfig, IID_IAMStreamConfig);
KAZE_INTERFACE_ID(IAMBufferNegotiation, IID_IAMBufferNegotiation);
KAZE_INTERFACE_ID(IAMAudioInputMixer, IID_IAMAudioInputMixer);
KAZE_INTERFACE_ID(IKsPropertySet, IID_IKsPropertySet);
KAZE_INTERFACE_ID(IAMVideoCompression, IID_IAMVideoCompression);
