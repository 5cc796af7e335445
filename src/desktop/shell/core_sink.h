// CoreSink: the desktop's receiver of the engine's notifications.
//
// Contract
// - A member of CTidewellDlg, made with a pointer back to it, living as long as the engine.
// - OnStatus may be called on any engine thread. The two log events are handled there (their
//   handlers only write the file under its lock and post to the UI thread); every other report is
//   posted to the UI thread through the executor, in the order it arrived, and dropped when the
//   program's window logic is gone by then. Posting never waits.
// - Categories and events are compared without regard to case; unknown ones are ignored.
#pragma once

#include <functional>
#include <string>

#include "engine/core/core_interfaces.h"

class CTidewellDlg;

class CoreSink : public TWCore::ITidewellCoreSink {
public:
    explicit CoreSink(CTidewellDlg* owner) : m_owner(owner) {}
    void OnStatus(const std::wstring& category, const std::wstring& event, const std::wstring& text1,
                  const std::wstring& text2) override;

private:
    void Post(std::function<void()> call);
    CTidewellDlg* m_owner;
};
