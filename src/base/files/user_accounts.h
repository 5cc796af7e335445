// What the account databases say about who may reach a private folder: the user's home, and
// whether a group's rights are the user's alone. Internal to the file layer.
//
// Contract
// - Any thread. HomeOf keeps its answer for the process (one short lock of its own) until asked for
//   another user; GroupIsUsersOwn reads the group entry and the whole user database at each call,
//   under a lock of its own, so it is for the few folders whose group may write.
#pragma once

#include <sys/types.h>

#include <string>

namespace user_accounts {

// The home the user database gives `user`, every link in it resolved; empty where it names none
// or it does not exist.
std::string HomeOf(uid_t user);

// Whether only `user` and root hold `group`'s rights: its entry lists no other member, and it is no
// other user's primary group, as a user private group is.
bool GroupIsUsersOwn(gid_t group, uid_t user);

}  // namespace user_accounts
