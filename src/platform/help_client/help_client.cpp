// The help client: local HTML pages beside the library, opened with xdg-open.
#include "platform/help_client/help_client.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "base/system/process_start.h"

namespace {

bool g_initialized = false;

// The folder that holds this library, where its pages are.
std::string OwnFolder() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&HelpClientInitialize), &info) == 0 || info.dli_fname == nullptr) return {};
    const std::string path = info.dli_fname;
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

// A page id is a plain name: no path can be slipped in through it.
bool PagePath(const char* page, std::string& path) {
    if (page == nullptr || *page == '\0') return false;
    for (const char* c = page; *c; ++c)
        if (!((*c >= 'a' && *c <= 'z') || (*c >= '0' && *c <= '9') || *c == '_')) return false;
    path = OwnFolder() + "/" + page + ".html";
    return access(path.c_str(), R_OK) == 0;
}

}  // namespace

extern "C" {

int HelpClientInitialize(const char* product, const char* locale, int) {
    g_initialized = product != nullptr && *product != '\0' && locale != nullptr;
    return g_initialized ? 0 : EINVAL;
}

int HelpClientValidatePage(const char* page) {
    std::string path;
    return g_initialized && PagePath(page, path) ? 0 : ENOENT;
}

int HelpClientDisplayPage(const char* page) {
    std::string path;
    if (!g_initialized || !PagePath(page, path)) return ENOENT;
    return PlatformProcess::StartDetached("xdg-open", {"xdg-open", path}, {}, true);
}

}  // extern "C"
