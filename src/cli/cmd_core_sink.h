// CmdCoreSink: Corvane's receiver of everything the engine reports; it turns each event into a log
// line, a working value or a request to the encoding worker.
//
// Contract
// - Embedded in CTidewellCmd and handed to the engine at its creation; lives as long as its owner.
// - OnStatus runs on any engine thread. It never calls the engine and never waits for the worker:
//   requests are posted (CTidewellCmd::Post), because the worker may at that moment be inside an
//   engine call that waits for this very thread.
// - Category and event are compared without regard to case; unknown ones are ignored.
#pragma once

#include <string>

#include "engine/core/core_interfaces.h"

class CTidewellCmd;

class CmdCoreSink final : public TWCore::ITidewellCoreSink {
public:
    explicit CmdCoreSink(CTidewellCmd* owner) : m_owner(owner) {}
    void OnStatus(const std::wstring& category, const std::wstring& event, const std::wstring& text1,
                  const std::wstring& text2) override;

private:
    CTidewellCmd* m_owner;
};
