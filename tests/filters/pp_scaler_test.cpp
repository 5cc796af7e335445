// The plane scalers: the handle's results, the precise scaler's taps, positions and rounding, bands
// that agree with one band and keep enough rows each, and the 4-tap scaler's periods, weights and edge rules.
#include "filters/pp_scaler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "base/system/system.h"
#include "base/threads/thread_pool.h"
#include "filters/bicubic_precise_scaler.h"
#include "filters/bicubic_scaler.h"

namespace {

using Plane = std::vector<unsigned char>;

Plane random_plane(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Plane p(n);
    for (auto& v : p) v = static_cast<unsigned char>(rng());
    return p;
}

// Scales a w x h plane (stride w) to ow x oh (stride ow) through a new handle.
Plane scale(int type, const Plane& src, int w, int h, int ow, int oh, kaze::OS::ThreadPool* pool = nullptr) {
    brix_ppscaler* s = nullptr;
    EXPECT_EQ(brix_ppscaler_init(&s, type, w, h, ow, oh, 1), BRIX_PPS_OK);
    EXPECT_EQ(brix_ppscaler_set_threadpool(s, pool), BRIX_PPS_OK);
    Plane out(std::size_t(ow) * oh, 0xEE);
    EXPECT_EQ(brix_ppscaler_resize(s, src.data(), out.data(), w, ow), BRIX_PPS_OK);
    EXPECT_EQ(brix_ppscaler_destroy(&s), BRIX_PPS_OK);
    return out;
}

TEST(PlaneScaler, HandleResults) {
    brix_ppscaler* const untouched = reinterpret_cast<brix_ppscaler*>(std::uintptr_t(0x40));
    const int sizes[][4] = {{0, 8, 8, 8}, {8, 0, 8, 8}, {8, 8, 0, 8}, {8, 8, 8, 0}, {-4, 8, 8, 8}};
    for (const auto& z : sizes) {
        brix_ppscaler* h = untouched;
        EXPECT_EQ(brix_ppscaler_init(&h, 2, z[0], z[1], z[2], z[3], 1), BRIX_PPS_BAD_SIZE);
        EXPECT_EQ(h, untouched);
    }
    brix_ppscaler* h = untouched;
    EXPECT_EQ(brix_ppscaler_init(&h, 3, 8, 8, 4, 4, 1), BRIX_PPS_BAD_TYPE);
    EXPECT_EQ(h, nullptr);

    // Null, unaligned and foreign pointers are not live handles.
    alignas(32) unsigned char foreign[64] = {};
    Plane plane(64);
    for (brix_ppscaler* bad : {static_cast<brix_ppscaler*>(nullptr), reinterpret_cast<brix_ppscaler*>(foreign),
                               reinterpret_cast<brix_ppscaler*>(foreign + 2)}) {
        EXPECT_EQ(brix_ppscaler_resize(bad, plane.data(), plane.data(), 8, 8), BRIX_PPS_BAD_HANDLE);
        brix_ppscaler* copy = bad;
        EXPECT_EQ(brix_ppscaler_destroy(&copy), BRIX_PPS_BAD_HANDLE);
        EXPECT_EQ(brix_ppscaler_set_threadpool(bad, nullptr), BRIX_PPS_OK);
    }
    EXPECT_EQ(brix_ppscaler_destroy(nullptr), BRIX_PPS_BAD_HANDLE);

    for (int type : {1, 2}) {
        ASSERT_EQ(brix_ppscaler_init(&h, type, 8, 8, 4, 4, 1), BRIX_PPS_OK);
        EXPECT_EQ(h->tag, BRIX_PPS_TAG);
        EXPECT_EQ(h->type, type);
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(h) % 32, 0u);
        EXPECT_EQ(brix_ppscaler_destroy(&h), BRIX_PPS_OK);
        EXPECT_EQ(h, nullptr);
        EXPECT_EQ(brix_ppscaler_destroy(&h), BRIX_PPS_BAD_HANDLE);
    }
}

TEST(PreciseScaler, TapsWidenOnlyWhenReducing) {
    struct Case {
        int in, out, taps;
    };
    for (const Case& c : {Case{640, 320, 8}, Case{320, 640, 4}, Case{640, 640, 4}, Case{480, 320, 6},
                          Case{1920, 320, 24}, Case{641, 640, 6}}) {
        SCOPED_TRACE(std::to_string(c.in) + " -> " + std::to_string(c.out));
        EXPECT_EQ(pp_bicubic_precise_taps(c.in, c.out), c.taps);
        // The same rule holds in each direction of a real scaler.
        brix_ppscaler* h = nullptr;
        ASSERT_EQ(brix_ppscaler_init(&h, 2, c.in, 16, 16, c.out, 1), BRIX_PPS_OK);
        const auto* band = static_cast<const ppbcps_inst*>(h->instance);
        EXPECT_EQ(band->taps_h, c.in > 16 ? pp_bicubic_precise_taps(c.in, 16) : 4);
        EXPECT_EQ(band->taps_v, pp_bicubic_precise_taps(16, c.out));
        brix_ppscaler_destroy(&h);
    }
}

// A plane scaled to its own size comes back unchanged (every phase 0, weight exactly one).
TEST(PreciseScaler, SameSizeIsExact) {
    const Plane src = random_plane(64 * 48, 1);
    EXPECT_EQ(scale(2, src, 64, 48, 64, 48), src);
}

// The measurement behind the rounding: flat planes, scaled down and back up at the ratios the
// sessions use, come back flat at their own level (grey chroma stays 128).
TEST(PreciseScaler, FlatPlanesStayFlat) {
    struct Ratio {
        int w, h, ow, oh;
    };
    for (const Ratio& r : {Ratio{640, 480, 320, 240}, Ratio{1920, 1080, 1280, 720}, Ratio{320, 240, 176, 144}}) {
        for (int level : {0, 1, 16, 127, 128, 235, 255}) {
            SCOPED_TRACE(std::to_string(r.w) + "x" + std::to_string(r.h) + " level " + std::to_string(level));
            const Plane flat(std::size_t(r.w) * r.h, static_cast<unsigned char>(level));
            const Plane down = scale(2, flat, r.w, r.h, r.ow, r.oh);
            EXPECT_EQ(down, Plane(down.size(), static_cast<unsigned char>(level)));
            const Plane back = scale(2, down, r.ow, r.oh, r.w, r.h);
            EXPECT_EQ(back, flat);
        }
    }
}

// Output positions and phases: doubling keeps every source sample at even coordinates and puts the
// midpoint of a straight ramp between them; halving samples a ramp at every second point.
TEST(PreciseScaler, RampsKeepTheirShape) {
    const int w = 64, h = 8;
    Plane ramp(std::size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ramp[std::size_t(y * w + x)] = static_cast<unsigned char>(3 * x + y);
    const Plane up = scale(2, ramp, w, h, 2 * w, 2 * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(up[std::size_t(2 * y * 2 * w + 2 * x)], ramp[std::size_t(y * w + x)]);
    for (int x = 2; x < w - 2; ++x) EXPECT_NEAR(up[std::size_t(2 * x + 1)], 3 * x + 1.5, 0.5) << x;

    const Plane down = scale(2, ramp, w, h, w / 2, h / 2);
    for (int x = 2; x < w / 2 - 2; ++x) EXPECT_EQ(down[std::size_t(x)], 3 * 2 * x) << x;
}

// Band boundaries leave no trace: any number of bands, with or without a pool, at sizes whose rows
// do not divide evenly, gives one band's bytes.
TEST(PreciseScaler, BandsAgreeWithOneBand) {
    kaze::OS::ThreadPool pool(4);
    struct Case {
        int w, h, ow, oh, step;
    };
    for (const Case& c : {Case{1000, 563, 333, 187, 1}, Case{150, 97, 401, 251, 1}, Case{90, 70, 61, 43, 2}}) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " -> " + std::to_string(c.ow) + "x" +
                     std::to_string(c.oh));
        const std::size_t rowIn = std::size_t(c.w) * c.step, rowOut = std::size_t(c.ow) * c.step;
        const Plane src = random_plane(rowIn * c.h, 7);
        Plane reference;
        for (int bands : {1, 3, 7, 16}) {
            for (kaze::OS::ThreadPool* p : {static_cast<kaze::OS::ThreadPool*>(nullptr), &pool}) {
                void* inst = pp_bicubic_precise_scaler_init_bands(c.w, c.h, c.ow, c.oh, c.step, bands);
                ASSERT_NE(inst, nullptr);
                pp_bicubic_precise_scaler_set_threadpool(inst, p);
                Plane out(rowOut * c.oh, 0xEE);
                pp_bicubic_precise_scaler_scale_c(inst, src.data(), out.data(), int(rowIn), int(rowOut));
                pp_bicubic_precise_scaler_destroy_c(inst);
                if (reference.empty())
                    reference = out;
                else
                    EXPECT_EQ(out, reference) << bands << " bands" << (p ? " on the pool" : "");
            }
        }
    }
}

// Bands are cut per processor only while each keeps at least 64 output rows: a small plane is one
// band, a tall one still one band per processor (at most 16). An exact 2:1 or 4:1 reduction both
// ways is one band at any height: its fixed weights cost less than a worker's wake-up.
TEST(PreciseScaler, BandsKeepEnoughRows) {
    const int processors = std::clamp(PlatformSystem::GetSystemNoOfProcessor(), 1, 16);
    struct Case {
        int in_w, out_h, bands;
    };
    for (const Case& c : {Case{642, 90, 1}, Case{642, 180, std::min(processors, 2)}, Case{642, 2160, processors},
                          Case{640, 2160, 1}, Case{1280, 2160, 1}}) {
        void* inst = pp_bicubic_precise_scaler_init_c(c.in_w, 2 * c.out_h, 320, c.out_h, 1);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(static_cast<ppbcps_inst*>(inst)->bands, c.bands) << c.in_w << " columns, " << c.out_h << " rows";
        pp_bicubic_precise_scaler_destroy_c(inst);
    }
}

// The fixed weights are taken exactly where a direction is reduced 2:1 or 4:1, whose tables then
// hold one phase: any other ratio, an enlargement or a same size keeps the tables' own weights.
TEST(PreciseScaler, FixedWeightsOnlyForExactReductions) {
    struct Case {
        int in, out, fixed;
    };
    for (const Case& c : {Case{1280, 640, 2}, Case{1280, 320, 4}, Case{2, 1, 2}, Case{4, 1, 4}, Case{1281, 640, 0},
                          Case{1279, 640, 0}, Case{1280, 160, 0}, Case{960, 320, 0}, Case{640, 1280, 0},
                          Case{640, 640, 0}}) {
        void* inst = pp_bicubic_precise_scaler_init_bands(c.in, 8, c.out, 8, 1, 1);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(static_cast<ppbcps_inst*>(inst)->fixed_h, c.fixed) << c.in << " -> " << c.out;
        EXPECT_EQ(static_cast<ppbcps_inst*>(inst)->fixed_v, 0);
        pp_bicubic_precise_scaler_destroy_c(inst);
        inst = pp_bicubic_precise_scaler_init_bands(8, c.in, 8, c.out, 1, 1);
        ASSERT_NE(inst, nullptr);
        EXPECT_EQ(static_cast<ppbcps_inst*>(inst)->fixed_v, c.fixed) << c.in << " -> " << c.out;
        pp_bicubic_precise_scaler_destroy_c(inst);
    }
}

// The fixed sums are the tables' own: on every phase-0 input of a 2:1 and a 4:1 table that the
// extremes give (each tap 0 or 255), the closed form equals the weighted sum.
TEST(PreciseScaler, FixedSumsAreTheTablesSums) {
    for (int ratio : {2, 4}) {
        void* inst = pp_bicubic_precise_scaler_init_bands(16 * ratio, 8, 16, 8, 1, 1);
        ASSERT_NE(inst, nullptr);
        const auto& s = *static_cast<const ppbcps_inst*>(inst);
        const int* offsets = ratio == 2 ? kPreciseFixed2Offsets : kPreciseFixed4Offsets;
        const int count = ratio == 2 ? 5 : 13;
        for (int bits = 0; bits < (1 << count); ++bits) {
            int samples[13];
            std::int32_t sum = 1 << 14;
            for (int k = 0; k < count; ++k) {
                samples[k] = (bits >> k) & 1 ? 255 : 0;
                sum += s.table_h[s.taps_h / 2 - 1 + offsets[k]] * samples[k];
            }
            const int expected = std::clamp(sum >> 15, 0, 255);
            ASSERT_EQ(ratio == 2 ? pp_bicubic_precise_fixed2(samples) : pp_bicubic_precise_fixed4(samples), expected)
                << ratio << ":1, taps " << bits;
        }
        pp_bicubic_precise_scaler_destroy_c(inst);
    }
}

// Interleaved components are filtered apart: two planes scaled side by side in one row give what
// each gives alone.
TEST(PreciseScaler, PixelStepKeepsComponentsApart) {
    const int w = 37, h = 23, ow = 20, oh = 31;
    const Plane a = random_plane(std::size_t(w) * h, 3), b = random_plane(std::size_t(w) * h, 4);
    Plane both(a.size() * 2);
    for (std::size_t i = 0; i < a.size(); ++i) {
        both[2 * i] = a[i];
        both[2 * i + 1] = b[i];
    }
    brix_ppscaler* s = nullptr;
    ASSERT_EQ(brix_ppscaler_init(&s, 2, w, h, ow, oh, 2), BRIX_PPS_OK);
    Plane out(std::size_t(ow) * oh * 2);
    ASSERT_EQ(brix_ppscaler_resize(s, both.data(), out.data(), 2 * w, 2 * ow), BRIX_PPS_OK);
    brix_ppscaler_destroy(&s);
    const Plane sa = scale(2, a, w, h, ow, oh), sb = scale(2, b, w, h, ow, oh);
    for (std::size_t i = 0; i < sa.size(); ++i) {
        ASSERT_EQ(out[2 * i], sa[i]) << i;
        ASSERT_EQ(out[2 * i + 1], sb[i]) << i;
    }
}

// The 4-tap weights are the cubic kernel with parameter -0.6 in 1/4096 at distances 1 + X, X,
// 1 - X and 2 - X.
TEST(CubicScaler, WeightsFollowTheKernel) {
    const auto kernel = [](double x) {
        const double a = -0.6, u = std::fabs(x);
        if (u < 1) return (a + 2) * u * u * u - (a + 3) * u * u + 1;
        if (u < 2) return a * u * u * u - 5 * a * u * u + 8 * a * u - 4 * a;
        return 0.0;
    };
    std::int16_t w[4];
    pp_bicubic_weights(0, w);
    EXPECT_EQ(w[0], 0);
    EXPECT_EQ(w[1], 4096);
    EXPECT_EQ(w[2], 0);
    EXPECT_EQ(w[3], 0);
    for (std::uint32_t x = 1; x < 65536; x += 4099) {
        const double X = x / 65536.0;
        pp_bicubic_weights(x, w);
        EXPECT_NEAR(w[0], 4096 * kernel(1 + X), 6) << x;
        EXPECT_NEAR(w[1], 4096 * kernel(X), 6) << x;
        EXPECT_NEAR(w[2], 4096 * kernel(1 - X), 6) << x;
        EXPECT_NEAR(w[3], 4096 * kernel(2 - X), 6) << x;
    }
}

TEST(CubicScaler, PeriodsOfTheReducedRatio) {
    struct Case {
        int in, out, period, step;
    };
    for (const Case& c : {Case{4, 8, 2, 1}, Case{3, 2, 2, 3}, Case{640, 480, 3, 4}, Case{7, 7, 1, 1}}) {
        brix_ppscaler* h = nullptr;
        ASSERT_EQ(brix_ppscaler_init(&h, 1, c.in, c.in, c.out, c.out, 1), BRIX_PPS_OK);
        const auto* inst = static_cast<const ppbcs_inst*>(h->instance);
        EXPECT_EQ(inst->period_h, c.period);
        EXPECT_EQ(inst->step_h, c.step);
        EXPECT_EQ(inst->period_v, c.period);
        EXPECT_EQ(inst->step_v, c.step);
        brix_ppscaler_destroy(&h);
    }
    // 4 -> 8: phases 0 and one half.
    brix_ppscaler* h = nullptr;
    ASSERT_EQ(brix_ppscaler_init(&h, 1, 4, 4, 8, 8, 1), BRIX_PPS_OK);
    const auto* inst = static_cast<const ppbcs_inst*>(h->instance);
    std::int16_t half[4];
    pp_bicubic_weights(32768, half);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(inst->weights_h[k], k == 1 ? 4096 : 0);
        EXPECT_EQ(inst->weights_h[4 + k], half[k]);
    }
    brix_ppscaler_destroy(&h);
}

// The first column and the last two source columns are taken as they are; so are row 0, rows of
// phase 0 and the last two source rows.
TEST(CubicScaler, EdgesAreNearestSamples) {
    const int w = 8, h = 8, ow = 16, oh = 16;
    const Plane src = random_plane(std::size_t(w) * h, 5);
    const Plane out = scale(1, src, w, h, ow, oh);
    std::int16_t half[4];
    pp_bicubic_weights(32768, half);
    const auto at = [&](int x, int y) { return int(src[std::size_t(y * w + x)]); };
    for (int i = 0; i < oh; ++i) {
        const int y = i / 2;
        if (i % 2 != 0 && y != 0 && y < h - 2) continue;  // a vertically filtered row
        for (int j = 0; j < ow; ++j) {
            const int x = j / 2;
            int expected = at(x, y);
            if (x != 0 && x + 2 < w && j % 2 != 0)
                expected = std::clamp(
                    (half[0] * at(x - 1, y) + half[1] * at(x, y) + half[2] * at(x + 1, y) + half[3] * at(x + 2, y)) >> 12,
                    0, 255);
            EXPECT_EQ(out[std::size_t(i * ow + j)], expected) << i << "," << j;
        }
    }
}

}  // namespace
