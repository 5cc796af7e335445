// IAutoAdjustConfig and IAutoAdjustSink: what the auto-adjust controller may change in the running
// encoder and where its messages go. Both are implemented by the engine.
//
// Contract: called on the auto-adjust thread (GetCurrentVideoBitrate also on the engine thread);
// results are HRESULTs. IAutoAdjustConfig is reached through QueryInterface(IID_IAutoAdjustConfig).
#pragma once

#include "base/text/string.h"
#include "graph/interfaces.h"
#include "graph/own_ids.h"

struct IAutoAdjustConfig : IUnknown {
    virtual HRESULT SetVideoBitrateDynamic(unsigned long stream, int kbps) = 0;
    virtual HRESULT SetVideoOutputFPSDynamic(unsigned long stream, int percent) = 0;
    virtual HRESULT GetCurrentVideoBitrate(unsigned long stream, int* kbps) = 0;
};

class IAutoAdjustSink {
public:
    virtual HRESULT LogAutoAdjustMsg(velkor::common::TWString<wchar_t> text) = 0;
    virtual HRESULT LogAutoAdjustMsgToFile(velkor::common::TWString<wchar_t> text) = 0;

protected:
    ~IAutoAdjustSink() = default;
};

KAZE_INTERFACE_ID(IAutoAdjustConfig, IID_IAutoAdjustConfig);
