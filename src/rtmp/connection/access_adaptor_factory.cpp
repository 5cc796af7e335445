// The authentication plug-in loader: path checks, loading from a checked descriptor, the cache.
#include "rtmp/connection/access_adaptor_factory.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "base/files/file_system.h"
#include "base/text/text_conversion.h"
#include "base/files/trusted_library.h"
#include "rtmp/transport/rtmp_logger.h"

// C++ runs the initialiser of a local static once even when several threads arrive together, so no
// lock is needed here.
CAccessAdaptorFactory& CAccessAdaptorFactory::Instance() {
    static CAccessAdaptorFactory* instance = new CAccessAdaptorFactory();  // lives as long as the process
    return *instance;
}

CAccessAdaptorFactory::CAccessAdaptorFactory(std::string installationFolder)
    : m_installationFolder(std::move(installationFolder)) {}

void CAccessAdaptorFactory::SetAccessContainer(AccessContainer* container) {
    std::lock_guard<std::mutex> g(m_lock);
    m_container = container;
}

AccessContainer* CAccessAdaptorFactory::GetAccessContainer() {
    std::lock_guard<std::mutex> g(m_lock);
    return m_container;
}

// Only joins the parts: "/opt/app" and "abc" give "/opt/app/AccessModule/abc.so". The name is
// checked in LoadLibrary, before it gets here.
std::string CAccessAdaptorFactory::PluginPath(const std::string& installationFolder, const std::string& authmod) {
    return installationFolder + "/AccessModule/" + authmod + ".so";
}

std::string CAccessAdaptorFactory::InstallationFolder() const {
    if (!m_installationFolder.empty()) return m_installationFolder;
    // Both front ends run from the bin/ folder of the installation, headless or not.
    std::wstring folder;
    std::string native;
    if (!PlatformFileManager::DirGetModuleDirPath(folder, true) || !PlatformStringConversion::PlatformUTF32ToUTF8(folder, native))
        return std::string();
    return native;
}

void* CAccessAdaptorFactory::LoadLibrary(const std::string& authmod) const {
    if (!IsAuthModNameSafe(authmod)) return nullptr;
    const std::string folder = InstallationFolder();
    // With an empty folder the path would start at "/AccessModule" in the root of the file system,
    // so a folder that could not be found ends the attempt.
    if (folder.empty()) return nullptr;
    const std::string real = PlatformLibrary::TrustedPath(folder + "/AccessModule", PluginPath(folder, authmod));
    if (real.empty()) {
        Logger::Instance()->LogString("Authentication plug-in %s not found or not trusted\n", authmod.c_str());
        return nullptr;
    }
    // RTLD_NOW makes an unresolved symbol fail here instead of at some later call into the
    // plug-in. RTLD_LOCAL keeps the symbols of one plug-in from satisfying those of another, as
    // they all export the same entry point name.
    void* handle = dlopen(real.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) Logger::Instance()->LogString("Authentication plug-in %s did not load\n", authmod.c_str());
    return handle;
}

// A cached name with an adaptor is answered at once; a cached name without one, as after
// ResetAccessAdaptors, reuses its handle and asks the entry point again; an unknown name is
// loaded. m_lock is not recursive and is held throughout, so an entry point must not call back
// into this factory.
IKazeAccessAdaptor* CAccessAdaptorFactory::GetAccessAdaptor(const std::string& authmod) {
    std::lock_guard<std::mutex> g(m_lock);
    auto cached = m_adaptors.find(authmod);
    if (cached != m_adaptors.end() && cached->second.adaptor) return cached->second.adaptor;
    void* handle = cached != m_adaptors.end() ? cached->second.handle : LoadLibrary(authmod);
    if (!handle) return nullptr;
    auto create = reinterpret_cast<KazeCreateAccessAdaptorProc>(dlsym(handle, "KazeCreateAccessAdaptor"));
    if (!create) {
        // Nothing of the plug-in was ever called: nothing to keep.
        Logger::Instance()->LogString("Authentication plug-in %s has no entry point\n", authmod.c_str());
        // Only a handle opened by this call is closed; a cached one still belongs to m_adaptors.
        if (cached == m_adaptors.end()) dlclose(handle);
        return nullptr;
    }
    IKazeAccessAdaptor* adaptor = nullptr;
    // The return value is ignored. An entry point that sets no adaptor leaves null, which is
    // cached with the handle, so the next request asks it again without loading.
    create(m_container, &adaptor);
    // The library stays loaded whatever the entry point answered: its code has run.
    m_adaptors[authmod] = tAccessModuleAdaptorStruct{handle, adaptor};
    return adaptor;
}

void CAccessAdaptorFactory::ResetAccessAdaptors() {
    std::lock_guard<std::mutex> g(m_lock);
    for (auto& [name, entry] : m_adaptors) entry.adaptor = nullptr;
}
