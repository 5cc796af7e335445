// Which timecode options a capture device allows.
#include "desktop/dialogs/timecode_rules.h"

namespace TimecodeRules {

void ClearUnsupported(tTimecodeValues& values, tDeviceSupport device) {
    if (!device.timecode) values.deviceTimecode = false;
    if (!(values.deviceTimecode && device.burn)) values.burnDeviceTimecode = false;
}

tControlStates States(const tTimecodeValues& values, tDeviceSupport device) {
    tControlStates states;
    states.deviceTimecode = device.timecode;
    states.burn = values.deviceTimecode && device.burn;
    // A burn value left from before device timecode was unticked stays until OK, but its position
    // means nothing then.
    states.position = states.burn && values.burnDeviceTimecode;
    states.verticalLine = false;
    return states;
}

}  // namespace TimecodeRules
