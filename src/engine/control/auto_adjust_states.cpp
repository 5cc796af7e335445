// The auto-adjust states' answers to an overflow and an underflow of one stream's send buffers.
#include "engine/control/auto_adjust_states.h"

#include "engine/control/auto_adjust.h"

namespace TWCore {

void CAutoAdjustState::ChangeState(CAutoAdjust* controller, unsigned state) { controller->ChangeState(state); }

namespace {

// The drop state takes over an overflow the current state could not answer.
void DropFrames(CAutoAdjust* controller, unsigned long stream) {
    // The state has to change before the overflow is sent again; the other way round it would go
    // back to the state that has just given up on it.
    controller->ChangeState(CAutoAdjust::kStateDrop);
    controller->OnBufferOverflow(stream);
}

}  // namespace

void CStateStart::ProcessBufferOverflow(CAutoAdjust* controller, unsigned long stream) {
    // Without quality control there is no degrade step, so the first overflow already leads to
    // dropping.
    if (!controller->IsQualityControl()) return DropFrames(controller, stream);
    ChangeState(controller, CAutoAdjust::kStateDegrade);
    controller->OnBufferOverflow(stream);
}

void CStateUpgradeQuailty::ProcessBufferOverflow(CAutoAdjust* controller, unsigned long stream) {
    if (controller->DegradeQuality(stream))
        ChangeState(controller, CAutoAdjust::kStateDegrade);
    else
        DropFrames(controller, stream);
}

void CStateUpgradeQuailty::ProcessBufferUnderflow(CAutoAdjust* controller, unsigned long stream) {
    // True keeps this state, so the next underflow tries to raise quality again; false ends the
    // climb.
    if (!controller->UpgradeQuality(stream)) ChangeState(controller, CAutoAdjust::kStateStart);
}

void CStateDegradeQuality::ProcessBufferOverflow(CAutoAdjust* controller, unsigned long stream) {
    if (!controller->DegradeQuality(stream)) DropFrames(controller, stream);
}

void CStateDegradeQuality::ProcessBufferUnderflow(CAutoAdjust* controller, unsigned long stream) {
    // The call both tries to raise the quality and picks the next state by its result.
    ChangeState(controller, controller->UpgradeQuality(stream) ? CAutoAdjust::kStateUpgrade : CAutoAdjust::kStateStart);
}

void CStateFrameDrop::ProcessBufferOverflow(CAutoAdjust* controller, unsigned long stream) {
    // An overflow never leaves the drop state; it only renews the commands. The way out is an
    // underflow.
    controller->UpdateDropCommands(stream);
}

void CStateFrameDrop::ProcessBufferUnderflow(CAutoAdjust* controller, unsigned long stream) {
    // The commands are lifted before the state that issued them is left.
    controller->LiftDropCommands(stream);
    ChangeState(controller, controller->IsQualityControl() ? CAutoAdjust::kStateUpgrade : CAutoAdjust::kStateStart);
}

}  // namespace TWCore
