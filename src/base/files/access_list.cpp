// Access lists read, written and narrowed in the kernel's own attribute format.
#include "base/files/access_list.h"

#include <cerrno>
#include <sys/xattr.h>

namespace access_list {

namespace {

uint32_t little_endian(const unsigned char* bytes, int count) {
    uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i) value = value << 8 | bytes[i];
    return value;
}

}  // namespace

std::optional<AccessList> read_access_list(const std::string& native) {
    std::vector<unsigned char> bytes;
    ssize_t size;
    do {
        size = ::lgetxattr(native.c_str(), kAccessListAttribute, nullptr, 0);
        if (size < 0 && (errno == ENODATA || errno == ENOTSUP)) return std::nullopt;
        if (size < 0) return AccessList();
        bytes.resize(static_cast<size_t>(size));
        size = ::lgetxattr(native.c_str(), kAccessListAttribute, bytes.data(), bytes.size());
    } while (size < 0 && errno == ERANGE);  // it grew between the two looks
    AccessList list;
    if (size < 4 || (size - 4) % 8 != 0 || little_endian(bytes.data(), 4) != kAccessListVersion) return list;
    for (size_t at = 4; at < static_cast<size_t>(size); at += 8)
        list.push_back({static_cast<uint16_t>(little_endian(&bytes[at], 2)),
                        static_cast<uint16_t>(little_endian(&bytes[at + 2], 2) & 7), little_endian(&bytes[at + 4], 4)});
    return list;
}

bool write_access_list(int fd, const AccessList& list) {
    std::vector<unsigned char> bytes;
    auto put = [&bytes](uint32_t value, int count) {
        for (int i = 0; i < count; ++i) bytes.push_back(static_cast<unsigned char>(value >> (8 * i)));
    };
    put(kAccessListVersion, 4);
    for (const AccessEntry& entry : list) {
        put(entry.tag, 2);
        put(entry.rights, 2);
        put(entry.id, 4);
    }
    return ::fsetxattr(fd, kAccessListAttribute, bytes.data(), bytes.size(), 0) == 0;
}

mode_t entry_rights(const AccessList& list, uint16_t tag, mode_t otherwise) {
    for (const AccessEntry& entry : list)
        if (entry.tag == tag) return entry.rights;
    return otherwise;
}

mode_t class_mode(mode_t mode, const AccessList& list, bool carried) {
    const mode_t owner = entry_rights(list, kOwnerEntry, (mode >> 6) & 7);
    const mode_t mask = entry_rights(list, kMaskEntry, (mode >> 3) & 7);
    mode_t group = entry_rights(list, kOwningGroupEntry, 0) & mask;
    mode_t others = entry_rights(list, kOthersEntry, mode & 7);
    if (!carried) {
        for (const AccessEntry& entry : list)
            if (entry.tag & kGroupClass) group &= entry.rights;
        others &= group;
    }
    return (mode & 07000) | owner << 6 | group << 3 | others;
}

AccessList narrowed_list(AccessList list, mode_t narrowed, bool ownerKept, bool groupKept, mode_t oldOwner) {
    if (ownerKept && groupKept) return list;
    for (AccessEntry& entry : list) {
        if (entry.tag == kOwnerEntry) entry.rights = (narrowed >> 6) & 7;
        if (entry.tag == kOwningGroupEntry) entry.rights = (narrowed >> 3) & 7;
        if (entry.tag == kOthersEntry) entry.rights = narrowed & 7;
        if (!ownerKept && (entry.tag & (kUserEntry | kGroupEntry))) entry.rights &= oldOwner;
        // The kernel skips a list whose mask is empty and gives the users and groups it names the
        // others' rights. A mask that shares no right with the old owner's therefore stays: every
        // entry it bounds now lies within the old owner's rights, so it still lets them nothing.
        if (!ownerKept && entry.tag == kMaskEntry && (entry.rights & oldOwner) != 0) entry.rights &= oldOwner;
    }
    return list;
}

}  // namespace access_list
