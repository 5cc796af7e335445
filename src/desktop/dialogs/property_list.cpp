// Reading and writing the preferences property list.
#include "desktop/dialogs/property_list.h"

#include <cstdio>
#include <memory>

#include "base/files/file_system.h"
#include "base/text/text_conversion.h"
#include "base/text/xml.h"

namespace {

// Lets unique_ptr close the file on each return path of Load; unique_ptr does not call the deleter
// for a null pointer, so a failed open needs no special case.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// Characters outside ASCII become "?". PlainKey does not accept that character, so such a key can
// be read but is left out by the next Save.
std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out += c < 0x80 ? static_cast<char>(c) : '?';
    return out;
}

// Keys are the program's own names; anything outside plain letters, digits, "_", "-" and "." is not
// written, so no key can break the file.
bool PlainKey(const std::string& key) {
    if (key.empty()) return false;
    for (char c : key)
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
              c == '.'))
            return false;
    return true;
}

}  // namespace

bool PropertyList::Load(const std::string& path) {
    // Cleared before anything can fail, so a false result leaves no values from an earlier load.
    m_values.clear();
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "rb"));
    if (!file) return false;
    kaze::XML::Document document;
    document.Parse(file.get());
    if (document.is_invalid() || document.element().name() != L"plist") return false;
    const kaze::XML::Element* dict = document.element().sub_element(L"dict");
    if (!dict) return false;
    // Holds the name waiting for its value. A boolean uses it up, and a repeated name takes the
    // last value.
    std::string key;
    for (const kaze::XML::Element* child : dict->elements()) {
        const std::wstring name = child->name();
        if (name == L"key") {
            key = Narrow(child->value());
        } else if (!key.empty() && (name == L"true" || name == L"false")) {
            m_values[key] = name == L"true";
            key.clear();
        } else {
            // An element of another type discards the waiting name. In key A, a string, then true,
            // the boolean is ignored instead of being stored under A.
            key.clear();
        }
    }
    return true;
}

// The text is built completely in memory and then written in one call. The map keeps its keys
// sorted, so equal lists give equal files.
bool PropertyList::Save(const std::string& path) const {
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n";
    for (const auto& [key, value] : m_values) {
        // An unsuitable key is skipped without making the save fail; it stays in the list in
        // memory.
        if (!PlainKey(key)) continue;
        text += "\t<key>" + key + "</key>\n\t<" + (value ? "true" : "false") + "/>\n";
    }
    text += "</dict>\n</plist>\n";

    return PlatformFileManager::FileSave(PlatformStringConversion::PlatformUTF8ToUTF32(path), eSavePrivateFile,
                                         [&text](ITWFileReadWrite& file) {
                                             return file.Write(text.data(), static_cast<unsigned long>(text.size()));
                                         });
}

// The fallback stands in for a missing key only: a stored false is returned as false even when the
// fallback is true.
bool PropertyList::GetBool(const std::string& key, bool fallback) const {
    const auto it = m_values.find(key);
    return it == m_values.end() ? fallback : it->second;
}

// Adds or replaces the entry in memory; the file changes when Save is called.
void PropertyList::SetBool(const std::string& key, bool value) { m_values[key] = value; }
