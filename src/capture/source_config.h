// The capture source filter's own interfaces: ISourceConfig (name the device, link the sound
// clock, start recording, wire the DV restart chain) and ITimecode (device timecode).
//
// Contract: called on the engine's thread; results are HRESULTs. Reached through QueryInterface
// of the filter with IID_ISourceConfig and IID_ITimecode.
#pragma once

#include <string>

#include "capture/platform_camera.h"
#include "graph/com.h"
#include "graph/interfaces.h"
#include "graph/own_ids.h"

struct ISourceConfig : IUnknown {
    virtual HRESULT SetSourceName(const std::string& name) = 0;
    virtual HRESULT SetSoundTimeBase(TimeBaseRecord* tb) = 0;
    virtual HRESULT GetSoundTimeBase(TimeBaseRecord*& tb) = 0;
    virtual HRESULT StartRecord() = 0;
    virtual HRESULT GetGrabberRestartCallback(CameraRestartFunction& fn) = 0;
    virtual HRESULT SetGrabberRestartCallback(CameraRestartFunction fn, int lower, int upper) = 0;
    virtual HRESULT IsDVInput(bool& out) = 0;
    virtual HRESULT SetDVFixInvokedCallback(CameraDVFixFunction fn) = 0;
    virtual HRESULT ShowPropertyPage() = 0;
};

struct ITimecode : IUnknown {
    virtual HRESULT QueryDeviceSupport(IBaseFilter* filter) = 0;
    virtual HRESULT GetProperties(long property, long* value) = 0;
    virtual HRESULT SetProperties(long property, long value) = 0;
    virtual HRESULT PrepareTCGraph(IGraphBuilder* graph, IBaseFilter* filter, IBaseFilter** out) = 0;
    virtual HRESULT SetTCCallBack(CameraTimecodeFunction fn) = 0;
};

KAZE_INTERFACE_ID(ISourceConfig, IID_ISourceConfig);
KAZE_INTERFACE_ID(ITimecode, IID_ITimecode);
