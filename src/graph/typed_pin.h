// kaze::DS::TypedPin: a ConnectedPin that keeps its connection type and the list of types it offers
// as kaze::DS::MediaType records, with the allocator it uses: the common pin of the media filters
// (transform filters, tee, frame-rate controller, level meter, encoder pins).
//
// Contract
// - Lifetime, lock and threads as ConnectedPin (graph/connected_pin.h).
// - Guarded by the filter lock: m_mt, m_mediatypes, m_pMemAllocator, changed only by the derived pin
//   and its filter. While unconnected m_mt is the null type (reset_connection_type()); the derived
//   pin's connection sets it before or together with m_connected and its disconnection resets it.
// - ConnectionMediaType reports m_mt while the pin has a peer; mediatypes() and mediatype(i) read the
//   offered list (EnumMediaTypes and check_mediatype use it). A derived pin that rebuilds the list
//   while enumerators may be open bumps the media-types version itself.
// - Hooks:
//     optional  check_mediatype(mt)   whether mt may be the connection type; default: some entry of
//                                     the offered list matches it (kaze::DS::MediaType::matches);
//                                     called under the filter lock
#pragma once

#include <vector>

#include "graph/connected_pin.h"
#include "graph/media_type.h"

namespace kaze::DS {

class TypedPin : public ConnectedPin {
public:
    TypedPin(IBaseFilter* filter, kaze::OS::Mutex& lock, const wchar_t* id, PIN_DIRECTION dir);
    ~TypedPin() override;

    int mediatypes() const override;
    HRESULT mediatype(int index, MediaType& mt) override;
    virtual bool check_mediatype(const AM_MEDIA_TYPE& mt) const;

    // Offers `type` to `receiver` as this pin's connection (one step of an output pin's Connect or
    // type agreement, graph/type_agreement.h): the peer and the type are taken first, so the
    // receiver may query this pin meanwhile, and dropped again when it refuses. The receiver's
    // answer. Under the filter lock.
    HRESULT offer_connection(IPin* receiver, const AM_MEDIA_TYPE& type);
    // The whole agreement of an output pin connected with `mt` (null or partial allowed): every
    // candidate of kaze::DS::agree_media_type that check_mediatype refuses is a plain refusal
    // (VFW_E_TYPE_NOT_ACCEPTED), any other is offered with offer_connection. S_OK leaves the pin
    // holding the peer and the agreed type. Under the filter lock.
    HRESULT agree_connection(IPin* receiver, const AM_MEDIA_TYPE* mt);

    // An output pin's pool, once its type is agreed: the transport's allocator when it offers one,
    // else the pin's own; properties from the transport's requirements, each buffer holding a
    // whole frame of the connection type (at least one buffer, alignment 1, no prefix when the
    // transport asks nothing), then `adjust`; announced to the transport with NotifyAllocator.
    // Under the filter lock.
    template <class Adjust>
    void take_allocator(IMemInputPin* transport, Adjust&& adjust) {
        ALLOCATOR_PROPERTIES props = choose_allocator(transport);
        adjust(props);
        apply_allocator(transport, props);
    }
    void take_allocator(IMemInputPin* transport) {
        take_allocator(transport, [](ALLOCATOR_PROPERTIES&) {});
    }
    // Disconnects an output pin and its peer as the graph would: through `graph` (the peer first),
    // or both pins directly outside a graph. The second Disconnect's result; S_OK when unconnected.
    // Under the filter lock.
    HRESULT disconnect_through(IFilterGraph* graph);

    // The allocator in use (an input's: the one upstream announced), counted; any thread.
    kaze::com_ptr<IMemAllocator> allocator_in_use() const;

    // Under the filter lock.
    const std::vector<MediaType>& types() const { return m_mediatypes; }
    const MediaType& connection_type() const { return m_mt; }

protected:
    const AM_MEDIA_TYPE* reported_type() const override { return connected() ? &m_mt : nullptr; }
    // Input pins, under the filter lock. take_upstream keeps `connector` as the peer with a copy of
    // `mt`, and the peer's seeking face in `seeking` (left empty when it has none); drop_upstream
    // releases the peer, `seeking`, the announced allocator and the type, and answers S_FALSE when
    // there was no peer. Neither rebuilds the offered list.
    void take_upstream(IPin* connector, const AM_MEDIA_TYPE& mt, kaze::com_ptr<IMediaSeeking>& seeking);
    HRESULT drop_upstream(kaze::com_ptr<IMediaSeeking>& seeking);
    // Output pins, under the filter lock: releases the downstream `transport`, the allocator in use
    // (not decommitted) and the peer, and resets the type; S_FALSE when there was no peer. Does not
    // rebuild the offered list.
    HRESULT drop_downstream(kaze::com_ptr<IMemInputPin>& transport);
    // GUID_NULL major type and subtype, FORMAT_None, no format block, size 0, not fixed-size.
    void reset_connection_type();
    ALLOCATOR_PROPERTIES choose_allocator(IMemInputPin* transport);
    void apply_allocator(IMemInputPin* transport, ALLOCATOR_PROPERTIES& props);

    MediaType m_mt;                                // guarded by the filter lock
    kaze::com_ptr<IMemAllocator> m_pMemAllocator;  // guarded by the filter lock
    std::vector<MediaType> m_mediatypes;           // guarded by the filter lock
};

}  // namespace kaze::DS
