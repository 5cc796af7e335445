// Test support for the output manager and the file adapters: a temporary folder, packet builders
// in the multiplexer's forms, a sink that records the manager's messages, and a recording file
// writer whose size, duration and sample-description state a test sets.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "common/folder_names.h"
#include "common/private_test_folder.h"
#include "engine/outputs/output_manager.h"
#include "engine/outputs/output_manager_sink.h"
#include "mux/file_writer.h"

namespace engine_test {

using Bytes = std::vector<unsigned char>;

struct TempDir {
    TempDir() {
        path = test_support::TempFolder("halvane_out_");
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::wstring wide(const std::string& name) const {
        const std::string p = path + "/" + name;
        return std::wstring(p.begin(), p.end());
    }
    std::vector<std::string> names() const { return test_support::FolderNames(path); }
    std::string path;
};

// A packet over a body the test keeps alive.
inline BrixFlvSDK::tPacket Packet(int32_t kind, int32_t codec, Bytes& body, uint32_t time) {
    return {kind, codec, body.empty() ? nullptr : body.data(), uint32_t(body.size()), time};
}

class RecordingManagerSink : public IOutputManagerSink {
public:
    void OnMessage(const char* text) override {
        std::lock_guard<std::mutex> lock(m_mutex);
        messages.push_back(text);
    }
    void NotifyStateChange() override { ++stateChanges; }
    void NotifyReconnectExpire(std::string, bool) override {}
    void NotifyFileWriteFailed() override { ++writeFailures; }
    void NotifyFileCreateFailed() override { ++createFailures; }
    std::vector<std::string> take() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return std::exchange(messages, {});
    }
    std::atomic<int> stateChanges{0};
    std::atomic<int> writeFailures{0};
    std::atomic<int> createFailures{0};

private:
    std::mutex m_mutex;
    std::vector<std::string> messages;
};

// One call the recording writer saw.
struct WriterCall {
    std::string op;  // "open", "params", "write", "close"
    std::wstring path;
    unsigned kind = 0, codec = 0, time = 0;
    Bytes body;
    unsigned long length = 0;
    std::string key, value;  // kind 5
};

// Creates each file it opens (exclusively, as the real writers do) and records every call. Size
// and duration are what the test says.
class RecordingWriter : public IFileWriter {
public:
    HRESULT FWOpen(const wchar_t* path) override {
        std::string native(path, path + std::wcslen(path));
        const int fd = ::open(native.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0644);
        calls.push_back(Call("open", path));
        if (fd < 0) return E_FAIL;
        ::close(fd);
        open = true;
        return S_OK;
    }
    HRESULT FWSetParameters(void*) override {
        calls.push_back(Call("params"));
        return S_OK;
    }
    HRESULT FWWrite(unsigned kind, unsigned codec, unsigned char* data, unsigned long length, unsigned time) override {
        WriterCall c = Call("write");
        c.kind = kind;
        c.codec = codec;
        c.time = time;
        c.length = length;
        if (kind == 5) {
            const auto* pair = reinterpret_cast<const tMetadataPair*>(data);
            c.key = pair->key;
            c.value = pair->value;
        } else if (data) {
            c.body.assign(data, data + length);
        }
        // A write error, or a metadata body refused for its size, as set by the test.
        if (writeError || (refuseMetadata && (kind == 4 || kind == 6))) {
            c.op = "refused";
            calls.push_back(c);
            return E_FAIL;
        }
        calls.push_back(c);
        return S_OK;
    }
    int FWLastError() override { return writeError; }
    bool FWIsOpen() override { return open; }
    HRESULT FWClose() override {
        calls.push_back(Call("close"));
        open = false;
        return S_OK;
    }
    uint64_t FWGetFileSize() override { return size; }
    double FWGetFileDuration() override { return duration; }
    bool FWIsCurrentSampleDescMax(int) override { return sampleDescFull; }
    void FWSetFileSize(uint64_t s) override { size = s; }
    void FWSetFileDuration(uint32_t, uint32_t) override { duration = 0; }

    // The paths opened, in order.
    std::vector<std::wstring> opened() const {
        std::vector<std::wstring> out;
        for (const auto& c : calls)
            if (c.op == "open") out.push_back(c.path);
        return out;
    }
    // The calls after the n-th open (0 = the first).
    std::vector<WriterCall> piece(size_t n) const {
        std::vector<WriterCall> out;
        size_t opens = 0;
        for (const auto& c : calls) {
            if (c.op == "open") ++opens;
            else if (opens == n + 1 && c.op == "write") out.push_back(c);
        }
        return out;
    }

    static WriterCall Call(const char* op, const wchar_t* path = L"") {
        WriterCall c;
        c.op = op;
        c.path = path;
        return c;
    }

    std::vector<WriterCall> calls;
    bool open = false;
    bool released = false;
    uint64_t size = 0;
    double duration = 0;
    bool sampleDescFull = false;
    int writeError = 0;
    bool refuseMetadata = false;
};

// Keeps every writer it made until it is destroyed itself (with its manager), so a test can read
// a writer's calls after the file was released.
class RecordingWriterFactory : public IFileWriterFactory {
public:
    explicit RecordingWriterFactory(std::vector<RecordingWriter*>* made) : m_made(made) {}
    IFileWriter* MakeFileWriter() override {
        m_all.push_back(std::make_unique<RecordingWriter>());
        m_made->push_back(m_all.back().get());
        return m_all.back().get();
    }
    void ReleaseFileWriter(IFileWriter* w) override { static_cast<RecordingWriter*>(w)->released = true; }

private:
    std::vector<RecordingWriter*>* m_made;
    std::vector<std::unique_ptr<RecordingWriter>> m_all;
};

}  // namespace engine_test
