// The metadata panel's items without a window: names kept as entered under their upper-case form
// (which orders the rows), what adding a name refuses, removing, editing and taking the rows' values.
//
// Contract: a plain value owned by the metadata panel and used on the UI thread only.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

class MetadataItems {
public:
    // Upper-case name -> (name as entered, value); the map's order is the rows' order.
    using Map = std::map<std::wstring, std::pair<std::wstring, std::wstring>>;

    static std::wstring Upper(const std::wstring& name);

    void Clear() { m_items.clear(); }
    // Adds (name, value) unless an item of that upper-case name exists; the existing one stays.
    void InsertMissing(const std::wstring& name, const std::wstring& value);
    // The text of the message that refuses `typed` (already trimmed by the caller or not), or
    // nothing when the item (trimmed name, empty value) was added.
    std::optional<std::wstring> Add(const std::wstring& typed);
    // Removes the item shown under `label`, or the first item when no row was edited (`label`
    // empty): nothing when none matches or the map is empty.
    void Remove(const std::optional<std::wstring>& label);
    // The value typed into the row labelled `label`; nothing when no item has that name.
    void SetValue(const std::wstring& label, const std::wstring& value);
    // The rows' texts in order, each stored as the value of the item at the same position.
    void TakeValues(const std::vector<std::wstring>& values);

    const Map& Items() const { return m_items; }

    static constexpr const wchar_t* kErrorTitle = L"New Metadata Item Error.";

private:
    Map m_items;
};
