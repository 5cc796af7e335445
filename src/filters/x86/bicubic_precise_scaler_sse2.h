// SSE2 member of the precise cubic scaler's scale slot: writes exactly what
// pp_bicubic_precise_scaler_scale_c writes, through the same band driver and tables.
//
// Same contract as the portable member (bicubic_precise_scaler.h). Bound by
// pp_bicubic_bind_for_level at the SSE2 level. Its passes serve the wider members wherever those
// have none of their own.
#pragma once

struct ppbcps_inst;

extern "C" int pp_bicubic_precise_scaler_scale_sse2(void* instance, const unsigned char* src, unsigned char* dst,
                                                    int src_stride, int dst_stride);

void pp_bicubic_precise_vertical_sse2(const ppbcps_inst& band, int row, unsigned char* line);
void pp_bicubic_precise_horizontal_sse2(const ppbcps_inst& band, const unsigned char* padded, unsigned char* out);
