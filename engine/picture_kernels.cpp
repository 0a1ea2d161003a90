// The trail video's colour conversion, written once over the vector operations of
// kernel_vectors.hpp and built once per processor level, as the compositor's kernels are.

#include "picture_kernels.hpp"
#include "kernel_vectors.hpp"

namespace VORNEL_KERNELS {

namespace {

constexpr int channels = 3;
// BT.601's weights scaled to video range (219 levels of luma, 224 of chroma), in 15-bit
// fixed point; each chroma's weights sum to zero, so that a gray pixel has none.
constexpr int weight_shift = 15;
constexpr int luma_b = 3208, luma_g = 16520, luma_r = 8414;
constexpr int u_b = 14392, u_g = -9535, u_r = -4857;
constexpr int v_b = -2341, v_g = -12051, v_r = 14392;
static_assert(u_b + u_g + u_r == 0 && v_b + v_g + v_r == 0);
constexpr int luma_black = 16;
constexpr int luma_round = 1 << (weight_shift - 1);
// Chroma weighs a block's sum of four pixels: two bits more, and its zero at 128.
constexpr int chroma_shift = weight_shift + 2;
constexpr int chroma_offset = (128 << chroma_shift) + (1 << (chroma_shift - 1));

inline uchar luma(int b, int g, int r)
{
    return uchar(((luma_b * b + luma_g * g + luma_r * r + luma_round) >> weight_shift) + luma_black);
}

// From a block's sums of four.
inline uchar chroma(int b, int g, int r, int weight_b, int weight_g, int weight_r)
{
    return uchar((weight_b * b + weight_g * g + weight_r * r + chroma_offset) >> chroma_shift);
}

#if VORNEL_KERNEL_VECTORS

// Two weights for the pairs of 16-bit lanes that madd_i16 multiplies: `first` for the
// even lane, `second` for the odd one.
inline Vec weight_pair(int first, int second)
{
    return all_i32(int(unsigned(second) << 16 | (unsigned(first) & 0xffff)));
}

// The channels of u16_lanes pixels of BGR, each in 16-bit lanes, in order.
inline void channels_of(const uchar* bgr, Vec& b, Vec& g, Vec& r)
{
    deinterleave3_u16(widen_u8(bgr), widen_u8(bgr + u16_lanes), widen_u8(bgr + 2 * u16_lanes), b, g, r);
}

// u16_lanes values weighed, shifted down and stored as bytes: blue and green by one pair
// of weights, red and ones by another (the rounding's share in its second weight), plus `offset`.
template <int shift>
inline void weigh_and_store(uchar* out, Vec b, Vec g, Vec r, Vec bg, Vec r_and_round, Vec offset)
{
    const Vec ones = all_u16(1);
    const Vec low = add_i32(add_i32(madd_i16(zip_low_u16(b, g), bg), madd_i16(zip_low_u16(r, ones), r_and_round)), offset);
    const Vec high = add_i32(add_i32(madd_i16(zip_high_u16(b, g), bg), madd_i16(zip_high_u16(r, ones), r_and_round)), offset);
    narrow_store_u16(out, pack_i32(shr_i32<shift>(low), shr_i32<shift>(high)));
}

#endif

}  // namespace

void bgr_to_yuv420_rows(const uchar* top, const uchar* bottom, int cols, uchar* luma_top, uchar* luma_bottom,
                        uchar* u, uchar* v)
{
    int x = 0;
#if VORNEL_KERNEL_VECTORS
    constexpr int half = u16_lanes;  // pixels a half step; a step gives `half` chroma values
    const Vec luma_bg = weight_pair(luma_b, luma_g), luma_r_round = weight_pair(luma_r, luma_round);
    const Vec luma_offset = all_i32(luma_black << weight_shift);
    const Vec u_bg = weight_pair(u_b, u_g), u_r0 = weight_pair(u_r, 0);
    const Vec v_bg = weight_pair(v_b, v_g), v_r0 = weight_pair(v_r, 0);
    const Vec offset = all_i32(chroma_offset), ones = all_u16(1);
    for (; x <= cols - 2 * half; x += 2 * half) {
        Vec fours[channels][2];  // each block's sum of four, by channel, for either half
        for (int h = 0; h < 2; ++h) {
            const int at = x + h * half;
            Vec tb, tg, tr, bb, bg, br;
            channels_of(top + channels * at, tb, tg, tr);
            channels_of(bottom + channels * at, bb, bg, br);
            weigh_and_store<weight_shift>(luma_top + at, tb, tg, tr, luma_bg, luma_r_round, luma_offset);
            weigh_and_store<weight_shift>(luma_bottom + at, bb, bg, br, luma_bg, luma_r_round, luma_offset);
            // The two rows' sums, then those of neighbours across, in 32-bit lanes.
            fours[0][h] = madd_i16(add_u16(tb, bb), ones);
            fours[1][h] = madd_i16(add_u16(tg, bg), ones);
            fours[2][h] = madd_i16(add_u16(tr, br), ones);
        }
        const Vec b = pack_i32_in_order(fours[0][0], fours[0][1]);
        const Vec g = pack_i32_in_order(fours[1][0], fours[1][1]);
        const Vec r = pack_i32_in_order(fours[2][0], fours[2][1]);
        weigh_and_store<chroma_shift>(u + x / 2, b, g, r, u_bg, u_r0, offset);
        weigh_and_store<chroma_shift>(v + x / 2, b, g, r, v_bg, v_r0, offset);
    }
#endif
    for (; x < cols; x += 2) {
        const uchar* p = top + channels * x;
        const uchar* q = bottom + channels * x;
        luma_top[x] = luma(p[0], p[1], p[2]);
        luma_top[x + 1] = luma(p[3], p[4], p[5]);
        luma_bottom[x] = luma(q[0], q[1], q[2]);
        luma_bottom[x + 1] = luma(q[3], q[4], q[5]);
        const int b = p[0] + p[3] + q[0] + q[3], g = p[1] + p[4] + q[1] + q[4], r = p[2] + p[5] + q[2] + q[5];
        u[x / 2] = chroma(b, g, r, u_b, u_g, u_r);
        v[x / 2] = chroma(b, g, r, v_b, v_g, v_r);
    }
}

}  // namespace VORNEL_KERNELS
