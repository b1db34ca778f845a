// SPDX-License-Identifier: MIT
// The row kernels in OpenCV's universal intrinsics, included by one file per instruction set with
// ROW_KERNELS_NAMESPACE naming the namespace they go into. Only v_ intrinsics and local helpers
// are used here: an inline function shared with other files could be linked in this file's
// instruction set and run on a CPU without it.
#include <opencv2/core/hal/intrin.hpp>

namespace ROW_KERNELS_NAMESPACE {

const char* instruction_set()
{
#if CV_SIMD256
    return "AVX2";
#elif CV_SIMD128 && CV_SSE2
    return "SSE2";
#elif CV_SIMD128 && CV_NEON
    return "NEON";
#else
    return "scalar";
#endif
}

#if CV_SIMD
using namespace cv;
#endif

namespace {

inline int max3(int a, int b, int c) { return a > b ? (a > c ? a : c) : (b > c ? b : c); }
inline int min3(int a, int b, int c) { return a < b ? (a < c ? a : c) : (b < c ? b : c); }
inline uchar min5(uchar a, uchar b, uchar c, uchar d, uchar e)
{
    uchar m = a < b ? a : b;
    m = m < c ? m : c;
    m = m < d ? m : d;
    return m < e ? m : e;
}

// OpenCV's 8-bit hue: with d = max - min, x = g - b (red is the maximum), b - r + 2d (green) or
// r - g + 4d (blue), the hue is (x * round(122880 / d) + 2048) >> 12, plus 180 when negative.
// Above 100 means negative (150..179) or at least 101. 122880 / d is never halfway between two
// integers for d <= 255, so rounding half up is cvRound's rounding here.
inline bool hue_above_100(int b, int g, int r)
{
    const int d = max3(b, g, r) - min3(b, g, r);
    if (d == 0)
        return false;
    const int hi = max3(b, g, r);
    const int x = hi == r ? g - b : hi == g ? b - r + 2 * d : r - g + 4 * d;
    const int scaled = x * ((245760 + d) / (2 * d)) + 2048;
    return scaled < 0 || scaled >= (101 << 12);
}

#if CV_SIMD
// (a + b + 1) >> 1 per lane, which the universal intrinsics lack.
inline v_uint8 average_up(const v_uint8& a, const v_uint8& b)
{
#if CV_SIMD256
    return v_uint8(_mm256_avg_epu8(a.val, b.val));
#elif CV_SSE2
    return v_uint8(_mm_avg_epu8(a.val, b.val));
#elif CV_NEON
    return v_uint8(vrhaddq_u8(a.val, b.val));
#else
#error "no average for this instruction set"
#endif
}

// Where blue is strictly the maximum and g > r, with m = g - r and d = b - r: kept exactly
// where (4d - m) * round(122880 / d) >= 411648. In float the product is exact below 2^24, well
// above the threshold, and 122880 / d is far enough from a half for the rounding to be exact
// (NEON's refined reciprocal included).
// Out of line: it is rarely needed, and would crowd the common path's registers.
__attribute__((noinline)) v_uint8 blue_exact(const v_uint8& d, const v_uint8& m)
{
    v_uint16 d0, d1, m0, m1;
    v_expand(d, d0, d1);
    v_expand(m, m0, m1);
    const v_float32 one = vx_setall_f32(1.f), dividend = vx_setall_f32(122880.f),
                    threshold = vx_setall_f32(411648.f);
    const v_uint16 x0 = v_sub_wrap(v_shl<2>(d0), m0), x1 = v_sub_wrap(v_shl<2>(d1), m1);
    v_int32 kept[4];
    const v_uint16 ds[2] = {d0, d1}, xs[2] = {x0, x1};
    for (int half = 0; half < 2; ++half) {
        v_uint32 dq[2], xq[2];
        v_expand(ds[half], dq[0], dq[1]);
        v_expand(xs[half], xq[0], xq[1]);
        for (int q = 0; q < 2; ++q) {
            const v_float32 fd = v_max(v_cvt_f32(v_reinterpret_as_s32(dq[q])), one);
            const v_float32 scale = v_cvt_f32(v_round(dividend / fd));
            const v_float32 x = v_cvt_f32(v_reinterpret_as_s32(xq[q]));
            kept[2 * half + q] = v_reinterpret_as_s32(x * scale >= threshold);
        }
    }
    return v_reinterpret_as_u8(v_pack(v_pack(kept[0], kept[1]), v_pack(kept[2], kept[3])));
}

CV_ALWAYS_INLINE v_uint8 hue_block(const uchar* bgr)
{
    v_uint8 b, g, r;
    v_load_deinterleave(bgr, b, g, r);
    const v_uint8 zero = vx_setzero_u8();
    // Every kept pixel has b > g (red the maximum with k >= 1, or blue strictly the maximum);
    // blocks without one, common in warm, green or grey scenes, end here.
    const v_uint8 k = b - g;  // saturating: 0 where b <= g
    if (v_check_all(k == zero))
        return zero;
    const v_uint8 hi = v_max(v_max(b, g), r);
    const v_uint8 d = hi - v_min(v_min(b, g), r);
    const v_uint8 red_max = hi == r, green_max = hi == g;

    // Red is the maximum: kept where k = b - g satisfies k * round(122880 / d) > 2048, i.e.
    // k >= 1 + [d > 59] + [d > 119] + [d > 180] + [d > 239] (k >= 5 always passes).
    v_uint8 least_k = vx_setall_u8(1);
    least_k = v_sub_wrap(least_k, d > vx_setall_u8(59));
    least_k = v_sub_wrap(least_k, d > vx_setall_u8(119));
    least_k = v_sub_wrap(least_k, d > vx_setall_u8(180));
    least_k = v_sub_wrap(least_k, d > vx_setall_u8(239));
    const v_uint8 red_kept = red_max & ((least_k - k) == zero);

    // Blue is strictly the maximum: hue 120..150 (kept) where g <= r. Where g > r the largest
    // m kept is within 1 of 0.65d; e, about 83/128 d from averages that round up, lies at most 3
    // above and less than 1 below it (checked for every d), so m <= e - 3 is kept and m > e
    // dropped. The three values in between, rare in practice, take the exact test.
    const v_uint8 blue_max = ~(red_max | green_max);
    const v_uint8 m = g - r;  // saturating: 0 where g <= r
    const v_uint8 half = average_up(d, zero), three_quarters = average_up(half, d);
    const v_uint8 e5_8 = average_up(half, three_quarters), e11_16 = average_up(e5_8, three_quarters);
    const v_uint8 e21_32 = average_up(e5_8, e11_16), e41_64 = average_up(e21_32, e5_8);
    const v_uint8 e = average_up(e21_32, e41_64);  // 83/128 d
    const v_uint8 surely_kept = (v_max(m + vx_setall_u8(3), e) == e) | (m == zero);
    const v_uint8 surely_dropped = v_max(m, e + vx_setall_u8(1)) == m;
    v_uint8 kept = red_kept | (blue_max & surely_kept);
    const v_uint8 undecided = blue_max & ~(surely_kept | surely_dropped);
    if (v_check_any(undecided))
        kept = kept | (undecided & blue_exact(d, m));
    return kept;
}
#endif

}  // namespace

void hue_mask(const uchar* bgr, uchar* mask, int cols)
{
    int x = 0;
#if CV_SIMD
    for (; x + v_uint8::nlanes <= cols; x += v_uint8::nlanes)
        v_store(mask + x, hue_block(bgr + 3 * x));
    vx_cleanup();
#endif
    for (; x < cols; ++x)
        mask[x] = hue_above_100(bgr[3 * x], bgr[3 * x + 1], bgr[3 * x + 2]) ? 255 : 0;
}

void erode_cross(const uchar* above, const uchar* row, const uchar* below, uchar* out, int cols)
{
    int x = 0;
#if CV_SIMD && CV_NEON
    // Moving pointers: ARMv7 loads post-increment but take no index register.
    for (; x + v_uint8::nlanes <= cols; x += v_uint8::nlanes) {
        const v_uint8 vertical = v_min(vx_load(above), vx_load(below));
        const v_uint8 horizontal = v_min(v_min(vx_load(row - 1), vx_load(row)), vx_load(row + 1));
        v_store(out, v_min(vertical, horizontal));
        above += v_uint8::nlanes, row += v_uint8::nlanes, below += v_uint8::nlanes;
        out += v_uint8::nlanes;
    }
    above -= x, row -= x, below -= x, out -= x;
#elif CV_SIMD
    for (; x + v_uint8::nlanes <= cols; x += v_uint8::nlanes) {
        const v_uint8 vertical = v_min(vx_load(above + x), vx_load(below + x));
        const v_uint8 horizontal =
            v_min(v_min(vx_load(row + x - 1), vx_load(row + x)), vx_load(row + x + 1));
        v_store(out + x, v_min(vertical, horizontal));
    }
#endif
#if CV_SIMD
    vx_cleanup();
#endif
    for (; x < cols; ++x)
        out[x] = min5(above[x], below[x], row[x - 1], row[x], row[x + 1]);
}

}  // namespace ROW_KERNELS_NAMESPACE
