// SSE4.1-level member of the precise cubic scaler's scale slot (SSSE3 byte multiply-adds): writes
// exactly what pp_bicubic_precise_scaler_scale_c writes, through the same band driver and tables.
//
// Same contract as the portable member (bicubic_precise_scaler.h). Bound by
// pp_bicubic_bind_for_level at the SSE4.1 level; only on processors that have it.
#pragma once

extern "C" int pp_bicubic_precise_scaler_scale_sse41(void* instance, const unsigned char* src, unsigned char* dst,
                                                     int src_stride, int dst_stride);
