// A file-size limit for one scope of a test process, as a full disk would refuse writes: a write
// past it fails with EFBIG. The process first takes the programs' own signal dispositions (the
// call every program's main makes), so the write fails here as it does in the programs.
#pragma once

#include <sys/resource.h>

#include "base/system/write_signals.h"

namespace test_support {

class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes) {
        kaze::OS::IgnoreWriteSignals();
        ::getrlimit(RLIMIT_FSIZE, &m_saved);
        rlimit limited = m_saved;
        limited.rlim_cur = bytes;
        m_set = ::setrlimit(RLIMIT_FSIZE, &limited) == 0;
    }
    ~FileSizeLimit() { ::setrlimit(RLIMIT_FSIZE, &m_saved); }
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

    bool Set() const { return m_set; }

private:
    rlimit m_saved{};
    bool m_set = false;
};

}  // namespace test_support
