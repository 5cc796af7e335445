// The texts of every status the engine sends through ITidewellCoreSink::OnStatus, so that front
// ends and the engine compare one spelling.
#pragma once

namespace TWCore::Status {

// Categories.
inline constexpr const wchar_t* kDShowEvent = L"DShowEvent";
inline constexpr const wchar_t* kLog = L"Log";
inline constexpr const wchar_t* kCoreEvent = L"CoreEvent";
inline constexpr const wchar_t* kConnectionEvents = L"ConnectionEvents";

// Events of "DShowEvent".
inline constexpr const wchar_t* kGraphRunSuccess = L"Graph.Run.Success";
inline constexpr const wchar_t* kGraphRunFailed = L"Graph.Run.Failed";
inline constexpr const wchar_t* kGraphStopSuccess = L"Graph.Stop.Success";
inline constexpr const wchar_t* kGraphStopFailed = L"Graph.Stop.Failed";
inline constexpr const wchar_t* kGraphStoppedPrefix = L"Graph.Stopped.";
inline constexpr const wchar_t* kGraphStoppedDeviceLost = L"Graph.Stopped.DeviceLost";
inline constexpr const wchar_t* kGraphStoppedAttached = L"Graph.Stopped.Attached";
inline constexpr const wchar_t* kGraphStoppedWrongSampleTimestamp = L"Graph.Stopped.WrongSampleTimestamp";
inline constexpr const wchar_t* kGraphStoppedH264InternalError = L"Graph.Stopped.H264InternalError";
inline constexpr const wchar_t* kGraphStoppedInsufficientDiskSpace = L"Graph.Stopped.InsufficientDiskSpace";
inline constexpr const wchar_t* kGraphStoppedNoOutput = L"Graph.Stopped.NoOutput";
inline constexpr const wchar_t* kGraphStoppedFormatChanged = L"Graph.Stopped.FormatChanged";
inline constexpr const wchar_t* kError = L"Error";

// Events of "Log".
inline constexpr const wchar_t* kDisplayLog = L"DisplayLog";
inline constexpr const wchar_t* kFileLog = L"FileLog";
inline constexpr const wchar_t* kLumetrakLog = L"LumetrakLog";

// Event of "CoreEvent".
inline constexpr const wchar_t* kCoreUpdateFramerate = L"Core.Update.Framerate";

// Event of "ConnectionEvents".
inline constexpr const wchar_t* kStateChange = L"StateChange";

}  // namespace TWCore::Status
