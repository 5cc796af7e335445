// The system's side of the authentication plug-ins (access_interfaces.h): its container
// (AccessContainer) and dialogue object (AuthConnection), and the factory through which the server
// connection finds a plug-in.
//
// Contract
// - A plug-in answers handleConnection by calling setAction (and setURL) on the connection and
//   then onComplete on the container, from any thread. The connecting thread names the dialogue's
//   connection object (BeginDialogue) and waits in WaitForAdaptor up to a time-out; a completion
//   for any other object (an earlier, abandoned dialogue) is ignored. A dialogue object the plug-in
//   may still touch after a time-out is retired into the container, not freed.
// - AccessContainer lives inside the connection manager; its texts are always terminated and cut
//   at 1024 bytes. AuthConnection lives for one dialogue; its adaptor-specific text (the
//   authentication string) is wiped when it ends and is never written to a log.
// - The process-wide factory (GetAccessAdaptorFactory) is the one installed with
//   SetAccessAdaptorFactory, else the plug-in loader (access_adaptor_factory.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>

#include "rtmp/connection/access_interfaces.h"

class AuthConnection;

class AccessContainer : public IKazeAccessContainer {
public:
    static constexpr size_t kTextSize = 1024;

    AccessContainer();
    ~AccessContainer() override;

    const char* getVersion() const override { return "3.1.0.8703"; }
    const char* getDescription() const override { return "Sample KAZE Connection Container"; }
    bool isHeadless() const override;
    void onComplete(IKazeConnection* connection) override;

    void setHeadlessMode(bool headless);
    // Only `connection`'s onComplete ends the next wait; the completed flag starts cleared.
    void BeginDialogue(IKazeConnection* connection);
    // True once the dialogue's plug-in called onComplete (the flag is then cleared), false when
    // `timeoutMs` ran out first.
    bool WaitForAdaptor(uint32_t timeoutMs);
    // Ends the wait of `connection`'s dialogue at once, as if its time had run out (a stop
    // request); nothing when another dialogue is under way.
    void Interrupt(IKazeConnection* connection);
    void EndDialogue();
    // Keeps a dialogue object whose plug-in did not answer in time, wiped, until the container goes.
    void Retire(std::unique_ptr<AuthConnection> connection);
    void setActionReason(const char* reason);
    std::string getActionReason() const;
    void setAuthCredentialsPrimary(const char* text);
    std::string getAuthCredentialsPrimary() const;
    void setAuthCredentialsBackup(const char* text);
    std::string getAuthCredentialsBackup() const;

private:
    mutable std::mutex m_lock;
    std::condition_variable m_completion;
    // guarded by m_lock
    bool m_headless = false;
    bool m_completed = false;
    bool m_interrupted = false;
    IKazeConnection* m_dialogue = nullptr;
    std::list<std::unique_ptr<AuthConnection>> m_retired;
    std::string m_actionReason;
    std::string m_primary;
    std::string m_backup;
};

class AuthConnection : public IKazeConnection {
public:
    static constexpr size_t kTextSize = 1024;

    AuthConnection();
    ~AuthConnection();
    AuthConnection(const AuthConnection&) = delete;
    AuthConnection& operator=(const AuthConnection&) = delete;

    int getState() const override { return m_state; }
    const char* getURL() const override { return m_url; }
    const char* getRejectInfo() const override { return m_rejectInfo; }
    void setURL(const char* url) override;
    void setAction(Action action, const char* reason) override;
    void* getAdaptorSpecific() const override { return const_cast<char*>(m_adaptorSpecific); }
    void setAdaptorSpecific(void* data) override;

    void setState(int state) { m_state = state; }
    void setRejectInfo(const char* text);
    int getAction() const { return m_action; }
    const char* getActionReason() const { return m_actionReason; }
    // Clears the adaptor-specific text (the authentication string) in place.
    void WipeAdaptorSpecific();

private:
    // Each holds at most kTextSize bytes and is always terminated.
    char m_url[kTextSize + 1];
    char m_rejectInfo[kTextSize + 1];
    int m_action = KAZE_ABORT;
    char m_actionReason[kTextSize + 1];
    int m_state = 0;
    char m_adaptorSpecific[kTextSize + 1];
};

class IAccessAdaptorFactory {
public:
    virtual ~IAccessAdaptorFactory() = default;
    virtual void SetAccessContainer(AccessContainer* container) = 0;
    virtual AccessContainer* GetAccessContainer() = 0;
    // The adaptor of a plug-in named after `authmod`, or null.
    virtual IKazeAccessAdaptor* GetAccessAdaptor(const std::string& authmod) = 0;
    virtual void ResetAccessAdaptors() = 0;
};

// The installed factory, else the plug-in loader. Installing replaces the previous one (not
// owned); installing null restores the loader.
IAccessAdaptorFactory* GetAccessAdaptorFactory();
void SetAccessAdaptorFactory(IAccessAdaptorFactory* factory);

// An "authmod" value may name a plug-in only when it is letters, digits, '_' and '-' (it becomes
// part of a path): anything else is refused before a factory sees it.
bool IsAuthModNameSafe(const std::string& authmod);
