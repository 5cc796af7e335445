// SSE2 member of the 4-tap cubic scaler's scale slot: writes exactly what pp_bicubic_scaler_scale_c
// writes, from the same instance and tables.
//
// Same contract as the portable member (bicubic_scaler.h). Bound by pp_bicubic_bind_for_level at
// the SSE2 level.
#pragma once

extern "C" int pp_bicubic_scaler_scale_sse2(void* instance, const unsigned char* src, unsigned char* dst,
                                            int src_stride, int dst_stride);
