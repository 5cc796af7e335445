// Creating the media files the writers produce.
//
// Contract: any thread; blocks on file-system I/O only. The returned file object is owned by the
// caller; deleting it closes the file.
#pragma once

#include <string>

class ITWFileReadWrite;

namespace halvane_mux {

// Creates `path` for reading and writing, emptying an existing regular file of that name. A
// symbolic link in the last element of the path is never followed, and anything but a regular
// file is left untouched: the result is then null, as it is when the file cannot be made.
ITWFileReadWrite* CreateOutputFile(const std::wstring& path);

}  // namespace halvane_mux
