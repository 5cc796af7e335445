// IDeviceQueries: the questions the profile validator asks about the attached capture devices,
// kept behind a small interface so validation can be checked against any set of devices.
// CaptureDeviceQueries() answers them from the capture layer's device lists.
//
// Contract
// - The validator only reads through it; it never owns the object. CaptureDeviceQueries() is one
//   process-wide object without state of its own, callable from any thread.
// - The capture layer's lists are empty until the engine has refreshed them (TWInit), so a front end
//   validates a profile after that refresh.
// - Positions count from 0 in the device layer's order. Names are compared without regard to case,
//   everywhere; IsAttached...Device hands back the device's own spelling of the name.
#pragma once

#include <utility>
#include <vector>

#include "base/text/string.h"

class IDeviceQueries {
public:
    using WString = velkor::common::TWString<wchar_t>;

    virtual ~IDeviceQueries() = default;

    // True and the name of the attached device at `index`; false and `name` untouched otherwise.
    virtual bool GetAttachedVideoDeviceNameFromIndex(int index, WString& name) = 0;
    virtual bool IsAttachedVideoDevice(WString& name) = 0;
    // The device's source-format code (5 and 6 are MPEG-2 program and transport streams).
    virtual int GetVideoSourceFormat(const WString& name) = 0;
    // (width, height) pairs in the device's order; empty when it reports none.
    virtual std::vector<std::pair<int, int>> GetSupportedVideoSize(const WString& name) = 0;
    virtual std::vector<double> GetSupportedFrameRate(const WString& name) = 0;

    virtual bool GetAttachedAudioDeviceNameFromIndex(int index, WString& name) = 0;
    virtual bool IsAttachedAudioDevice(WString& name) = 0;
};

// The device questions answered by the capture layer (TWCore::DShowUtils).
IDeviceQueries& CaptureDeviceQueries();
