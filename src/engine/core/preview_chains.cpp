// The preview chains: the input and output video previews with the tee that splits the video for
// encoding, the sound level meter with the tee that feeds the sound encoder, their removal, and
// the rebuild after a source changes its format. The front ends find the renderers by name.
#include <functional>
#include <vector>

#include "base/system/assertion.h"
#include "capture/dshow_utils.h"
#include "engine/core/session_errors.h"
#include "engine/core/status_vocabulary.h"
#include "engine/core/tidewell_core.h"
#include "filters/audio_level.h"
#include "graph/published_ids.h"

namespace TWCore {

namespace {

using WString = velkor::common::TWString<wchar_t>;

}  // namespace

// The filters one set-up adds. Unless the set-up completes, they all leave the graph again, so a
// failure never leaves half a chain behind.
class TidewellCore::PreviewChain {
public:
    // Stores the two pointers without taking references, so the caller's com_ptrs must outlive the
    // chain. The set-up methods declare them first, which makes them go after the chain's
    // destructor has used the graph. The usual course is: construct, add and connect filters, then
    // call Complete as the last step.
    PreviewChain(TidewellCore& core, IGraphBuilder* graph, ICaptureGraphBuilder2* builder)
        : graph(graph), builder(builder), m_core(core) {}
    // A copy would hold the same list, and both destructors would try to remove the same filters.
    PreviewChain(const PreviewChain&) = delete;
    PreviewChain& operator=(const PreviewChain&) = delete;
    // Runs on every early return of a set-up method, which is why those methods need no clean-up
    // code. Filters leave in the reverse order of their adding; filters that were in the graph
    // before are not in the list and stay.
    ~PreviewChain() {
        if (m_complete) return;
        for (auto it = m_added.rbegin(); it != m_added.rend(); ++it) graph->RemoveFilter(*it);
    }

    // To be called only when nothing that can fail remains; from then on the destructor leaves the
    // graph alone.
    void Complete() { m_complete = true; }

    // Creates a filter and adds it as `name`: -105 when it cannot be made or added (`addError`
    // for the add, when given), the failed call written to the session log.
    HRESULT Add(const wchar_t* name, const std::function<HRESULT(void**)>& create, const wchar_t* createText,
                const wchar_t* variable, kaze::com_ptr<IBaseFilter>& filter, HRESULT addError = kChainFilterError) {
        HRESULT hr = create(reinterpret_cast<void**>(filter.out()));
        // A factory that reports success but hands back no filter is treated as a failure, so a
        // null pointer never reaches AddFilter.
        if (SUCCEEDED(hr) && !filter) hr = E_FAIL;
        if (FAILED(hr)) {
            m_core.LogToFile(FailedWith(hr, createText));
            return kChainFilterError;
        }
        hr = graph->AddFilter(filter, name);
        if (FAILED(hr)) {
            m_core.LogToFile(FailedWith(hr, std::wstring(L"m_pGraphBuilder->AddFilter(") + variable + L", L\"" + name + L"\")"));
            // The caller's pointer is emptied too, so it never refers to a filter that did not get
            // into the graph.
            filter.reset();
            return addError;
        }
        // Recorded only after AddFilter has succeeded, so the destructor removes nothing that was
        // never added.
        m_added.push_back(filter);
        return S_OK;
    }

    HRESULT AddFromFactory(const wchar_t* name, FilterFactory factory, const wchar_t* createText, const wchar_t* variable,
                           kaze::com_ptr<IBaseFilter>& filter, HRESULT addError = kChainFilterError) {
        // Adapts a class factory to the creation callback of Add. The lambda captures by
        // reference, which holds because Add calls it before returning.
        return Add(name, [&](void** out) { return factory(nullptr, IID_IBaseFilter, out); }, createText, variable, filter,
                   addError);
    }

    HRESULT AddRenderer(const wchar_t* name, kaze::com_ptr<IBaseFilter>& filter) {
        // The factory takes the arguments of CoCreateInstance, so a replacement can be put in
        // place of the system call. The name given to the filter is the one the front ends search
        // for.
        const RendererFactory factory = m_core.m_Factories.nullRenderer;
        return Add(name,
                   [&](void** out) { return factory(CLSID_NullRenderer, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter, out); },
                   L"CoCreateInstance(CLSID_NullRenderer, __null, CLSCTX_INPROC_SERVER, IID_IBaseFilter, pFilterRenderer.ppv())",
                   L"pFilterRenderer", filter);
    }

    // A failed connection is reported on the display log (when `text` is given) and returned.
    HRESULT Check(HRESULT hr, const wchar_t* text) {
        // Returns the result unchanged, so that connecting, reporting and testing fit in one
        // condition.
        if (FAILED(hr) && text) m_core.LogString(text);
        return hr;
    }

    // Directly, or rendered through the capture graph builder when that fails.
    HRESULT ConnectOrRender(IBaseFilter* from, IBaseFilter* to) {
        // The direct connection is tried first because it puts nothing between the two filters;
        // RenderStream may insert converters to make them fit.
        HRESULT hr = DShowUtils::ConnectDirect(graph, from, to);
        if (FAILED(hr)) hr = builder->RenderStream(nullptr, nullptr, from, nullptr, to);
        return hr;
    }

    // The category selects the output pin when the filter hangs directly on the source. After a
    // tee the callers pass nullptr and true, since the category concerns only the pin of the first
    // filter.
    HRESULT AddYV12(IBaseFilter* from, const GUID* category, bool fallBack, kaze::com_ptr<IBaseFilter>& yv12) {
        HRESULT hr = AddFromFactory(L"YV12", m_core.m_Factories.yuv12, L"CreateInstance_YUV12(__null, IID_IBaseFilter, pFilterYV12.ppv())",
                                    L"pFilterYV12", yv12);
        if (FAILED(hr)) return hr;
        return Check(DShowUtils::ConnectWithCategory(builder, from, yv12, category, fallBack), L"Error connecting YV12 filter.");
    }

    HRESULT AddRGB(const wchar_t* name, IBaseFilter* from, const wchar_t* failText, kaze::com_ptr<IBaseFilter>& rgb) {
        HRESULT hr = AddFromFactory(name, m_core.m_Factories.yuv12Conversion,
                                    L"CreateInstance_YUV12Conversion(__null, IID_IBaseFilter, pFilterRGB.ppv())", L"pFilterRGB", rgb);
        if (FAILED(hr)) return hr;
        return Check(DShowUtils::ConnectDirect(graph, from, rgb), failText);
    }

    // The caller chooses the code for a tee that cannot be added: kGraphError for the video tee,
    // kChainFilterError for the audio tee. A tee that cannot be created gives kChainFilterError in
    // both cases.
    HRESULT AddTee(const wchar_t* name, kaze::com_ptr<IBaseFilter>& tee, HRESULT addError) {
        return AddFromFactory(name, m_core.m_Factories.infTee, L"CreateInstance_InfTee(__null, IID_IBaseFilter, pFilterTee.ppv())",
                              L"pFilterTee", tee, addError);
    }

    IGraphBuilder* const graph;
    ICaptureGraphBuilder2* const builder;

private:
    TidewellCore& m_core;
    // Holds a reference to each filter, so they remain valid for removal even after the caller's
    // own pointers are gone.
    std::vector<kaze::com_ptr<IBaseFilter>> m_added;
    bool m_complete = false;
};

// Logs every missing item, not just the first. The set-up methods call it before they create a
// chain, so a return of E_POINTER has changed nothing in the graph.
bool TidewellCore::PreviewPrerequisites(const kaze::com_ptr<IGraphBuilder>& graph,
                                        const kaze::com_ptr<ICaptureGraphBuilder2>& builder, IBaseFilter* start) {
    if (!graph) WriteToLog(__FILE__, __LINE__, "m_pGraphBuilder");
    if (!builder) WriteToLog(__FILE__, __LINE__, "m_pCaptureGraphBuilder");
    if (!start) WriteToLog(__FILE__, __LINE__, "pFilter");
    return graph && builder && start;
}

// The input preview on its own, with a chain that it completes itself. SetupVideoPreview calls
// BuildInputVideoPreview directly instead, so that input and output share one chain and one
// rollback.
HRESULT TidewellCore::SetupInputVideoPreview(IBaseFilter* start, const GUID* category) {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    const kaze::com_ptr<ICaptureGraphBuilder2> builder = CaptureGraph();
    if (!PreviewPrerequisites(graph, builder, start)) return E_POINTER;
    PreviewChain chain(*this, graph, builder);
    const HRESULT hr = BuildInputVideoPreview(chain, start, category);
    if (SUCCEEDED(hr)) chain.Complete();
    return hr;
}

// Adds to the caller's chain and never completes it; a caller that forgets Complete loses the
// filters on return. The order of filters depends on m_nMode, and end is always the filter the
// next one is connected to.
HRESULT TidewellCore::BuildInputVideoPreview(PreviewChain& chain, IBaseFilter* start, const GUID* category) {
    kaze::com_ptr<IBaseFilter> yv12, rgb, tee, renderer;
    HRESULT hr = S_OK;
    IBaseFilter* end = start;
    // In mode 1 the picture is converted first and split afterwards: start, YV12 if needed, RGB,
    // tee, renderer. The tee can then feed a second renderer without converting again.
    if (m_nMode == 1) {
        if (m_bNeedYV12) {
            if (FAILED(hr = chain.AddYV12(start, category, false, yv12))) return hr;
            end = yv12;
        }
        if (FAILED(hr = chain.AddRGB(L"Input RGB", end, L"Error connecting input preview RGB filter.", rgb))) return hr;
        if (FAILED(hr = chain.AddTee(L"Video Tee", tee, kGraphError))) return hr;
        // A tee that did not connect makes the renderer's connection fail below; logged here.
        if (FAILED(hr = DShowUtils::ConnectDirect(chain.graph, rgb, tee)))
            LogToFile(FailedWith(hr, L"ConnectDirect(m_pGraphBuilder, pFilterRGB, pFilterTee)"));
        if (FAILED(hr = chain.AddRenderer(L"Input Video Renderer", renderer))) return hr;
        return chain.Check(chain.ConnectOrRender(tee, renderer), L"Error connecting input preview renderer filter.");
    }
    // Encoding: the tee comes first; its other output feeds the encoding chain.
    if (FAILED(hr = chain.AddTee(L"Video Tee", tee, kGraphError))) return hr;
    // The category is used here, on the pin of the start filter, so the tee carries the
    // unconverted picture and the converters below serve the preview alone.
    if (FAILED(hr = DShowUtils::ConnectWithCategory(chain.builder, start, tee, category, false))) return hr;
    end = tee;
    if (m_bNeedYV12) {
        if (FAILED(hr = chain.AddYV12(tee, nullptr, true, yv12))) return hr;
        end = yv12;
    }
    if (FAILED(hr = chain.AddRGB(L"Input RGB", end, L"Error connecting input preview RGB filter.", rgb))) return hr;
    if (FAILED(hr = chain.AddRenderer(L"Input Video Renderer", renderer))) return hr;
    return chain.Check(chain.ConnectOrRender(rgb, renderer), L"Error connecting input preview renderer filter.");
}

// Builds both video previews as one unit: if the output half fails, the input half is removed with
// it. RebuildAfterFormatChange passes the MPEG2 decoder as the start, so the start need not be a
// capture source.
HRESULT TidewellCore::SetupVideoPreview(IBaseFilter* start) {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    const kaze::com_ptr<ICaptureGraphBuilder2> builder = CaptureGraph();
    if (!PreviewPrerequisites(graph, builder, start)) return E_POINTER;
    kaze::com_ptr<IBaseFilter> source;
    // Only the filter named SOURCE is asked for its capture pin. Any other start filter gets no
    // category, which would otherwise rule out its pins.
    const GUID* category =
        SUCCEEDED(graph->FindFilterByName(L"SOURCE", source.out())) && source.get() == start ? &PIN_CATEGORY_CAPTURE : nullptr;

    PreviewChain chain(*this, graph, builder);
    HRESULT hr = BuildInputVideoPreview(chain, start, category);
    if (FAILED(hr)) {
        // Whatever went wrong inside is reduced to one code for the caller; the original result is
        // kept in this log line.
        LogToFile(FailedWith(hr, L"SetupInputVideoPreview(pFilter, pguidCategory)"));
        return kChainFilterError;
    }
    kaze::com_ptr<IBaseFilter> tee, yv12, rgb, renderer;
    // BuildInputVideoPreview keeps its tee in a local variable, so it is fetched again by name.
    // Renaming the tee means changing it here and in RemoveVideoPreviewGraph too.
    hr = graph->FindFilterByName(L"Video Tee", tee.out());
    if (FAILED(hr) || !tee) {
        LogToFile(FailedWith(FAILED(hr) ? hr : E_FAIL, L"m_pGraphBuilder->FindFilterByName(L\"Video Tee\", &pFilterTee.p())"));
        return kChainFilterError;
    }
    if (m_nMode == 1) {
        // Both renderers show the same converted picture from two outputs of one tee.
        if (FAILED(hr = chain.AddRenderer(L"Output Video Renderer", renderer))) return hr;
        if (FAILED(hr = chain.Check(chain.ConnectOrRender(tee, renderer), L"Error connecting output preview renderer filter.")))
            return hr;
    } else {
        // When encoding, the tee carries the unconverted picture, so the output preview needs
        // converters of its own behind a further tee output.
        IBaseFilter* end = tee;
        if (m_bNeedYV12) {
            // This adds a second filter under the name "YV12". DirectShow answers a duplicate name
            // with a success code and adds the filter under an altered name, so the FAILED test
            // lets it pass.
            if (FAILED(hr = chain.AddYV12(tee, nullptr, true, yv12))) return hr;
            end = yv12;
        }
        if (FAILED(hr = chain.AddRGB(L"Output RGB", end, L"Error connecting output preview RGB filter.", rgb))) return hr;
        if (FAILED(hr = chain.AddRenderer(L"Output Video Renderer", renderer))) return hr;
        if (FAILED(hr = chain.Check(chain.ConnectOrRender(rgb, renderer), L"Error connecting output preview renderer filter.")))
            return hr;
    }
    chain.Complete();
    return S_OK;
}

// Null stands for a chain without an encoder: the tee then feeds the level meter only.
HRESULT TidewellCore::SetupAudioPreview(IBaseFilter* start) { return SetupAudioChain(start, nullptr); }

HRESULT TidewellCore::SetupAudioPreview2(IBaseFilter* start, IBaseFilter* encoder) {
    // Must be checked here, because SetupAudioChain takes null to mean that no encoder is wanted
    // and would report success for a session without encoded sound.
    if (!encoder) {
        WriteToLog(__FILE__, __LINE__, "pAudioEncoder");
        return E_POINTER;
    }
    return SetupAudioChain(start, encoder);
}

// Connects the start's sound pin to a tee, the tee to the encoder if there is one, and then to the
// level meter. On failure the tee and the meter are removed again; the encoder was not added here
// and stays.
HRESULT TidewellCore::SetupAudioChain(IBaseFilter* start, IBaseFilter* encoder) {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    const kaze::com_ptr<ICaptureGraphBuilder2> builder = CaptureGraph();
    if (!PreviewPrerequisites(graph, builder, start)) return E_POINTER;
    kaze::com_ptr<IPin> pin;
    // TRUE and 0 ask for the first audio output that is not yet connected, so a start whose sound
    // pin is already in use fails here. This comes before the chain is created, when there is
    // nothing to undo.
    HRESULT hr = builder->FindPin(start, PINDIR_OUTPUT, nullptr, &MEDIATYPE_Audio, TRUE, 0, pin.out());
    if (FAILED(hr) || !pin) {
        LogToFile(FailedWith(FAILED(hr) ? hr : E_FAIL,
                             L"m_pCaptureGraphBuilder->FindPin(pFilter, PINDIR_OUTPUT, 0, &MEDIATYPE_Audio, true, 0, &pPinAudio.p())"));
        return kChainFilterError;
    }
    PreviewChain chain(*this, graph, builder);
    kaze::com_ptr<IBaseFilter> tee, monitor;
    if (FAILED(hr = chain.AddTee(L"Audio Tee", tee, kChainFilterError))) return hr;
    // Connects from the pin just found and not from the filter, which may have outputs for other
    // media as well.
    if (FAILED(hr = chain.Check(DShowUtils::ConnectDirect(graph, pin, tee), L"Error connecting audio preview tee filter.")))
        return hr;
    if (encoder && FAILED(hr = DShowUtils::ConnectDirect(graph, tee, encoder))) {
        LogToFile(FailedWith(hr, L"ConnectDirect(m_pGraphBuilder, pFilterTee, pAudioEncoder)"));
        return kAudioDeviceError;
    }
    if (FAILED(hr = chain.AddFromFactory(L"Audio Monitor", m_Factories.audioLevel,
                                         L"CreateInstance_AudioLevel(__null, IID_IBaseFilter, pFilterMonitor.ppv())",
                                         L"pFilterMonitor", monitor)))
        return hr;
    if (FAILED(hr = chain.Check(DShowUtils::ConnectDirect(graph, tee, monitor), L"Error connecting audio monitor filter.")))
        return hr;
    kaze::com_ptr<brixds::IAudioLevel> level;
    // The meter's settings are optional: without this interface the filter keeps its own and the
    // set-up still succeeds.
    if (SUCCEEDED(monitor->QueryInterface(brixds::IID_IAudioLevel, reinterpret_cast<void**>(level.out()))) && level) {
        level->set_flags(0, 0x103);
        level->set_color(0, 222, 208, 340, 420);
        level->set_segment(0, 4, 135);
    }
    chain.Complete();
    return S_OK;
}

HRESULT TidewellCore::RemoveVideoPreviewGraph() {
    // What follows the tee goes first, then what follows the source. In mode 1 the converters lie
    // between the two, so starting at the tee alone would not reach them.
    RemoveChainFrom({L"Video Tee", L"SOURCE"});
    return S_OK;
}

HRESULT TidewellCore::RemoveAudioPreviewGraph() {
    RemoveChainFrom({L"AUDIO SOURCE"});
    return S_OK;
}

// Works through the names in the order given. Each filter is looked up only when its turn comes,
// because an earlier removal may already have taken it out; a name that is not found is skipped.
void TidewellCore::RemoveChainFrom(std::initializer_list<const wchar_t*> names) {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!graph) return;
    for (const wchar_t* name : names) {
        kaze::com_ptr<IBaseFilter> filter;
        if (SUCCEEDED(graph->FindFilterByName(name, filter.out())) && filter)
            DShowUtils::RemoveFiltersDownstream(graph, filter);
    }
}

// Called by EventLoopPass when the graph reports a new format. On success the front end is told
// first and the graph then runs again, so the result is that of Run.
HRESULT TidewellCore::OnCmdDynamicFormatChange() {
    const HRESULT hr = RebuildAfterFormatChange();
    if (FAILED(hr)) {
        // The graph is stopped now: the session ends with a report rather than a loop that
        // believes it runs.
        MessageOnError(hr);
        return hr;
    }
    SendStatus(Status::kDShowEvent, Status::kGraphStoppedFormatChanged);
    return Run();
}

// Stops the graph, removes what follows the decoder and builds the previews anew. It never starts
// the graph again, on success or failure; that is left to the caller.
HRESULT TidewellCore::RebuildAfterFormatChange() {
    const kaze::com_ptr<IGraphBuilder> graph = Graph();
    if (!graph) {
        WriteToLog(__FILE__, __LINE__, "m_pGraphBuilder");
        return kMpegSourceError;
    }
    kaze::com_ptr<IMediaControl> control;
    // Filters cannot be reconnected while the graph runs, so this has to come before any removal.
    if (SUCCEEDED(graph.QueryInterface(control))) control->Stop();
    kaze::com_ptr<IBaseFilter> decoder;
    HRESULT hr = graph->FindFilterByName(L"MPEG2 Decoder", decoder.out());
    if (FAILED(hr) || !decoder) {
        LogToFile(FailedWith(FAILED(hr) ? hr : E_FAIL, L"m_pGraphBuilder->FindFilterByName(L\"MPEG2 Decoder\", &pFilterDemux.p())"));
        return kMpegSourceError;
    }
    // The old chain has to go before the new one is built: it occupies the decoder's output, and
    // its "Video Tee" could be found in place of the new one when SetupVideoPreview searches by
    // name.
    if (FAILED(hr = DShowUtils::RemoveFiltersFurtherDownstream(graph, decoder))) {
        LogToFile(FailedWith(hr, L"RemoveFiltersFurtherDownstream(m_pGraphBuilder, pFilterDemux)"));
        return kMpegSourceError;
    }
    if (FAILED(hr = SetupVideoPreview(decoder))) {
        LogToFile(FailedWith(hr, L"SetupVideoPreview(pFilterDemux)"));
        // Replaces the code from SetupVideoPreview, which is only logged; MessageOnError then
        // shows the text about the video capture device.
        return kVideoDeviceError;
    }
    return S_OK;
}

}  // namespace TWCore
