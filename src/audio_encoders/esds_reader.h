// AACTrans::ReadESDSDescExt: the decoder-specific information (the AudioSpecificConfig) out of an
// MPEG-4 ES descriptor, as the converter hands it out as its magic cookie.
//
// Contract: a plain function over caller-owned bytes; any thread. It reads only inside the
// cookie and answers S_OK whether or not it found the information (a length of 0 when not).
#pragma once

#include "graph/interfaces.h"

namespace AACTrans {

// Walks tag 3 (ES descriptor: skips the ES id and the flag byte), tag 4 (decoder configuration:
// skips its 13 fixed bytes) and expects tag 5. On success *out is a malloc'ed, zero-padded copy
// (length + 8 bytes) the caller frees, and *length its length; else *out is null and *length 0.
// Descriptor lengths take up to four bytes of seven bits each. `skip` non-zero starts 4 bytes in.
HRESULT ReadESDSDescExt(const BYTE* cookie, ULONG cookieSize, BYTE** out, int* length, int skip);

}  // namespace AACTrans
