// CConfigValidator: normalises the expert configuration after it was read: the filler duration in
// seconds, a usable largest number of streams, and a prefix list that is never empty.
//
// Contract: made on the front end's thread around a record it does not own; adds no messages and
// rejects nothing. A second run changes nothing: the filler is converted only once per read.
#pragma once

#include "settings/config_profile.h"
#include "settings/validator_mode.h"

class CConfigValidator {
public:
    explicit CConfigValidator(CConfigProfile* profile);
    ~CConfigValidator() = default;

    // 0 after a run, 1 when the record was never read (then it is left alone).
    int32_t ValidateProfile(eValidatorParam mode);
    int32_t ValidateFillerConfig();
    int32_t ValidateMbrConfig();
    int32_t ValidateAllowedPrefixes();

private:
    CConfigProfile* m_Profile;
    eValidatorParam m_mode = kValidateFix;
};
