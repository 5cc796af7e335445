// kaze::DS::IPictureDemand: whether the pictures a pin receives reach anything that shows them. A
// filter that makes pictures only for a preview (a colour conversion on the way to a renderer, an
// encoder's reconstructed pictures) asks its downstream pin before it does the work, so a preview
// nobody looks at costs nothing while the graph keeps its shape.
//
// Contract
// - Answered by input pins: a renderer says whether it has a consumer; a pin that only passes
//   pictures on (a transform's input, the tee's input) asks the pins after it. A pin that does not
//   offer the interface takes every picture: encoders, multiplexers and test sinks are never
//   starved.
// - Threads: asked from streaming threads, once per picture, at any time while the graph runs. An
//   answer may change between two pictures; a picture asked for and made while the answer turns
//   is simply delivered or dropped as before.
// - Locks: an implementation takes at most its own filter lock, briefly, and never calls
//   downstream under it; the caller holds no lock that a downstream filter may wait for.
#pragma once

#include "graph/com.h"
#include "graph/interfaces.h"

namespace kaze::DS {

inline constexpr GUID IID_IPictureDemand = kaze::guid_from_string("FD186CFA-4239-4DC8-B6F9-03B3CA3BE8C4");

struct IPictureDemand : IUnknown {
    // S_OK while the pictures this pin receives reach something that shows them, else S_FALSE.
    virtual HRESULT PicturesWanted() = 0;
};

// Whether pictures handed to `receiver` (an input pin, by any of its faces) are wanted: its own
// answer, or true when it does not offer IPictureDemand; false for no pin. Any thread.
bool pictures_wanted(IUnknown* receiver);

}  // namespace kaze::DS

KAZE_INTERFACE_ID(kaze::DS::IPictureDemand, kaze::DS::IID_IPictureDemand);
