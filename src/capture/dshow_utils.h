// TWCore::DShowUtils: free helpers that create the capture source for a device, connect filters
// pin to pin, remove chains of filters, set the capture format of the source's pins, and answer the
// device questions from the device managers (device_query.h).
//
// Contract: every function runs on the caller's thread, keeps no state and holds the interfaces it
// obtains only for the duration of the call. Results are HRESULTs (S_OK, E_FAIL, ...) unless said
// otherwise. Null arguments that callers must not pass are recorded through the assertion sink
// and then answered E_POINTER (never dereferenced). Nothing here takes a lock; the graph and the
// filters guard themselves. FilterInstance opens the device (PrepareCapture), which may block
// briefly on the device.
#pragma once

#include <string>
#include <utility>

#include "graph/com_ptr.h"
#include "graph/interfaces.h"

namespace TWCore::DShowUtils {

using IntPair = std::pair<int, int>;  // (width, height)

// Creates a capture source of video (CLSID_VideoInputDeviceCategory) or sound
// (CLSID_AudioInputDeviceCategory) kind and names it `name`. The filter is stored in `filter` as
// soon as it exists, with the caller's reference, even when naming fails. Any other category:
// E_FAIL and `filter` untouched.
HRESULT FilterInstance(REFGUID category, const std::wstring& name, IBaseFilter*& filter);

// The first free output pin of `source` and free input pin of `dest`, in pin order, that connect.
HRESULT ConnectDirect(IGraphBuilder* graph, IBaseFilter* source, IBaseFilter* dest);
// `pin` to the first free input pin of `dest` that accepts it.
HRESULT ConnectDirect(IGraphBuilder* graph, IPin* pin, IBaseFilter* dest);
// Through the builder's RenderStream; when that fails and `fallBack` is set, ConnectDirect.
HRESULT ConnectWithCategory(ICaptureGraphBuilder2* builder, IBaseFilter* source, IBaseFilter* dest,
                            const GUID* category, bool fallBack);

// Depth first: every filter downstream of `filter`, then `filter`. A filter fed twice (a
// multiplexer fed by two branches) goes once: removing it disconnects its other input.
HRESULT RemoveFiltersDownstream(IGraphBuilder* graph, IBaseFilter* filter);
// Every filter downstream of `filter`; `filter` stays.
HRESULT RemoveFiltersFurtherDownstream(IGraphBuilder* graph, IBaseFilter* filter);
HRESULT RemoveFiltersDownstreamFromSources(IGraphBuilder* graph, IBaseFilter* source);

// Sets width x height at `fps` frames per second in `subtype` through IAMStreamConfig and reads it
// back; a read-back of another subtype or size puts the previous format back and gives E_FAIL.
// A frame rate that is not a positive finite number gives E_INVALIDARG and changes nothing.
HRESULT SetVideoFormat(ICaptureGraphBuilder2* builder, IBaseFilter* capture, REFGUID subtype, int width, int height,
                       double fps);
// Asks for one buffer of 500 ms of sound, then sets PCM channels x rate x bits and reads it back.
HRESULT SetAudioCaptureFormat(ICaptureGraphBuilder2* builder, IBaseFilter* capture, unsigned int channels,
                              unsigned int rate, unsigned int bits);
// The interface `iid` of the first output pin that offers a media type of `majorType`.
HRESULT GetOutpinInterface(IBaseFilter* filter, void** out, REFGUID majorType, REFIID iid);

// True when `name` is an input of a DV video digitizer. Only the synthetic devices model one
// (their DV mode); cameras and sound inputs of the real backends are never DV here.
bool isDriverDV(const std::wstring& name);

// Crossbars and the other platform's DV driver do not exist here.
HRESULT SetCrossbarPins(ICaptureGraphBuilder2* builder, IBaseFilter* filter, unsigned int input, unsigned int output);
bool IsSourceMSDV(const std::wstring& name);

// Ascending by width, then height (a strict order, as sorting needs).
bool IntPairSizeLesser(const IntPair& a, const IntPair& b);

// A throw-away graph with a capture graph builder attached, for probing devices; false when either
// could not be made.
bool CreateProbeGraph(kaze::com_ptr<IGraphBuilder>& graph, kaze::com_ptr<ICaptureGraphBuilder2>& builder);

// The code of the first stream capability that `codeOf` recognises (answers other than `unknown`).
int FirstCapabilityCode(IAMStreamConfig* config, size_t capsRecordSize, int (*codeOf)(const AM_MEDIA_TYPE&),
                        int unknown);

// A media type handed out by GetStreamCaps/GetFormat, freed when the holder goes.
struct ScopedMediaType {
    AM_MEDIA_TYPE* p = nullptr;
    ScopedMediaType() = default;
    ScopedMediaType(const ScopedMediaType&) = delete;
    ScopedMediaType& operator=(const ScopedMediaType&) = delete;
    ~ScopedMediaType();
};

// Device names are UTF-8 at the backends and wide in the front ends.
std::string NarrowDeviceName(const std::wstring& name);
std::wstring WidenDeviceName(const std::string& name);

}  // namespace TWCore::DShowUtils
