// The timecode dialog's values and which of its controls the capture device allows: device
// timecode only from a device that supplies it, burn-in only of device timecode on a device that
// can burn it, the position only for burn-in, and the vertical line never editable.
//
// Contract: plain records and pure functions; any thread.
#pragma once

namespace TimecodeRules {

struct tTimecodeValues {
    int frameInterval = 15;
    bool systemTimecode = true;
    bool deviceTimecode = false;
    int verticalLine = 16;
    bool burnDeviceTimecode = false;
    int row = 0;
    int column = 0;
};

struct tControlStates {
    bool deviceTimecode = false;  // device_timecode_chk
    bool burn = false;            // burn_dev_timecode_chk
    bool position = false;        // position_static, row_static, row_combo, column_static, column_combo
    bool verticalLine = false;    // vert_line_no_static, vertical_line_no_combo: shown, never editable
};

struct tDeviceSupport {
    bool timecode = false;
    bool burn = false;
};

// Clears the device timecode and burn-in that the device cannot honour (when the dialog opens).
void ClearUnsupported(tTimecodeValues& values, tDeviceSupport device);

// The enabled state of the controls for the values shown.
tControlStates States(const tTimecodeValues& values, tDeviceSupport device);

// Whether a timecode source is left; without one the panel switches timecode off.
inline bool HasSource(const tTimecodeValues& values) { return values.systemTimecode || values.deviceTimecode; }

}  // namespace TimecodeRules
