// What the account databases say about who may reach a private folder: the user's home, and
// whether a group's rights are the user's alone. Internal to the file layer.
//
// Contract
// - Any thread. "The user" is the process's effective user. HomeOf keeps its answer for the
//   process (one short lock of its own); GroupIsUsersOwn reads the group entry and the whole user
//   database at each call, under a lock of its own, so it is for the few folders whose group may
//   write.
#pragma once

#include <sys/types.h>

#include <string>

namespace user_accounts {

// Whether `owner` is the user or root, the two who may lay the way to the user's files.
bool IsUserOrRoot(uid_t owner);

// The home the user database gives `user` as it stands there; empty where it names no absolute one.
std::string DatabaseHome(uid_t user);

// The user's home (DatabaseHome), every link in it resolved; empty where it does not exist.
std::string Home();

// Whether only the user and root hold `group`'s rights: its entry lists no other member, and it is
// no other user's primary group, as a user private group is.
bool GroupIsUsersOwn(gid_t group);

}  // namespace user_accounts
