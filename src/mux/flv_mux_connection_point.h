// BrixFlvMux::Pin::CConnectionPoint<T>: a pin's connection point for one sink interface T, with
// cookies and its snapshot enumerator Pin::CEnumConnections.
//
// Contract
// - Lives inside its container pin; AddRef and Release go to the pin (and so to the filter).
//   Each advised sink is held with one reference until Unadvise or the connection point's end.
// - Cookies start at 1, grow by one per Advise and are never reused; after 0xFFFFFFFF Advise
//   answers 0x201. Failure codes of its own are the positive 0x200 (no such connection), 0x201
//   (advise limit reached) and 0x202 (the sink does not answer T).
// - The sink map is guarded by the container's lock (the filter lock): Advise, Unadvise, the
//   enumerator's Next and apply's snapshot take it. apply calls the sinks in cookie order on the
//   caller's thread (the multiplexer calls it with the filter lock held); a sink may advise or
//   unadvise from inside, which takes effect from the next event. A sink that throws is reported
//   once per connection point and the pass goes on with the next sink, so one faulty sink never
//   keeps an event from the others.
// - CEnumConnections copies the advised (sink, cookie) pairs when made and at Reset; once the
//   advised set differs from its copy, Next answers VFW_E_ENUM_OUT_OF_SYNC until Reset.
#pragma once

#include <map>
#include <utility>
#include <vector>

#include "mux/flv_mux_pin.h"

namespace BrixFlvMux {

inline constexpr HRESULT CONNECT_E_NOCONNECTION = 0x200;
inline constexpr HRESULT CONNECT_E_ADVISELIMIT = 0x201;
inline constexpr HRESULT CONNECT_E_CANNOTCONNECT = 0x202;

class Pin::CConnectionPointBase : public IConnectionPoint {
public:
    CConnectionPointBase(Pin* container, const IID& iid);
    CConnectionPointBase(const CConnectionPointBase&) = delete;
    CConnectionPointBase& operator=(const CConnectionPointBase&) = delete;
    virtual ~CConnectionPointBase();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override { return m_container->AddRef(); }
    ULONG Release() override { return m_container->Release(); }
    HRESULT GetConnectionInterface(IID* iid) override;
    HRESULT GetConnectionPointContainer(IConnectionPointContainer** out) override;
    HRESULT Advise(IUnknown* sink, DWORD* cookie) override;
    HRESULT Unadvise(DWORD cookie) override;
    HRESULT EnumConnections(IEnumConnections** out) override;

    // Under the container's lock (for CEnumConnections).
    kaze::OS::Mutex& mutex() const { return m_container->mutex(); }
    size_t advised() const { return m_sinks.size(); }
    bool advised(DWORD cookie, IUnknown* sink) const;
    // Every (sink, cookie) pair in cookie order, each sink with a reference added.
    std::vector<CONNECTDATA> load() const;

protected:
    // The sinks in cookie order, each with a reference added, taken under the container's lock.
    std::vector<IUnknown*> snapshot() const;
    // Reports the first exception a sink throws, once per connection point.
    void sink_threw();

    // Sinks as their T faces (queried for m_iid), stored as IUnknown; guarded by the container's lock.
    std::map<DWORD, IUnknown*> m_sinks;
    Pin* const m_container;  // not counted
    DWORD m_key = 0;          // the last cookie handed out; guarded by the container's lock
    const IID m_iid;
    bool m_reported_throw = false;  // guarded by the container's lock
};

template <class T>
class Pin::CConnectionPoint final : public Pin::CConnectionPointBase {
public:
    explicit CConnectionPoint(Pin* container) : CConnectionPointBase(container, kaze::iid_of<T>()) {}

    // Calls method(args...) on every advised sink in cookie order.
    template <class... Params, class... Args>
    void apply(void (T::*method)(Params...), Args&&... args) {
        const std::vector<IUnknown*> sinks = snapshot();
        for (IUnknown* unknown : sinks) {
            T* sink = static_cast<T*>(unknown);
            try {
                (sink->*method)(args...);
            } catch (...) {
                sink_threw();
            }
            unknown->Release();
        }
    }
};

class Pin::CEnumConnections final : public IEnumConnections {
public:
    // Takes its first snapshot; holds a reference on the connection point.
    explicit CEnumConnections(CConnectionPointBase* point);
    CEnumConnections(CConnectionPointBase* point, const std::vector<CONNECTDATA>& sinks, ULONG position);
    CEnumConnections(const CEnumConnections&) = delete;
    CEnumConnections& operator=(const CEnumConnections&) = delete;
    ~CEnumConnections();

    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Next(ULONG c, CONNECTDATA* out, ULONG* fetched) override;
    HRESULT Skip(ULONG n) override;
    HRESULT Reset() override;
    HRESULT Clone(IEnumConnections** out) override;

private:
    void unload();

    CConnectionPointBase* const m_point;  // counted
    LONG m_refcount = 1;
    ULONG m_position = 0;              // guarded by the container's lock
    std::vector<CONNECTDATA> m_sinks;  // each sink counted; guarded by the container's lock
};

}  // namespace BrixFlvMux
