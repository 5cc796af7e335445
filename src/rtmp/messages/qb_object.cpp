// QBObject: atomic intrusive reference counting.
#include "rtmp/messages/qb_object.h"

// Counts holders atomically, deletes the object when the last one releases it, and uses its
// address as hash code.
int QBObject::_use() { return m_refCount.fetch_add(1, std::memory_order_relaxed) + 1; }

int QBObject::_release() {
    // Acquire-release ordering lets the deleting thread see the other holders' earlier writes.
    int now = m_refCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (now <= 0) {
        delete this;
        return 0;
    }
    return now;
}

intptr_t QBObject::hashCode() const { return reinterpret_cast<intptr_t>(this); }
