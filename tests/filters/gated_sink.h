// A sink for the queueing filters' tests: records every sample's number and object, notes
// end-of-stream among them, can be closed so that Receive waits (a consumer that takes nothing), and
// can refuse samples.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "graph/test_filters.h"

namespace filters_test {

using graph_test::TestFilter;
using graph_test::TestInputPin;

// A sink input pin that notes end-of-stream in the order it arrives among the samples.
class EosPin final : public TestInputPin {
public:
    EosPin(TestFilter* f, std::vector<std::string>* order, std::mutex* m) : TestInputPin(f, L"In"), m_order(order), m_m(m) {}
    HRESULT EndOfStream() override {
        std::lock_guard<std::mutex> lock(*m_m);
        m_order->push_back("eos");
        return S_OK;
    }
    std::vector<std::string>* m_order;
    std::mutex* m_m;
};

// What a sample said of itself while the sink had it.
struct Stamp {
    BYTE* data = nullptr;
    LONG length = 0;
    HRESULT time = E_FAIL;
    REFERENCE_TIME start = 0, stop = 0;
    HRESULT mediaTime = E_FAIL;
    bool sync = false, preroll = false, discontinuity = false;
};

// Records every sample's number, object and stamp; `gate` closed makes Receive wait until it opens.
class GatedSink final : public TestFilter {
public:
    GatedSink() : TestFilter(nullptr, L"Gated") {
        in = new EosPin(this, &order, &m);
        m_pins.push_back(in);
    }
    HRESULT on_receive(TestInputPin*, IMediaSample* s) override {
        std::unique_lock<std::mutex> lock(m);
        ++inside;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
        --inside;
        if (refuse != S_OK) return refuse;
        BYTE* p = nullptr;
        s->GetPointer(&p);
        std::uint32_t n = 0;
        std::memcpy(&n, p, sizeof n);
        order.push_back(std::to_string(n));
        objects.push_back(s);
        Stamp stamp;
        stamp.data = p;
        stamp.length = s->GetActualDataLength();
        stamp.time = s->GetTime(&stamp.start, &stamp.stop);
        LONGLONG m0 = 0, m1 = 0;
        stamp.mediaTime = s->GetMediaTime(&m0, &m1);
        stamp.sync = s->IsSyncPoint() == S_OK;
        stamp.preroll = s->IsPreroll() == S_OK;
        stamp.discontinuity = s->IsDiscontinuity() == S_OK;
        stamps.push_back(stamp);
        cv.notify_all();
        return S_OK;
    }
    template <class Pred>
    bool wait(Pred pred) {
        std::unique_lock<std::mutex> lock(m);
        return cv.wait_for(lock, std::chrono::seconds(20), pred);
    }
    bool wait_count(std::size_t n) {
        return wait([&] { return objects.size() >= n; });
    }
    void set_open(bool o) {
        std::lock_guard<std::mutex> lock(m);
        open = o;
        cv.notify_all();
    }
    std::vector<std::string> seen() {
        std::lock_guard<std::mutex> lock(m);
        return order;
    }

    EosPin* in;
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::string> order;
    std::vector<IMediaSample*> objects;  // identities only, never dereferenced later
    std::vector<Stamp> stamps;
    bool open = true;
    int inside = 0;
    HRESULT refuse = S_OK;
};

}  // namespace filters_test
