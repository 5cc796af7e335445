// CAccessAdaptorFactory: the loader of authentication plug-ins. A server that wants
// authentication names an "authmod"; the plug-in of that name is a shared library in the folder
// AccessModule/ of the installation folder (the parent of the folder that holds the program),
// named "<authmod>.so", exporting KazeCreateAccessAdaptor.
//
// Contract
// - Instance() is the process-wide loader, made on first use and never destroyed; it is what
//   GetAccessAdaptorFactory answers when no other factory is installed. Tests make their own with
//   an installation folder of their choosing and install it.
// - A library is loaded only when the name is letters, digits, '_' or '-' (1 to 64), its real path
//   lies inside AccessModule/, it is a regular file that neither group nor others may write, and
//   it belongs to root or to the user running the program; it is loaded by that real path with
//   RTLD_NOW | RTLD_LOCAL. A name that fails, a library that does not load or lacks the entry
//   point leaves nothing cached.
// - Libraries are never unloaded: a plug-in may still run on a thread of its own. ResetAccessAdaptors
//   forgets the adaptors (never released: their plug-ins own them); the next request of a name
//   asks its library's entry point for a new one.
// - Any thread. m_lock guards the cache and the container and is held while a library loads and
//   its entry point runs, so one name is loaded once.
#pragma once

#include <map>
#include <mutex>
#include <string>

#include "rtmp/connection/access_adaptor.h"

class CAccessAdaptorFactory : public IAccessAdaptorFactory {
public:
    struct tAccessModuleAdaptorStruct {
        void* handle = nullptr;
        IKazeAccessAdaptor* adaptor = nullptr;
    };

    static CAccessAdaptorFactory& Instance();

    // An empty folder means the installation folder of the running program.
    explicit CAccessAdaptorFactory(std::string installationFolder = std::string());
    ~CAccessAdaptorFactory() override = default;
    CAccessAdaptorFactory(const CAccessAdaptorFactory&) = delete;
    CAccessAdaptorFactory& operator=(const CAccessAdaptorFactory&) = delete;

    void SetAccessContainer(AccessContainer* container) override;
    AccessContainer* GetAccessContainer() override;
    IKazeAccessAdaptor* GetAccessAdaptor(const std::string& authmod) override;
    void ResetAccessAdaptors() override;

    // The path a plug-in of `authmod` is looked for at, under `installationFolder`.
    static std::string PluginPath(const std::string& installationFolder, const std::string& authmod);

private:
    std::string InstallationFolder() const;
    // The checked library of `authmod` loaded, or null.
    void* LoadLibrary(const std::string& authmod) const;

    const std::string m_installationFolder;
    std::mutex m_lock;
    // guarded by m_lock
    AccessContainer* m_container = nullptr;
    std::map<std::string, tAccessModuleAdaptorStruct> m_adaptors;
};
