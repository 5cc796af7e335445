// Starting another Corvane (the scheduled restart, Relaunchor) so that the authentication strings
// never appear on its command line, which every user can read in /proc/<pid>/cmdline: they travel
// in the child's environment instead, readable by its owner only, where the parser takes them.
//
// Contract: pure functions; any thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace CorvaneChild {

inline constexpr const char* kPrimaryAuthVariable = "HALVANE_PRIMARY_AUTH";
inline constexpr const char* kBackupAuthVariable = "HALVANE_BACKUP_AUTH";

// Removes "/ap" and "/ab" (any case) with the values the parser would give them from `args`
// (argv[0] first) and hands those values back; values of other options are passed over as such.
void TakeAuthentication(std::vector<std::string>& args, std::optional<std::string>& primary,
                        std::optional<std::string>& backup);

// The environment entries that carry the strings to the child.
std::vector<std::string> AuthenticationEnvironment(const std::optional<std::string>& primary,
                                                   const std::optional<std::string>& backup);

}  // namespace CorvaneChild
