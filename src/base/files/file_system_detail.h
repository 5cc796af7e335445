// What the parts of the file layer share inside src/base/files: paths back from the system, links
// read whole, and the longest name a folder takes.
#pragma once

#include <cstddef>
#include <string>

namespace file_system_detail {

constexpr size_t kMaxNameLength = 255;

std::wstring from_native(const std::string& native);
// The text of the link at `link`, however long; false when it is none or cannot be read.
bool read_link(const std::string& link, std::string& target);

}  // namespace file_system_detail
