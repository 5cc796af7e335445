// Creating the media files the writers produce.
//
// Contract: any thread; blocks on file-system I/O only. The returned file object is owned by the
// caller; deleting it closes the file.
#pragma once

#include <string>

class ITWFileReadWrite;

namespace halvane_mux {

// Creates `path` for reading and writing. A symbolic link in the last element of the path is never
// followed, and anything but a regular file is left untouched: the result is then null, as it is
// when the file cannot be made. `exclusive`: any existing item of that name refuses the call, so
// nothing is ever replaced; otherwise an existing regular file is emptied.
ITWFileReadWrite* CreateOutputFile(const std::wstring& path, bool exclusive = false);

}  // namespace halvane_mux
