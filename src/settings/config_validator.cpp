// Normalising the expert configuration: filler seconds, stream limit, allowed prefixes.
#include "settings/config_validator.h"

#include "base/system/assertion.h"

// Borrows the record, so the caller must keep it alive. Null is only logged here; ValidateProfile
// tests again and answers 1.
CConfigValidator::CConfigValidator(CConfigProfile* profile) : m_Profile(profile) {
    if (!m_Profile) WriteToLog(__FILE__, __LINE__, "m_Profile");
}

int32_t CConfigValidator::ValidateProfile(eValidatorParam mode) {
    m_mode = mode;
    if (!m_Profile) {
        WriteToLog(__FILE__, __LINE__, "m_Profile");
        return 1;
    }
    if (!m_Profile->m_loaded) return 1;
    if (ValidateFillerConfig() < 0 || ValidateMbrConfig() < 0 || ValidateAllowedPrefixes() < 0) return 1;
    return 0;
}

int32_t CConfigValidator::ValidateFillerConfig() {
    CConfigProfile& p = *m_Profile;
    if (!p.m_fillerConfigured || p.m_fillerInSeconds) return 0;
    // "2500" becomes "2.500000"; the flag set with it makes a second run return early instead of
    // dividing again.
    const double ms = p.m_fillerDuration.GetDouble();
    if (ms > 0.0) {
        p.m_fillerDuration.Format(L"%.6f", ms / 1000.0);
        p.m_fillerInSeconds = true;
    } else {
        // Zero or a negative duration switches the filler off and still counts as success.
        p.m_fillerConfigured = false;
    }
    return 0;
}

int32_t CConfigValidator::ValidateMbrConfig() {
    CConfigProfile& p = *m_Profile;
    if (!p.m_mbrConfigured) return 0;
    int n = p.m_maxStreams.GetInteger();
    // Zero or a negative count becomes 3; a positive one is kept, with no upper limit applied
    // here.
    if (n <= 0) n = 3;
    p.m_maxStreams.Format(L"%d", n);
    return 0;
}

int32_t CConfigValidator::ValidateAllowedPrefixes() {
    CConfigProfile& p = *m_Profile;
    // Fills the list only when it is empty, so prefixes already there are never mixed with these.
    if (p.m_allowedPrefixes.empty()) {
        for (const wchar_t* prefix : {L"flv", L"mp4", L"raw"}) p.m_allowedPrefixes.emplace_back(prefix);
    }
    return 0;
}
