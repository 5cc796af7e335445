// The four states of the auto-adjust controller: what an overflow (the longest send buffer of a
// stream reached the limit) or an underflow (every buffer of the stream empty) does in each. The
// transitions are written in engine/control/auto_adjust.h.
//
// Contract: the states hold no data; each controller owns its four, and they run on the thread
// that drives that controller (its monitoring thread, or its owner while the thread does not run).
#pragma once

namespace TWCore {

class CAutoAdjust;

class CAutoAdjustState {
public:
    virtual ~CAutoAdjustState() = default;
    virtual void ProcessBufferOverflow(CAutoAdjust*, unsigned long) {}
    virtual void ProcessBufferUnderflow(CAutoAdjust*, unsigned long) {}

protected:
    static void ChangeState(CAutoAdjust* controller, unsigned state);
};

class CStateStart final : public CAutoAdjustState {
public:
    void ProcessBufferOverflow(CAutoAdjust* controller, unsigned long stream) override;
};

class CStateUpgradeQuailty final : public CAutoAdjustState {
public:
    void ProcessBufferOverflow(CAutoAdjust* controller, unsigned long stream) override;
    void ProcessBufferUnderflow(CAutoAdjust* controller, unsigned long stream) override;
};

class CStateDegradeQuality final : public CAutoAdjustState {
public:
    void ProcessBufferOverflow(CAutoAdjust* controller, unsigned long stream) override;
    void ProcessBufferUnderflow(CAutoAdjust* controller, unsigned long stream) override;
};

class CStateFrameDrop final : public CAutoAdjustState {
public:
    void ProcessBufferOverflow(CAutoAdjust* controller, unsigned long stream) override;
    void ProcessBufferUnderflow(CAutoAdjust* controller, unsigned long stream) override;
};

}  // namespace TWCore
