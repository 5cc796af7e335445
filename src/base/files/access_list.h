// Access lists as the kernel keeps them on a file, and how a save narrows one for a renewed file
// that could not keep the old owner or group. Internal to the file layer.
//
// Contract: pure functions but for the two that read and write a file's list; any thread.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace access_list {

// A file's access list as the kernel keeps it in this attribute: a little-endian version, then
// one entry (tag, rights, id) for the owner, each user named, the owning group, each group named,
// the mask and the others, in that order.
inline constexpr char kAccessListAttribute[] = "system.posix_acl_access";
constexpr uint32_t kAccessListVersion = 2;
enum : uint16_t {
    kOwnerEntry = 0x01,
    kUserEntry = 0x02,
    kOwningGroupEntry = 0x04,
    kGroupEntry = 0x08,
    kMaskEntry = 0x10,
    kOthersEntry = 0x20,
};
constexpr uint16_t kGroupClass = kUserEntry | kOwningGroupEntry | kGroupEntry | kMaskEntry;

struct AccessEntry {
    uint16_t tag;
    uint16_t rights;
    uint32_t id;
};
using AccessList = std::vector<AccessEntry>;

// The access list of the file at `native`: none where its mode says all, empty where it has one
// that cannot be read.
std::optional<AccessList> read_access_list(const std::string& native);
bool write_access_list(int fd, const AccessList& list);
// The rights of the list's entry of `tag`, or `otherwise` where it has none.
mode_t entry_rights(const AccessList& list, uint16_t tag, mode_t otherwise);
// The old file's rights by the classes of a mode, as narrowed_mode takes them, from its mode and
// its access list (empty where it cannot be read). With a list the mode's group bits are its mask,
// so the owning group's own rights (as the mask lets them) stand there instead. Where the list is
// not carried over, each user and group it names falls among the owning group or the others, so
// both get no more than the narrowest entry of the group class; a list that cannot be read gives
// them nothing.
mode_t class_mode(mode_t mode, const AccessList& list, bool carried);
// The old access list for the renewed file: as it was where owner and group were kept. Else the
// owner, the owning group and the others get what narrowed_mode gives them (`narrowed`), and where
// the owner was not kept, no entry of the group class more than the old owner had (`oldOwner`), as
// the old owner may be among them now. The mask never narrows to nothing, as the kernel would then
// pass the list over.
AccessList narrowed_list(AccessList list, mode_t narrowed, bool ownerKept, bool groupKept, mode_t oldOwner);

}  // namespace access_list
