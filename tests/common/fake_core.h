// FakeCore: a scripted engine double for the front ends' tests. It answers ITidewellCore,
// ICoreSettings, IConnectionConfig and IFileConfig with results and states the test sets, records every call, keeps the last configuration, and
// lets the test (or a scripted step) report events through the front end's sink from any thread.
//
// Contract
// - Made by the test; the front end receives it through its engine factory (Factory()), which
//   also hands over the sink. Destroy() (the factory's destroy) only marks it destroyed: the test
//   owns the object and it must outlive the front end.
// - Every operation may be called from any thread; the call log and the results are guarded by
//   one mutex, never held while the sink is called.
// - onStop runs inside TWStop on the caller's thread, before TWStop returns: a test reports events
//   from there (directly or from a thread it joins) to show that the front end does not wait on
//   the engine's threads while it stops the engine. onEncode and onConnectAll run inside TWEncode
//   and IConnectionConfig::ConnectAll the same way, after the call is recorded: a test waits there
//   as the engine waits for a silent server.
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/outputs/connection_config.h"
#include "engine/core/core_interfaces.h"
#include "engine/outputs/output_interfaces.h"

namespace test_support {

class FakeCore final : public TWCore::ITidewellCore, public TWCore::ICoreSettings, public TWCore::IFileConfig {
public:
    // Results the test may set before the front end calls.
    HRESULT initResult = 0;
    HRESULT previewResult = 0;
    HRESULT videoResult = 0;
    HRESULT audioResult = 0;
    HRESULT encodeResult = 0;
    HRESULT runResult = 0;
    HRESULT volumeResult = 0;
    HRESULT dynamicResult = 0;
    HRESULT statsResult = 0;
    TWCore::tTimecodeInfo timecode;
    TWCore::tEncodingStats stats;
    std::map<std::string, ConnectionModule::tConnectionStatistics> connections;
    // Answers of the connection and file queries; a missing key answers as the engine does for an
    // unknown server (0), stream (1) or file (0).
    std::map<std::string, int> connectionStates;
    std::map<std::pair<std::string, std::string>, int> streamStates;
    std::map<std::wstring, int> fileStates;
    bool connectionFaces = true;  // QueryInterface hands out IConnectionConfig and IFileConfig
    bool settingsFace = true;     // QueryInterface hands out ICoreSettings
    // The device settings page (ShowPropertyPage); E_NOTIMPL without one. Runs on the caller's thread.
    std::function<HRESULT()> propertyPage;
    std::function<void()> onStop;
    std::function<void()> onEncode;
    std::function<void()> onConnectAll;
    // The preview graph's filters by name (common/fake_preview_filters.h); kept by Reset, as the sink is.
    std::function<HRESULT(const wchar_t*, IBaseFilter**)> findFilter;

    // Back to the state of a new double (the sink stays).
    void Reset() {
        std::lock_guard lock(m_mutex);
        initResult = previewResult = videoResult = audioResult = encodeResult = runResult = volumeResult = statsResult =
            dynamicResult = 0;
        timecode = {};
        stats = {};
        connections.clear();
        connectionStates.clear();
        streamStates.clear();
        fileStates.clear();
        connectionFaces = true;
        settingsFace = true;
        propertyPage = nullptr;
        onStop = nullptr;
        onEncode = nullptr;
        onConnectAll = nullptr;
        m_calls.clear();
        m_dynamic.clear();
        m_autoAdjust.clear();
        m_config = {};
    }

    // The front end's engine factory over this double.
    std::function<void(TWCore::ITidewellCore**, TWCore::ITidewellCoreSink*)> Factory() {
        return [this](TWCore::ITidewellCore** core, TWCore::ITidewellCoreSink* sink) {
            m_sink = sink;
            *core = this;
            Note(L"create");
        };
    }
    std::function<void(TWCore::ITidewellCore*)> Destroyer() {
        return [this](TWCore::ITidewellCore*) { Note(L"destroy"); };
    }

    // Reports an event through the front end's sink, as an engine thread would.
    void Emit(const std::wstring& category, const std::wstring& event, const std::wstring& text1 = L"",
              const std::wstring& text2 = L"") {
        if (m_sink) m_sink->OnStatus(category, event, text1, text2);
    }

    std::vector<std::wstring> Calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    int Count(const std::wstring& call) const {
        std::lock_guard lock(m_mutex);
        return int(std::count(m_calls.begin(), m_calls.end(), call));
    }
    TWCore::tTidewellCoreConfig LastConfig() const {
        std::lock_guard lock(m_mutex);
        return m_config;
    }
    std::vector<std::pair<unsigned int, TWCore::tTidewellCoreConfig::tDVRInfo>> DynamicRequests() const {
        std::lock_guard lock(m_mutex);
        return m_dynamic;
    }

    // The records of every auto-adjust request (6), in order.
    std::vector<TWCore::tTidewellCoreConfig::tAutoAdjustInfo> AutoAdjustRequests() const {
        std::lock_guard lock(m_mutex);
        return m_autoAdjust;
    }

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (settingsFace && iid == TWCore::IID_ICoreSettings) {
            *out = static_cast<TWCore::ICoreSettings*>(this);
            return S_OK;
        }
        if (connectionFaces && iid == IID_IConnectionConfig) {
            *out = static_cast<TWCore::IConnectionConfig*>(&m_connectionFace);
            return S_OK;
        }
        if (connectionFaces && iid == IID_IFileConfig) {
            *out = static_cast<TWCore::IFileConfig*>(this);
            return S_OK;
        }
        if (iid == IID_IUnknown) {
            *out = static_cast<TWCore::ITidewellCore*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    // ITidewellCore
    HRESULT TWDefaultConfig(TWCore::tTidewellCoreConfig&) override { return Note(L"TWDefaultConfig"); }
    HRESULT TWSetConfig(const TWCore::tTidewellCoreConfig& config) override {
        std::lock_guard lock(m_mutex);
        m_config = config;
        m_calls.push_back(L"TWSetConfig");
        return S_OK;
    }
    HRESULT TWInit() override { return Note(L"TWInit", initResult); }
    HRESULT TWRefreshVideoDevicesList(const velkor::common::TWString<wchar_t>&) override { return Note(L"refresh"); }
    HRESULT TWRefreshAudioDevicesList(const velkor::common::TWString<wchar_t>&) override { return Note(L"refresh"); }
    HRESULT TWPreview(bool, HRESULT* video, HRESULT* audio) override {
        *video = videoResult;
        *audio = audioResult;
        return Note(L"TWPreview", previewResult);
    }
    HRESULT TWEncode() override {
        const HRESULT result = Note(L"TWEncode", encodeResult);
        if (onEncode) onEncode();
        return result;
    }
    HRESULT TWStop() override {
        Note(L"TWStop");
        if (onStop) onStop();
        return S_OK;
    }
    HRESULT TWRun() override { return Note(L"TWRun", runResult); }
    HRESULT TWDynamicRequest(unsigned int code, void* param) override {
        std::lock_guard lock(m_mutex);
        TWCore::tTidewellCoreConfig::tDVRInfo info{};
        if (code == 8 && param != nullptr) info = *static_cast<TWCore::tTidewellCoreConfig::tDVRInfo*>(param);
        if (code == 6 && param != nullptr)
            m_autoAdjust.push_back(*static_cast<TWCore::tTidewellCoreConfig::tAutoAdjustInfo*>(param));
        m_dynamic.emplace_back(code, info);
        m_calls.push_back(L"TWDynamicRequest");
        return dynamicResult;
    }
    HRESULT TWExit() override { return Note(L"TWExit"); }
    HRESULT TWRequestStop() override { return Note(L"TWRequestStop"); }

    // ICoreSettings
    HRESULT GetVideoSourceFilter(IBaseFilter**, bool) override { return E_NOTIMPL; }
    HRESULT GetAudioSourceFilter(IBaseFilter**, bool) override { return E_NOTIMPL; }
    HRESULT GetFilterByName(const wchar_t* name, IBaseFilter** filter) override {
        return findFilter ? findFilter(name, filter) : E_FAIL;
    }
    HRESULT GetGraphBuilder(IGraphBuilder**) override { return E_NOTIMPL; }
    HRESULT GetCaptureGraphBuilder(ICaptureGraphBuilder2**) override { return E_NOTIMPL; }
    HRESULT GetTimecodeInfo(TWCore::tTimecodeInfo& info) override {
        info = timecode;
        return S_OK;
    }
    HRESULT GetEncodingStatistics(TWCore::tEncodingStats& out) override {
        std::lock_guard lock(m_mutex);
        out = stats;
        return statsResult;
    }
    HRESULT GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& out) override {
        std::lock_guard lock(m_mutex);
        out = connections;
        return S_OK;
    }
    HRESULT SetAudioVolume(int volume) override {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(L"SetAudioVolume " + std::to_wstring(volume));
        return volumeResult;
    }
    HRESULT GetAudioVolume(int&) override { return E_NOTIMPL; }
    HRESULT ShowPropertyPage(bool) override {
        Note(L"ShowPropertyPage");
        return propertyPage ? propertyPage() : E_NOTIMPL;
    }

    // IConnectionConfig is a face of its own, as the engine's belongs to its output manager: the state
    // queries answer from the maps above, the rest only records.
    class ConnectionFace final : public TWCore::IConnectionConfig {
    public:
        explicit ConnectionFace(FakeCore& owner) : m_owner(owner) {}
        HRESULT QueryInterface(REFIID iid, void** out) override { return m_owner.QueryInterface(iid, out); }
        ULONG AddRef() override { return 1; }
        ULONG Release() override { return 1; }
        void SetConfig(const ConnectionModule::tConnectionConfig&) override { m_owner.Note(L"SetConfig"); }
        void SetConnections(const std::list<ConnectionModule::tConnectionDetails>&) override {
            m_owner.Note(L"SetConnections");
        }
        void ResetConnections() override { m_owner.Note(L"ResetConnections"); }
        bool Connect(const std::string&) override { return m_owner.Note(L"Connect") == S_OK; }
        bool Disconnect(const std::string&) override { return m_owner.Note(L"Disconnect") == S_OK; }
        bool ConnectAll() override {
            m_owner.Note(L"ConnectAll");
            if (m_owner.onConnectAll) m_owner.onConnectAll();
            return true;
        }
        bool DisconnectAll() override { return m_owner.Note(L"DisconnectAll") == S_OK; }
        void SetDVRInfo(const ConnectionModule::tDVRInfo&) override { m_owner.Note(L"SetDVRInfo"); }
        void SetAutoAdjustInfo(bool) override { m_owner.Note(L"SetAutoAdjustInfo"); }
        int GetConnectionStatus(const std::string& url) override {
            std::lock_guard lock(m_owner.m_mutex);
            const auto found = m_owner.connectionStates.find(url);
            return found == m_owner.connectionStates.end() ? 0 : found->second;
        }
        int GetStreamStatus(const std::string& url, const std::string& stream) override {
            std::lock_guard lock(m_owner.m_mutex);
            const auto found = m_owner.streamStates.find({url, stream});
            return found == m_owner.streamStates.end() ? 1 : found->second;
        }
        INetConnection* GetNetConnection(const char*) override { return nullptr; }
        INetStream* GetNetStream(const char*, const char*) override { return nullptr; }
        bool UseNetStream(const char*, const char*, const std::function<void(INetStream&)>&) override { return false; }
        void GetConnectionStatistics(std::map<std::string, ConnectionModule::tConnectionStatistics>& out) override {
            m_owner.GetConnectionStatistics(out);
        }
        void CancelWaits() override { m_owner.Note(L"CancelWaits"); }
        void ResumeWaits() override { m_owner.Note(L"ResumeWaits"); }

    private:
        FakeCore& m_owner;
    };

    // IFileConfig
    int32_t GetFileState(const std::wstring& fileName) override {
        std::lock_guard lock(m_mutex);
        const auto found = fileStates.find(fileName);
        return found == fileStates.end() ? 0 : found->second;
    }

private:
    HRESULT Note(const std::wstring& call, HRESULT result = S_OK) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(call);
        return result;
    }

    mutable std::mutex m_mutex;
    std::vector<std::wstring> m_calls;
    TWCore::tTidewellCoreConfig m_config;
    std::vector<std::pair<unsigned int, TWCore::tTidewellCoreConfig::tDVRInfo>> m_dynamic;
    std::vector<TWCore::tTidewellCoreConfig::tAutoAdjustInfo> m_autoAdjust;
    TWCore::ITidewellCoreSink* m_sink = nullptr;
    ConnectionFace m_connectionFace{*this};
};

}  // namespace test_support
