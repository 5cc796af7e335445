// PropertyList: the desktop program's small preferences file ("KAZEPrefs.xml"), a property list of
// named booleans.
//
// Contract: a plain value; one thread at a time. Load never fails loudly: a missing, unreadable,
// empty or foreign file reads as an empty list. Save renews the file as one of the system's own
// (PlatformFileManager::FileSave), so the file is whole or untouched.
#pragma once

#include <map>
#include <string>

class PropertyList {
public:
    // False (and the list empty) when the file is missing, empty or not a property list.
    bool Load(const std::string& path);
    bool Save(const std::string& path) const;

    bool GetBool(const std::string& key, bool fallback) const;
    void SetBool(const std::string& key, bool value);

private:
    std::map<std::string, bool> m_values;
};
