// What the account databases say about who may reach a private folder: the user's home, and
// whether a group's rights are the user's alone. Internal to the file layer.
//
// Contract
// - Any thread. "The user" is the process's effective user. Home keeps its answer for the process
//   (one short lock of its own); GroupIsUsersOwn reads the user's entry and the group's at each
//   call, and lists the user database at most once a process, the first time a group passes the
//   rest of its rule (callers meanwhile wait for it), keeping the primary group of each listed
//   account: a group's member list never names the accounts whose primary group it is. A
//   directory service that lists nobody leaves the rest of the rule to judge.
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

// Whether only the user and root hold `group`'s rights: it is the user's private group, the
// primary group of the user's entry, bearing the user's name; the members it lists are the user or
// root, and so are the listed accounts whose primary group it is. Any other group may be the
// primary group of accounts no database lists.
bool GroupIsUsersOwn(gid_t group);

}  // namespace user_accounts
