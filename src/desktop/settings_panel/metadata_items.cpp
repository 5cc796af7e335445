/*
 * Keeps metadata items in a map keyed by the upper-cased name, so "Title" and "TITLE" are one item
 * while the spelling first entered is what gets shown. Code that looks up, adds or removes by name
 * has to go through Upper, or it would miss existing items.
 */
#include "desktop/settings_panel/metadata_items.h"

#include <cwctype>

#include "base/text/string.h"
#include "settings/tidewell_utils.h"

std::wstring MetadataItems::Upper(const std::wstring& name) {
    std::wstring upper = name;
    for (wchar_t& c : upper) c = static_cast<wchar_t>(std::towupper(static_cast<wint_t>(c)));
    return upper;
}

// Unlike Add, this neither trims the name nor refuses standard keys, so standard items can enter
// the map this way.
void MetadataItems::InsertMissing(const std::wstring& name, const std::wstring& value) {
    m_items.emplace(Upper(name), std::make_pair(name, value));
}

std::optional<std::wstring> MetadataItems::Add(const std::wstring& typed) {
    velkor::common::TWString<wchar_t> trimmed(typed);
    const std::wstring name = trimmed.Trim(L' ');
    if (name.empty()) return std::wstring(L"The new metadata item name is blank.");
    if (TidewellUtils::IsStandardMetadataKey(name))
        return std::wstring(
            L"The new metadata item name is a standard one. Cannot add custom metadata items with that name.");
    if (m_items.count(Upper(name))) return std::wstring(L"The new metadata item name matches an existing metadata item.");
    m_items.emplace(Upper(name), std::make_pair(name, std::wstring()));
    return std::nullopt;
}

void MetadataItems::Remove(const std::optional<std::wstring>& label) {
    if (!label) {
        if (!m_items.empty()) m_items.erase(m_items.begin());
        return;
    }
    m_items.erase(Upper(*label));
}

void MetadataItems::SetValue(const std::wstring& label, const std::wstring& value) {
    const auto it = m_items.find(Upper(label));
    if (it != m_items.end() && it->second.second != value) it->second.second = value;
}

void MetadataItems::TakeValues(const std::vector<std::wstring>& values) {
    size_t i = 0;
    // Values pair with items by position alone. Surplus values are ignored, and items beyond the
    // end of a short list keep their old value.
    for (auto& item : m_items) {
        if (i == values.size()) break;
        item.second.second = values[i++];
    }
}
