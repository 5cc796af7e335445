// Per-device capture settings in one XML file.
#include "capture/device_settings.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/files/file_system.h"
#include "base/product/product_folder.h"
#include "base/text/text_conversion.h"
#include "base/text/xml.h"

namespace TWCore {
namespace {

// Keeps control values in one XML file: a root, a device element per name, and control elements
// with key and value inside it. LoadDeviceSettings picks out the entries of one name;
// SaveDeviceSettings reads the old tree, copies the other devices into a new one, appends its own
// entry and writes everything. Both hold g_fileLock from start to end, because a save is a read
// followed by a write, and two of them interleaved would lose an entry.
constexpr wchar_t kRoot[] = L"halvane_device_settings";
std::mutex g_fileLock;  // one writer at a time within the process

std::wstring wide(const std::string& s) { return PlatformStringConversion::PlatformUTF8ToUTF32(s); }
std::string narrow(const std::wstring& s) {
    std::string out;
    PlatformStringConversion::PlatformUTF32ToUTF8(s, out);
    return out;
}

// The settings' folder, made when `create`; empty where it is unknown, or refused because another
// user may change the way to it (DirEnsurePrivate notes it).
std::wstring settings_folder(bool create) {
    std::wstring base;
    if (!PlatformFileManager::DirGetUserApplicationSupportFolderPath(base, create)) return {};
    if (!PlatformFileManager::DirEnsurePrivate(base, kProductFolder, create)) return {};
    return base + L"/" + kProductFolder;
}

std::wstring settings_file(const std::wstring& folder) {
    return folder.empty() ? std::wstring() : folder + L"/devicesettings.xml";
}

bool load(kaze::XML::Document& doc) {
    const std::wstring path = DeviceSettingsPath();
    if (path.empty()) return false;
    std::unique_ptr<ITWFileReadOnly> file(PlatformFileManager::FileOpenReadOnly(path));
    if (!file) return false;
    doc.Parse(file.get());
    // Well-formed XML under another root counts as unreadable, just like a broken file.
    return !doc.is_invalid() && doc.element().name() == kRoot;
}

}  // namespace

// Asks for the path without creating the folder, so reading leaves no trace on disk; only a save
// passes true.
std::wstring DeviceSettingsPath() { return settings_file(settings_folder(false)); }

DeviceControls LoadDeviceSettings(const std::string& device) {
    std::lock_guard<std::mutex> guard(g_fileLock);
    DeviceControls controls;
    kaze::XML::Document doc;
    if (!load(doc)) return controls;
    const std::wstring name = wide(device);
    for (const kaze::XML::Element* d : doc.element().elements()) {
        if (d->name() != L"device" || d->element_value(L"name") != name) continue;
        controls.clear();  // a later entry of the same name wins
        for (const kaze::XML::Element* c : d->elements()) {
            if (c->name() != L"control") continue;
            const std::string key = narrow(c->element_value(L"key"));
            const std::string value = narrow(c->element_value(L"value"));
            char* end = nullptr;
            const long v = std::strtol(value.c_str(), &end, 10);
            // The number has to reach the end of the text: "12" is kept, while "12x" and an empty
            // value are skipped, and the other controls of the device still load.
            if (!key.empty() && end && *end == '\0' && !value.empty()) controls.emplace_back(key, static_cast<int32_t>(v));
        }
    }
    return controls;
}

bool SaveDeviceSettings(const std::string& device, const DeviceControls& controls) {
    std::lock_guard<std::mutex> guard(g_fileLock);
    kaze::XML::Document old;
    kaze::XML::Element root(kRoot, L"");
    const std::wstring name = wide(device);
    // Other devices' elements are handed over whole, without reading their controls. All entries
    // of this name are left out, so duplicates shrink to the one added below.
    if (load(old))
        for (const kaze::XML::Element* d : old.element().elements())
            if (d->name() == L"device" && d->element_value(L"name") != name) root.element(*d);
    // An empty `controls` still writes an entry, which loads back as an empty list.
    kaze::XML::Element entry(L"device", L"");
    entry.element(L"name", name);
    for (const auto& [key, value] : controls) {
        kaze::XML::Element c(L"control", L"");
        c.element(L"key", wide(key));
        c.element(L"value", std::to_wstring(value));
        entry.element(c);
    }
    root.element(entry);

    const std::wstring path = settings_file(settings_folder(true));
    if (path.empty()) return false;
    kaze::XML::Document doc;
    doc.element(root);
    // A save that breaks off leaves the old settings as they were, never an empty file.
    return PlatformFileManager::FileSave(path, eSavePrivateFile,
                                         [&doc](ITWFileReadWrite& file) { return doc.Write(&file); });
}

}  // namespace TWCore
