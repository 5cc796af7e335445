// kaze::DS::BasePin and kaze::DS::BaseFilter: what the framework's enumerators need on top of IPin
// and IBaseFilter, a collection reached by index and a version that changes with it.
//
// Contract: a derived pin increments its media-types version whenever the list of types it offers
// changes; a derived filter increments its pins version whenever it adds or removes pins. Versions
// are read from any thread and incremented atomically; the collections themselves are guarded by
// the derived classes.
#pragma once

#include <atomic>

#include "graph/interfaces.h"
#include "graph/media_type.h"

namespace kaze::DS {

class BasePin : public IPin {
public:
    virtual ~BasePin() = default;
    virtual int mediatypes() const = 0;
    // S_OK fills mt; any other result (S_FALSE out of range) means there is no type at index.
    virtual HRESULT mediatype(int index, MediaType& mt) = 0;

    LONG mediatypes_version() const { return m_mediatypes_version.load(); }
    LONG increment_mediatypes_version() { return ++m_mediatypes_version; }

private:
    std::atomic<LONG> m_mediatypes_version{1};
};

class BaseFilter : public IBaseFilter {
public:
    virtual ~BaseFilter() = default;
    virtual int pins() const = 0;
    // The pin at index without an added reference, or null out of range.
    virtual IPin* pin(int index) = 0;

    LONG pins_version() const { return m_pins_version.load(); }
    LONG increment_pins_version() { return ++m_pins_version; }

private:
    std::atomic<LONG> m_pins_version{1};
};

}  // namespace kaze::DS
