// CIOStream: the per-component trace log, switched on by the expert configuration's logs section.
//
// Contract
// - Each component owns its CIOStream (a member) and opens it with init; LogString writes one
//   line. init, LogString and reinit take the log's own lock, so one log may be written from any
//   thread; LogString blocks on the file append only.
// - Logs are off unless "conf/config.xml" of the installation folder (root "halvane_config") has
//   "true" in logs/enable. That file is read once per process, on the first init, and every log
//   of the run uses the same answer; all logs of a run land in one "stats_..." folder.
// - Lines are UTF-16 with CR LF: local time, milliseconds, " :" and the text, at most 511
//   characters. After 15,000 lines a file gets "Closing file" and writing moves on to a file named
//   like the first with a five-digit counter; the old file is closed on CWorkerThread.
// - CExtension and CWorkerThread are process-wide singletons, created on first use (safely when
//   several threads open their first log at once) and kept until the process ends.
// - The destructor closes the file on the calling thread.
#pragma once

#include <list>
#include <string>

#include "base/threads/sync_object.h"
#include "base/threads/thread.h"

class ITWFileAppendOnly;

class CIOStream {
public:
    CIOStream();
    ~CIOStream();
    CIOStream(const CIOStream&) = delete;
    CIOStream& operator=(const CIOStream&) = delete;

    // True when a file is open afterwards. The name, sub-folder and numbered flag of the first
    // call are kept across rollovers; a later call closes the file it had open first.
    bool init(const char* fileName, const wchar_t* subFolder, bool numbered);
    bool IsOpen();
    void LogString(const char* format, ...) __attribute__((format(printf, 2, 3)));
    bool reinit();
    void readConfigFile();

    // The process-wide name of the stats folder, "stats_%04d%02d%02d_%02d%02d%02d" of the moment
    // the first log of the run asked for it.
    class CExtension {
    public:
        static CExtension& Instance();
        std::wstring GetExtension() const { return m_extension; }

    private:
        CExtension();
        std::wstring m_extension;
    };

private:
    static constexpr size_t kMaxName = 1024;

    // guarded by m_lock
    char m_fileName[kMaxName + 1];
    bool m_hasFolder;
    std::wstring m_logFolder;
    std::wstring m_subFolder;
    ITWFileAppendOnly* m_file;  // owned
    unsigned int m_lineCount;
    int m_rollovers;
    bool m_numbered;
    bool m_enabled;
    kaze::OS::CriticalSection m_lock;
};

// Closes rolled-over log files on a thread of its own, so the logging thread never waits for the
// file system. Lives until the process ends.
class CWorkerThread : public kaze::OS::Thread {
public:
    static CWorkerThread& Instance();
    // Takes ownership of `file` (null is allowed) and returns once the worker has been told.
    void AddFileToClose(ITWFileAppendOnly* file);

protected:
    unsigned int ThreadProc() override;

private:
    CWorkerThread();
    std::list<ITWFileAppendOnly*> m_files;  // guarded by m_listLock
    kaze::OS::CriticalSection m_listLock;
};

// Writes how long a scope took to a component log when it ends.
class CExecutionTime {
public:
    CExecutionTime(CIOStream* log, const char* label);
    ~CExecutionTime();
    CExecutionTime(const CExecutionTime&) = delete;
    CExecutionTime& operator=(const CExecutionTime&) = delete;

private:
    unsigned long long m_start;
    unsigned long long m_end;
    CIOStream* m_log;
    const char* m_label;
};
