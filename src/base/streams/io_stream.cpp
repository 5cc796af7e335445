// Component logs: the expert configuration's switch, the stats folder, line format and rollover.
#include "base/streams/io_stream.h"

#include <sys/time.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>

#include "base/system/assertion.h"
#include "base/files/file_system.h"
#include "base/text/string.h"
#include "base/system/system.h"
#include "base/text/xml.h"

using velkor::common::TWEncodedString;
using velkor::common::TWString;

namespace {

constexpr unsigned int kLinesPerFile = 15000;
constexpr size_t kLineLimit = 511;

struct tLogSwitches {
    bool enabled = false;
    bool hasFolder = false;
    std::wstring folder;
};

// Puts a slash at the seam only where neither side has one and drops a doubled one: "/a/" and "/b"
// give "/a/b", as do "/a" and "b". An empty side yields the other unchanged.
std::wstring joinPath(const std::wstring& a, const std::wstring& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    if (a.back() == L'/') return b.front() == L'/' ? a + b.substr(1) : a + b;
    return b.front() == L'/' ? a + b : a + L'/' + b;
}

// "/opt/app/bin" gives "/opt/app", "/bin" gives "/", and a name without a slash gives an empty
// path.
std::wstring parentOf(const std::wstring& folder) {
    const size_t slash = folder.rfind(L'/');
    if (slash == std::wstring::npos) return std::wstring();
    return slash == 0 ? L"/" : folder.substr(0, slash);
}

// The logs section of "conf/config.xml" in the installation folder; anything missing or foreign
// leaves logs off.
tLogSwitches loadLogSwitches() {
    tLogSwitches s;
    std::wstring folder;
    if (PlatformFileManager::DirGetModuleDirPath(folder, PlatformFileManager::IsBundle())) {
        // Outside a bundle, conf lies beside the module's folder, not in it: a module in
        // "/opt/app/bin" reads "/opt/app/conf/config.xml".
        if (!PlatformFileManager::IsBundle()) folder = parentOf(folder);
        folder = joinPath(joinPath(folder, L"conf"), L"config.xml");
    } else {
        folder.clear();
    }
    std::unique_ptr<ITWFileReadOnly> file(folder.empty() ? nullptr : PlatformFileManager::FileOpenReadOnly(folder));
    if (!file) return s;
    kaze::XML::Document doc;
    doc.Parse(file.get());
    if (doc.is_invalid() || doc.element().name() != L"halvane_config") return s;
    if (const kaze::XML::Element* logs = doc.element().sub_element(L"logs")) {
        s.enabled = logs->element_value(L"enable") == L"true";
        s.folder = logs->element_value(L"path");
        s.hasFolder = !s.folder.empty();
    }
    return s;
}

// Read once per process: opening a log never parses the configuration again, and the first
// reader is the only one even when several threads open their first log at once.
const tLogSwitches& logSwitches() {
    static const tLogSwitches switches = loadLogSwitches();
    return switches;
}

// The cast relies on wchar_t being 32 bits wide, as it is on Linux; with 16 bits the text would be
// misread.
void appendUTF16(ITWFileAppendOnly* file, const std::wstring& text) {
    TWEncodedString encoded(velkor::common::eUTF32, reinterpret_cast<const unsigned int*>(text.c_str()));
    const unsigned short* units = encoded.GetUTF16();
    const unsigned long size = encoded.GetSize();
    if (units && size) file->Append(units, size);
    encoded.FreeAll();
}

}  // namespace

// ------------------------------------------------------------------ CIOStream

CIOStream::CIOStream()
    : m_hasFolder(false), m_file(nullptr), m_lineCount(0), m_rollovers(0), m_numbered(false), m_enabled(false) {
    m_fileName[0] = 0;
}

CIOStream::~CIOStream() { delete m_file; }

CIOStream::CExtension::CExtension() {
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    TWString<wchar_t> name;
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 2 are written as 202403.
    name.Format(L"stats_%04d%02d%02d_%02d%02d%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday, t.tm_hour, t.tm_min,
                t.tm_sec);
    m_extension = name;
}

CIOStream::CExtension& CIOStream::CExtension::Instance() {
    static CExtension extension;
    return extension;
}

void CIOStream::readConfigFile() {
    const tLogSwitches& s = logSwitches();
    m_enabled = s.enabled;
    m_hasFolder = s.hasFolder;
    m_logFolder = s.folder;
}

bool CIOStream::IsOpen() {
    // LogString may be swapping m_file in a rollover on another thread, so even this test needs
    // the lock.
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    return m_file != nullptr;
}

bool CIOStream::init(const char* fileName, const wchar_t* subFolder, bool numbered) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    if (!fileName || !subFolder) return false;
    if (std::strlen(fileName) > kMaxName) {
        WriteToLog(__FILE__, __LINE__, "strlen(strFileName) <= MAX_PATH");
        return false;
    }
    // Only calls before the first rollover store these. reinit raises m_rollovers before it calls
    // here, so the stored name stays free of counters, and the numbered flag keeps its earlier
    // value although reinit passes true.
    if (m_rollovers == 0) {
        std::strcpy(m_fileName, fileName);
        m_subFolder = subFolder;
        m_numbered = numbered;
    }
    readConfigFile();
    if (!m_enabled) return false;

    std::wstring base;
    // A configured folder that does not exist is not created; the log falls back to the user's
    // video folder.
    if (m_hasFolder && PlatformFileManager::DirExists(m_logFolder)) base = m_logFolder;
    else if (!PlatformFileManager::DirGetUsersVideoPath(base, false)) return false;
    const std::wstring folder = joinPath(joinPath(base, CExtension::Instance().GetExtension()), subFolder);
    PlatformFileManager::DirEnsure(folder);
    const std::wstring path = joinPath(folder, TWString<char>(fileName).CToW());

    // A log opened again (the allocator does so on every commit) closes the file it had.
    delete m_file;
    m_file = PlatformFileManager::FileOpenPrivateAppend(path);
    return m_file != nullptr;
}

// Holds m_lock from the check to the append, so lines from different threads stay whole and the
// count matches them. A rollover calls reinit and init, which take the same lock again, so it must
// be re-entrant.
void CIOStream::LogString(const char* format, ...) {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    if (!m_enabled || !m_file) return;
    if (m_lineCount >= kLinesPerFile) {
        m_lineCount = 0;
        if (!reinit()) return;
    }

    char text[kLineLimit + 1];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);

    char prefix[64];
    if (m_numbered) {
        std::snprintf(prefix, sizeof prefix, "%d: ", static_cast<int>(m_lineCount));
    } else {
        timeval tv{};
        gettimeofday(&tv, nullptr);
        std::tm t{};
        const std::time_t seconds = tv.tv_sec;
        localtime_r(&seconds, &t);
        char clock[32];
        std::strftime(clock, sizeof clock, "%a %b %d %H:%M:%S", &t);
        // Milliseconds are padded with spaces, not zeros: 45,678 microseconds become " 45".
        std::snprintf(prefix, sizeof prefix, "%s.%3hu :", clock, static_cast<unsigned short>(tv.tv_usec / 1000));
    }
    std::string line = std::string(prefix) + text;
    // The prefix uses up part of the limit: after a 10-character prefix, 501 characters of text
    // remain.
    if (line.size() > kLineLimit) line.resize(kLineLimit);

    std::wstring wide = TWString<char>(line).CToW();
    wide += L"\r\n";
    appendUTF16(m_file, wide);
    ++m_lineCount;
}

bool CIOStream::reinit() {
    kaze::OS::Lock lock(m_lock, kaze::OS::kInfinite);
    if (!m_enabled) return false;
    std::string stem(m_fileName);
    stem.resize(stem.size() >= 4 ? stem.size() - 4 : 0);  // without ".txt"
    char counter[16];
    // "trace.txt" is followed by "trace00000.txt", then "trace00001.txt", since each name is built
    // from the stored one.
    std::snprintf(counter, sizeof counter, "%05d", m_rollovers);
    const std::string next = stem + counter + ".txt";
    ++m_rollovers;

    if (m_file) {
        appendUTF16(m_file, L"Closing file\r\n");
        CWorkerThread::Instance().AddFileToClose(m_file);
        // The worker owns and deletes the file now; if the pointer stayed, init would delete it a
        // second time.
        m_file = nullptr;
    }
    const std::wstring subFolder = m_subFolder;
    return init(next.c_str(), subFolder.c_str(), true);
}

// ------------------------------------------------------------------ CWorkerThread

CWorkerThread::CWorkerThread() : kaze::OS::Thread(false) {}

CWorkerThread& CWorkerThread::Instance() {
    // Never destroyed: files may still be handed over while the process shuts down.
    static CWorkerThread* worker = new CWorkerThread;
    return *worker;
}

// The file joins the list before the request goes out, so the woken worker finds it. With null,
// only the request is sent.
void CWorkerThread::AddFileToClose(ITWFileAppendOnly* file) {
    if (!Running()) Start();
    if (file) {
        kaze::OS::Lock lock(m_listLock, kaze::OS::kInfinite);
        m_files.push_back(file);
    }
    Request(1);
}

unsigned int CWorkerThread::ThreadProc() {
    for (;;) {
        const unsigned int code = WaitRequest();
        // Code 1 means files are waiting; 2 ends the thread after the reply, and other codes are
        // answered and otherwise ignored.
        if (code != 1) {
            Reply(0x8000FFFF);
            if (code == 2) return 0;
            continue;
        }
        Reply(0);  // the requester goes on while the files close
        for (;;) {
            ITWFileAppendOnly* file = nullptr;
            {
                // The lock covers taking a file off the list, not closing it, so another thread
                // can add one meanwhile. Such a file may be closed in this same pass; its own
                // request then finds the list empty.
                kaze::OS::Lock lock(m_listLock, kaze::OS::kInfinite);
                if (m_files.empty()) break;
                file = m_files.front();
                m_files.pop_front();
            }
            delete file;
        }
    }
}

// ------------------------------------------------------------------ CExecutionTime

CExecutionTime::CExecutionTime(CIOStream* log, const char* label)
    : m_start(PlatformSystem::TimeGetCurrentTime()), m_end(0), m_log(log), m_label(label) {}

// The log and label are kept as pointers, so both must outlive this object. A null log writes
// nothing; a null label gives the general wording. 1,500 ms are logged as 1.500000.
CExecutionTime::~CExecutionTime() {
    m_end = PlatformSystem::TimeGetCurrentTime();
    if (!m_log) return;
    const double seconds = PlatformSystem::TimeGetElapsedTimeInMilliSec(m_start, m_end) / 1000.0;
    if (m_label) m_log->LogString("%s = %.6f Secs\n", m_label, seconds);
    else m_log->LogString("Execution Time = %.6f Secs", seconds);
}
