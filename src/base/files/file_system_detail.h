// What the parts of the file layer share inside src/base/files: paths back from the system, links
// read whole, the longest name a folder takes, and the private way to a folder.
#pragma once

#include <cstddef>
#include <string>

#include "base/files/file_system.h"

namespace file_system_detail {

constexpr size_t kMaxNameLength = 255;

std::wstring from_native(const std::string& native);
// The text of the link at `link`, however long; false when it is none or cannot be read.
bool read_link(const std::string& link, std::string& target);
// The process's working folder, however long; false when it cannot be told.
bool current_folder(std::string& folder);
// The way to the absolute folder `native` judged as DirEnsurePrivate judges it; the missing levels
// that start at byte `makeFrom` or later are made when `create`. kNone where the way passed.
tDirRefusal judge_private_way(const std::string& native, size_t makeFrom, bool create);

}  // namespace file_system_detail
