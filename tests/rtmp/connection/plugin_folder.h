// A made-up installation folder with an AccessModule/ folder for the plug-in loader's tests, and a
// loader installed for it; both go when the object does.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "common/private_test_folder.h"
#include "rtmp/connection/access_adaptor_factory.h"

namespace plugin_test {

class PluginFolder {
public:
    PluginFolder() {
        root = test_support::TempFolder("halvane-plugins-");
        std::filesystem::create_directory(root + "/AccessModule");
        factory = std::make_unique<CAccessAdaptorFactory>(root);
        SetAccessAdaptorFactory(factory.get());
    }
    ~PluginFolder() {
        SetAccessAdaptorFactory(nullptr);
        std::filesystem::remove_all(root);
    }
    PluginFolder(const PluginFolder&) = delete;
    PluginFolder& operator=(const PluginFolder&) = delete;

    // Copies `library` to `relative` under the installation folder with `mode`; the path.
    std::string Place(const std::string& library, const std::string& relative, mode_t mode = 0755) {
        const std::string path = root + "/" + relative;
        std::filesystem::copy_file(library, path, std::filesystem::copy_options::overwrite_existing);
        chmod(path.c_str(), mode);
        return path;
    }
    // The test plug-in as AccessModule/<authmod>.so.
    std::string PlaceTestPlugin(const std::string& authmod, mode_t mode = 0755) {
        return Place(TEST_ACCESS_PLUGIN, "AccessModule/" + authmod + ".so", mode);
    }

    std::string root;
    std::unique_ptr<CAccessAdaptorFactory> factory;
};

}  // namespace plugin_test
