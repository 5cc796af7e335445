// CoreSink: the desktop's receiver of the engine's notifications.
//
// Contract
// - A member of CTidewellDlg, made with a pointer back to it, living as long as the engine.
// - OnStatus may be called on any engine thread; it never touches the window there.
#pragma once

#include <string>

#include "engine/core_interfaces.h"

class CTidewellDlg;

class CoreSink : public TWCore::ITidewellCoreSink {
public:
    explicit CoreSink(CTidewellDlg* owner) : m_owner(owner) {}
    void OnStatus(const std::wstring&, const std::wstring&, const std::wstring&, const std::wstring&) override {}

private:
    [[maybe_unused]] CTidewellDlg* m_owner;
};
