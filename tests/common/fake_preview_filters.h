// The engine double's preview filters: "Input Video Renderer" and "Output Video Renderer" (the
// display face IVideoWindow) and "Audio Monitor" (brixds::IAudioLevel). Once started, each calls the
// callables the front end installed from a thread of its own, as the engine's filters do: the
// renderers hand over a generated picture of eight colour bars under a grey band (RGB32, rows
// bottom-up), the monitor a level per channel.
//
// Contract
// - Made by the test, which keeps them alive longer than the front end (views may still hold a
//   picture); FakeCore::findFilter reaches them by name (Find).
// - SetDisplayCallback and set_callbacks take the filter's display lock, which every delivery holds,
//   so a callable never runs after it was replaced, as in the engine.
// - Stop() on a renderer calls its stop callable under the display lock, as a stopping graph does.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/sample_pool.h"
#include "filters/audio_level.h"
#include "filters/renderer.h"

namespace test_support {

// A thread that calls `deliver` every `period` until halted.
class DeliveryThread {
public:
    ~DeliveryThread() { Halt(); }
    void Start(std::function<void()> deliver, std::chrono::milliseconds period) {
        if (m_thread.joinable()) return;
        m_running = true;
        m_thread = std::thread([this, deliver = std::move(deliver), period] {
            while (m_running) {
                deliver();
                std::this_thread::sleep_for(period);
            }
        });
    }
    void Halt() {
        m_running = false;
        if (m_thread.joinable()) m_thread.join();
    }

private:
    std::atomic<bool> m_running{false};
    std::thread m_thread;
};

// IBaseFilter answered with nothing but IUnknown plumbing; the faces come from the subclasses.
class FakeFilterBase : public IBaseFilter {
public:
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetClassID(CLSID*) override { return E_NOTIMPL; }
    HRESULT Stop() override { return S_OK; }
    HRESULT Pause() override { return S_OK; }
    HRESULT Run(REFERENCE_TIME) override { return S_OK; }
    HRESULT GetState(DWORD, FILTER_STATE* state) override {
        *state = State_Running;
        return S_OK;
    }
    HRESULT SetSyncSource(IReferenceClock*) override { return S_OK; }
    HRESULT GetSyncSource(IReferenceClock**) override { return E_NOTIMPL; }
    HRESULT EnumPins(IEnumPins**) override { return E_NOTIMPL; }
    HRESULT FindPin(LPCWSTR, IPin**) override { return E_NOTIMPL; }
    HRESULT QueryFilterInfo(FILTER_INFO*) override { return E_NOTIMPL; }
    HRESULT JoinFilterGraph(IFilterGraph*, LPCWSTR) override { return S_OK; }
    HRESULT QueryVendorInfo(LPWSTR*) override { return E_NOTIMPL; }
};

// The band across the top eighth of the picture, so a picture upside down shows.
inline constexpr uint32_t kTopBand = 0x404040;

// The colour of bar `i` of eight (0xRRGGBB): white, yellow, cyan, green, magenta, red, blue, black.
inline uint32_t BarColour(int i) {
    static const uint32_t bars[8] = {0xFFFFFF, 0xFFFF00, 0x00FFFF, 0x00FF00, 0xFF00FF, 0xFF0000, 0x0000FF, 0x000000};
    return bars[i & 7];
}

class FakeRenderer final : public FakeFilterBase, public IVideoWindow {
public:
    static constexpr int kMaxW = 1280, kMaxH = 720;
    FakeRenderer() : m_pool(kMaxW * kMaxH * 4, 4) {}
    ~FakeRenderer() { Halt(); }

    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == IID_IVideoWindow) {
            *out = static_cast<IVideoWindow*>(this);
            return S_OK;
        }
        if (iid == IID_IUnknown || iid == IID_IBaseFilter) {
            *out = static_cast<IBaseFilter*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }

    HRESULT SetDisplayCallback(bool enable, std::function<void()> stop, std::function<void(IMediaSample*)> frame) override {
        std::lock_guard lock(m_display);
        m_enabled = enable;
        m_stop = std::move(stop);
        m_frame = std::move(frame);
        ++setCalls;
        return S_OK;
    }

    // The picture's size; the next frame has it.
    void SetSize(int w, int h) {
        width = w;
        height = h;
    }
    // Delivers frames from a thread of its own until Halt.
    void Start() { m_thread.Start([this] { DeliverOne(); }, std::chrono::milliseconds(2)); }
    void Halt() { m_thread.Halt(); }
    // One frame now, on the caller's thread.
    void DeliverOne() {
        kaze::com_ptr<IMediaSample> sample = m_pool.take();
        if (!sample) return;
        const int w = width, h = height;
        BYTE* data = nullptr;
        sample->GetPointer(&data);
        // Rows bottom-up: stored row r is picture row h - 1 - r; bars run left to right below the
        // top band.
        for (int r = 0; r < h; ++r) {
            auto* row = reinterpret_cast<uint32_t*>(data + size_t(r) * size_t(w) * 4);
            const bool band = h - 1 - r < h / 8;
            for (int x = 0; x < w; ++x) row[x] = 0xFF000000u | (band ? kTopBand : BarColour(x * 8 / w));
        }
        sample->SetActualDataLength(w * h * 4);
        std::lock_guard lock(m_display);
        if (!m_enabled || !m_frame) return;
        m_frame(sample.get());
        ++delivered;
    }
    // What a stopping graph does: the stop callable, under the display lock.
    HRESULT Stop() override {
        std::lock_guard lock(m_display);
        if (m_stop) m_stop();
        return S_OK;
    }
    bool Enabled() {
        std::lock_guard lock(m_display);
        return m_enabled && m_frame != nullptr;
    }

    std::atomic<int> width{320}, height{240};
    std::atomic<int> delivered{0};
    std::atomic<int> setCalls{0};

private:
    LoosePool m_pool;
    std::mutex m_display;
    bool m_enabled = false;
    std::function<void()> m_stop;
    std::function<void(IMediaSample*)> m_frame;
    DeliveryThread m_thread;  // last: it stops before the rest goes
};

class FakeAudioMonitor final : public FakeFilterBase, public brixds::IAudioLevel {
public:
    ~FakeAudioMonitor() { Halt(); }
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (iid == brixds::IID_IAudioLevel) {
            *out = static_cast<brixds::IAudioLevel*>(this);
            return S_OK;
        }
        if (iid == IID_IUnknown || iid == IID_IBaseFilter) {
            *out = static_cast<IBaseFilter*>(this);
            return S_OK;
        }
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT get_range(int32_t, float*) override { return E_NOTIMPL; }
    HRESULT get_rate(int32_t, float*) override { return E_NOTIMPL; }
    HRESULT get_flags(int32_t, uint32_t*) override { return E_NOTIMPL; }
    HRESULT get_transition(int32_t, float*, float*) override { return E_NOTIMPL; }
    HRESULT get_color(int32_t, uint32_t*, uint32_t*, uint32_t*, uint32_t*) override { return E_NOTIMPL; }
    HRESULT get_segment(int32_t, int32_t*, uint32_t*) override { return E_NOTIMPL; }
    HRESULT get_size(int32_t, int32_t*, int32_t*) override { return E_NOTIMPL; }
    HRESULT set_range(int32_t, float) override { return E_NOTIMPL; }
    HRESULT set_rate(int32_t, float) override { return E_NOTIMPL; }
    HRESULT set_flags(int32_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT set_transition(int32_t, float, float) override { return E_NOTIMPL; }
    HRESULT set_color(int32_t, uint32_t, uint32_t, uint32_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT set_segment(int32_t, int32_t, uint32_t) override { return E_NOTIMPL; }
    HRESULT set_size(int32_t, int32_t, int32_t) override { return E_NOTIMPL; }
    HRESULT set_callbacks(std::vector<brixds::LevelCallback> callbacks) override {
        std::lock_guard lock(m_display);
        for (size_t i = 0; i < callbacks.size() && i < m_callbacks.size(); ++i) m_callbacks[i] = std::move(callbacks[i]);
        ++setCalls;
        return S_OK;
    }

    void Start() { m_thread.Start([this] { DeliverOne(); }, std::chrono::milliseconds(5)); }
    void Halt() { m_thread.Halt(); }
    void DeliverOne() {
        std::lock_guard lock(m_display);
        for (int channel = 0; channel < 2; ++channel)
            if (m_callbacks[size_t(channel)]) {
                m_callbacks[size_t(channel)](level);
                ++delivered;
            }
    }
    bool Installed(int channel) {
        std::lock_guard lock(m_display);
        return m_callbacks[size_t(channel)] != nullptr;
    }

    std::atomic<float> level{0.8f};
    std::atomic<int> delivered{0};
    std::atomic<int> setCalls{0};

private:
    std::mutex m_display;
    std::vector<brixds::LevelCallback> m_callbacks{2};
    DeliveryThread m_thread;  // last: it stops before the rest goes
};

// The three preview filters of a running preview graph.
struct FakePreviewFilters {
    FakeRenderer input, output;
    FakeAudioMonitor monitor;

    HRESULT Find(const wchar_t* name, IBaseFilter** filter) {
        const std::wstring n = name ? name : L"";
        if (n == L"Input Video Renderer") *filter = &input;
        else if (n == L"Output Video Renderer") *filter = &output;
        else if (n == L"Audio Monitor") *filter = &monitor;
        else return E_FAIL;
        return S_OK;
    }
    void StartAll() {
        input.Start();
        output.Start();
        monitor.Start();
    }
    void HaltAll() {
        input.Halt();
        output.Halt();
        monitor.Halt();
    }
};

}  // namespace test_support
