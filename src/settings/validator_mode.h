// The modes of the profile and configuration validators.
#pragma once

enum eValidatorParam : int {
    kValidateStrict = 2,  // stop at the first bad value
    kValidateFix = 3,     // put a default in place of every bad value and go on
};
