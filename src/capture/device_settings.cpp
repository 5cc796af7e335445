// Per-device capture settings in one XML file.
#include "capture/device_settings.h"

#include <cstdlib>
#include <memory>
#include <mutex>

#include "base/files/file_system.h"
#include "base/text/text_conversion.h"
#include "base/text/xml.h"

namespace TWCore {
namespace {

constexpr wchar_t kRoot[] = L"halvane_device_settings";
std::mutex g_fileLock;  // one writer at a time within the process

std::wstring wide(const std::string& s) { return PlatformStringConversion::PlatformUTF8ToUTF32(s); }
std::string narrow(const std::wstring& s) {
    std::string out;
    PlatformStringConversion::PlatformUTF32ToUTF8(s, out);
    return out;
}

bool load(kaze::XML::Document& doc) {
    std::unique_ptr<ITWFileReadOnly> file(PlatformFileManager::FileOpenReadOnly(DeviceSettingsPath()));
    if (!file) return false;
    doc.Parse(file.get());
    return !doc.is_invalid() && doc.element().name() == kRoot;
}

}  // namespace

std::wstring DeviceSettingsPath() {
    std::wstring folder;
    PlatformFileManager::DirGetUserApplicationSupportFolderPath(folder, false);
    return folder + L"/Velkor/Halvane 3.1/devicesettings.xml";
}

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
    if (load(old))
        for (const kaze::XML::Element* d : old.element().elements())
            if (d->name() == L"device" && d->element_value(L"name") != name) root.element(*d);
    kaze::XML::Element entry(L"device", L"");
    entry.element(L"name", name);
    for (const auto& [key, value] : controls) {
        kaze::XML::Element c(L"control", L"");
        c.element(L"key", wide(key));
        c.element(L"value", std::to_wstring(value));
        entry.element(c);
    }
    root.element(entry);

    std::wstring folder;
    if (!PlatformFileManager::DirGetUserApplicationSupportFolderPath(folder, true)) return false;
    if (!PlatformFileManager::DirEnsure(folder + L"/Velkor/Halvane 3.1")) return false;
    kaze::XML::Document doc;
    doc.element(root);
    // A save that breaks off leaves the old settings as they were, never an empty file.
    return PlatformFileManager::FileSave(DeviceSettingsPath(), eSavePrivateFile,
                                         [&doc](ITWFileReadWrite& file) { return doc.Write(&file); });
}

}  // namespace TWCore
