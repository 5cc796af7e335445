// The authentication plug-in interfaces (IKazeAccessContainer, IKazeConnection,
// IKazeAccessAdaptor) and the plug-in's entry point: all a plug-in includes. The system's classes
// behind them stay out of a plug-in's sight, so nothing a plug-in is built from can tie it to a
// symbol of the program that loads it.
//
// Contract
// - Plug-ins and the system meet through these virtual tables: slot order and argument layout
//   are fixed. IKazeConnection has no destructor slots; IKazeAccessAdaptor::handleConnection is
//   the fifth slot of its table (after the two destructor slots and two slots the system never
//   calls). The system never releases an adaptor.
#pragma once

class IKazeConnection {
public:
    enum Action { KAZE_ABORT = 0, KAZE_CONTINUE = 1 };

    // 0 first rejection, 1 rejected again after the plug-in's answer, 2 connected.
    virtual int getState() const = 0;
    virtual const char* getURL() const = 0;
    virtual const char* getRejectInfo() const = 0;
    virtual void setURL(const char* url) = 0;
    virtual void setAction(Action action, const char* reason) = 0;
    virtual void* getAdaptorSpecific() const = 0;
    virtual void setAdaptorSpecific(void* data) = 0;

protected:
    ~IKazeConnection() = default;
};

class IKazeAccessContainer {
public:
    virtual ~IKazeAccessContainer() = default;
    virtual const char* getVersion() const = 0;
    virtual const char* getDescription() const = 0;
    virtual bool isHeadless() const = 0;
    virtual void onComplete(IKazeConnection* connection) = 0;
};

class IKazeAccessAdaptor {
public:
    virtual ~IKazeAccessAdaptor() = default;
    virtual const char* getName() const = 0;
    virtual const char* getAdaptorVersion() const = 0;
    virtual void handleConnection(IKazeConnection* connection) = 0;
};

// The plug-in's entry point, exported unmangled; its return value is not used.
extern "C" typedef int (*KazeCreateAccessAdaptorProc)(IKazeAccessContainer* container, IKazeAccessAdaptor** adaptor);
