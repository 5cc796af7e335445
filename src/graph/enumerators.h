// kaze::DS::EnumPins, EnumMediaTypes and EnumFilters: the IEnumPins, IEnumMediaTypes and
// IEnumFilters objects handed out by filters, pins and the graph manager.
//
// Contract: each takes a snapshot of its owner's element count and version; once the owner's
// version changes every call but Reset answers VFW_E_ENUM_OUT_OF_SYNC. An enumerator holds a counted
// reference on its owner (for a pin, that is its filter), so an open enumerator keeps the owner
// alive. Created with one reference owned by the caller. No lock: one thread uses an enumerator at a
// time, and the owner's count and element operations are called as they are.
#pragma once

#include "graph/base_filter.h"
#include "graph/com_ptr.h"

class CFilterGraphManager;

namespace kaze::DS {

// Shared body of the three enumerators; Traits names the owner, the element and how to read them.
template <class Traits>
class Enumerator : public Traits::Interface {
public:
    using Owner = typename Traits::Owner;
    using Element = typename Traits::Element;

    explicit Enumerator(Owner* owner);
    Enumerator(const Enumerator& other);
    Enumerator& operator=(const Enumerator&) = delete;
    virtual ~Enumerator();

    HRESULT QueryInterface(REFIID iid, void** ppv) override;
    ULONG AddRef() override;
    ULONG Release() override;
    HRESULT Next(ULONG n, Element* array, ULONG* fetched) override;
    HRESULT Skip(ULONG n) override;
    HRESULT Reset() override;
    HRESULT Clone(typename Traits::Interface** out) override;

private:
    bool out_of_sync() const;

    LONG m_refs = 1;
    Owner* m_owner;  // counted: one reference from construction to destruction
    LONG m_version = 0;
    LONG m_count = 0;
    LONG m_position = 0;
};

struct PinsTraits {
    using Interface = IEnumPins;
    using Owner = BaseFilter;
    using Element = IPin*;
};
struct MediaTypesTraits {
    using Interface = IEnumMediaTypes;
    using Owner = BasePin;
    using Element = AM_MEDIA_TYPE*;
};
struct FiltersTraits {
    using Interface = IEnumFilters;
    using Owner = CFilterGraphManager;
    using Element = IBaseFilter*;
};

using EnumPins = Enumerator<PinsTraits>;
using EnumMediaTypes = Enumerator<MediaTypesTraits>;
using EnumFilters = Enumerator<FiltersTraits>;

extern template class Enumerator<PinsTraits>;
extern template class Enumerator<MediaTypesTraits>;
extern template class Enumerator<FiltersTraits>;

}  // namespace kaze::DS
