// CVideoSourceFilter: the capture source of the graph, for a camera (type 1) or a sound input
// (type 2). Owns one PlatformCamera of its type and, once named, one output pin of that kind.
//
// Contract: created by the graph-building helpers and named once with SetSourceName; its own
// interfaces are called on the engine's thread. Running the graph does not start the device:
// StartRecord does (sound source first), and OnFilterStop stops it under the filter lock before the
// pin threads are told to stop. The camera serialises its device work with its own locks.
#pragma once

#include <memory>

#include "capture/audio_output_pin.h"
#include "capture/platform_camera.h"
#include "capture/source_config.h"
#include "capture/video_output_pin.h"
#include "graph/source_filter.h"

class CVideoSourceFilter : public kaze::DS::BaseSourceFilter, public ISourceConfig, public ITimecode {
public:
    explicit CVideoSourceFilter(eSourceType type);
    ~CVideoSourceFilter() override;

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT OnFilterRun() override;
    HRESULT OnFilterStop() override;

    // ISourceConfig
    HRESULT SetSourceName(const std::string& name) override;
    HRESULT SetSoundTimeBase(TimeBaseRecord* tb) override;
    HRESULT GetSoundTimeBase(TimeBaseRecord*& tb) override;
    HRESULT StartRecord() override;
    HRESULT GetGrabberRestartCallback(CameraRestartFunction& fn) override;
    HRESULT SetGrabberRestartCallback(CameraRestartFunction fn, int lower, int upper) override;
    HRESULT IsDVInput(bool& out) override;
    HRESULT SetDVFixInvokedCallback(CameraDVFixFunction fn) override;
    HRESULT ShowPropertyPage() override;
    // ITimecode
    HRESULT QueryDeviceSupport(IBaseFilter* filter) override;
    HRESULT GetProperties(long property, long* value) override;
    HRESULT SetProperties(long property, long value) override;
    HRESULT PrepareTCGraph(IGraphBuilder* graph, IBaseFilter* filter, IBaseFilter** out) override;
    HRESULT SetTCCallBack(CameraTimecodeFunction fn) override;

    PlatformCamera& Camera() { return m_camera; }
    CVideoOutputPin* VideoPin() { return m_videoPin.get(); }
    CAudioFromCameraOutputPin* AudioPin() { return m_audioPin.get(); }

private:
    PlatformCamera m_camera;
    const eSourceType m_type;
    std::unique_ptr<CVideoOutputPin> m_videoPin;
    std::unique_ptr<CAudioFromCameraOutputPin> m_audioPin;
};
