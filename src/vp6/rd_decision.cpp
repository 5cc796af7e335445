// Rate-distortion mode decision: not built yet; until it is, the plain decision decides.
#include "vp6/mode_decision.h"

void PickLoop_RD(CP_INSTANCE* cpi, VP6ModeDecision* md, uint32_t* interScoreSum, uint32_t* intraScoreSum) {
  PickLoop(cpi, md, interScoreSum, intraScoreSum);
}
