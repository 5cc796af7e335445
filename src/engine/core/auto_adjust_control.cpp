// The engine's side of auto-adjust: the controller made and started for the running session,
// stopped and deleted, and replaced when request 6 changes its settings.
#include "base/system/assertion.h"
#include "engine/control/auto_adjust.h"
#include "engine/core/tidewell_core.h"

namespace TWCore {

namespace {

// The engine's output manager face; null (logged) when the engine has none.
kaze::com_ptr<IConnectionConfig> ConnectionFace(TidewellCore& core) {
    kaze::com_ptr<IConnectionConfig> face;
    if (FAILED(core.QueryInterface(IID_IConnectionConfig, reinterpret_cast<void**>(face.out()))))
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    return face;
}

}  // namespace

void TidewellCore::StartAutoAdjust() {
    const kaze::com_ptr<IConnectionConfig> connections = ConnectionFace(*this);
    kaze::com_ptr<IAutoAdjustConfig> encoder;
    if (FAILED(QueryInterface(IID_IAutoAdjustConfig, reinterpret_cast<void**>(encoder.out()))))
        WriteToLog(__FILE__, __LINE__, "SUCCEEDED(hr)");
    // The controller keeps the plain faces: the engine and its output manager outlive it.
    auto controller = std::make_unique<CAutoAdjust>(connections.get(), encoder.get(), static_cast<IAutoAdjustSink*>(this));
    controller->SetInfo(ConfigCopy());
    controller->StartMonitoring();
    std::unique_ptr<CAutoAdjust> previous;
    {
        std::lock_guard<std::mutex> lock(m_autoAdjustLock);
        previous = std::exchange(m_AutoAdjust, std::move(controller));
    }
    if (previous) previous->StopMonitoring();
}

void TidewellCore::StopAutoAdjust() {
    std::unique_ptr<CAutoAdjust> controller;
    {
        std::lock_guard<std::mutex> lock(m_autoAdjustLock);
        controller = std::move(m_AutoAdjust);
    }
    if (controller) controller->StopMonitoring();
}

bool TidewellCore::HasAutoAdjust() {
    std::lock_guard<std::mutex> lock(m_autoAdjustLock);
    return m_AutoAdjust != nullptr;
}

HRESULT TidewellCore::OnCmdHandleAutoAdjust() {
    // A change of settings always replaces the running controller by a new one.
    if (HasAutoAdjust()) {
        if (const auto connections = ConnectionFace(*this)) connections->SetAutoAdjustInfo(false);
        StopAutoAdjust();
    }
    if (ConfigCopy().videoinfo.autoAdjust) {
        if (const auto connections = ConnectionFace(*this)) connections->SetAutoAdjustInfo(true);
        StartAutoAdjust();
    }
    return S_OK;
}

}  // namespace TWCore
