// kaze::DS::agree_media_type: how an output pin that is connected without a complete media type
// settles one with the receiving pin: the receiving pin's own types first, then the connecting
// pin's, each offered through a caller-supplied step until one connects.
//
// Contract: runs on the caller's thread under whatever lock the caller holds (the connecting
// filter's lock); it calls EnumMediaTypes on both pins and, through `offer`, the receiving pin's
// ReceiveConnection, and blocks only as long as they do. Every enumerator and enumerated type is
// released before it returns. No state of its own.
#pragma once

#include <functional>

#include "graph/media_type.h"

namespace kaze::DS {

// One offer: S_OK when the connection is made on `type`; any other result refuses it (E_FAIL,
// E_INVALIDARG and VFW_E_TYPE_NOT_ACCEPTED are plain refusals, anything else a telling failure).
using TypeOffer = std::function<HRESULT(const MediaType& type)>;

// A complete `mt` is offered alone and its result returned. Otherwise the types of `peer`'s
// enumerator, then those of `self`'s, are offered in order, skipping any that a partial `mt` (its
// GUID_NULL parts taking anything) does not match; a pin whose enumerator cannot be had is passed
// over. S_OK on the first success; else the last telling failure, or VFW_E_NO_ACCEPTABLE_TYPES
// when every offer was a plain refusal.
HRESULT agree_media_type(IPin* self, IPin* peer, const AM_MEDIA_TYPE* mt, const TypeOffer& offer);

}  // namespace kaze::DS
