// The compositor's row kernels, written once over the vector operations of
// kernel_vectors.hpp. This file is built once per processor level; VORNEL_KERNELS names
// the namespace of each build (kernels_baseline, kernels_avx2).

#include "compositor_kernels.hpp"
#include "kernel_vectors.hpp"
#include "keep_rule.hpp"

#include <cstdint>

namespace VORNEL_KERNELS {

namespace {

constexpr int sum_shift = 4;  // floor(sum / 16) is the sum shifted right by four bits
static_assert(1 << sum_shift == history_length);
constexpr uchar motion_level = uchar(motion_threshold);
constexpr uchar set_mask = uchar(mask_value);
constexpr int channels = 3;
constexpr int green = activity_channel;
// The library's 8-bit gray: blue, green and red weighed in 15-bit fixed point, rounded.
constexpr int gray_shift = 15;
constexpr ushort gray_b = 3735, gray_g = 19235, gray_r = 9798;
static_assert(gray_b + gray_g + gray_r == 1 << gray_shift);

#if VORNEL_KERNEL_VECTORS

// Bytes of three consecutive vectors of pixels' channels, by what `pick` says of each
// byte's place in the three: at[part][i] is byte part * vector_bytes + i.
struct ByteTable {
    alignas(32) uchar at[channels][vector_bytes];
};
template <class Pick>
constexpr ByteTable byte_table(Pick pick)
{
    ByteTable table{};
    for (int part = 0; part < channels; ++part)
        for (int i = 0; i < vector_bytes; ++i)
            table.at[part][i] = pick(part, i);
    return table;
}

// All ones where the byte is a pixel's green, which one sum of bytes can then take.
constexpr ByteTable green_bytes = byte_table([](int part, int i) {
    return uchar((part * vector_bytes + i) % channels == green ? 0xff : 0);
});

#if defined(__AVX2__)
// Each byte of `m` three times over, in three vectors, as a mask of pixels becomes a
// mask of their channels. A byte shuffle reaches only its own 128-bit half, so each
// half of each output is picked from a vector that holds the pixels it needs there.
constexpr ByteTable triple_picks = byte_table([](int part, int i) {
    const int pixel = (part * vector_bytes + i) / channels;
    const bool from_high = part == 2 || (part == 1 && i >= 16);
    return uchar(pixel - (from_high ? 16 : 0));
});
inline void triple(Vec m, Vec* out)
{
    const Vec low_twice = _mm256_permute2x128_si256(m, m, 0x00), high_twice = _mm256_permute2x128_si256(m, m, 0x11);
    out[0] = _mm256_shuffle_epi8(low_twice, load(triple_picks.at[0]));
    out[1] = _mm256_shuffle_epi8(m, load(triple_picks.at[1]));
    out[2] = _mm256_shuffle_epi8(high_twice, load(triple_picks.at[2]));
}

#else
// Each byte of `m` three times over, in three vectors, by unpacking alone (SSE2 has no
// byte shuffle): the interleaving of three copies of `m`.
inline void triple(Vec m, Vec* out)
{
    const Vec z = _mm_setzero_si128();
    const Vec ab0 = _mm_unpacklo_epi8(m, m), ab1 = _mm_unpackhi_epi8(m, m);
    const Vec c0 = _mm_unpacklo_epi8(m, z), c1 = _mm_unpackhi_epi8(m, z);
    // Pixels in 32-bit lanes, their fourth byte empty...
    const Vec p00 = _mm_unpacklo_epi16(ab0, c0), p01 = _mm_unpackhi_epi16(ab0, c0);
    const Vec p02 = _mm_unpacklo_epi16(ab1, c1), p03 = _mm_unpackhi_epi16(ab1, c1);
    const Vec p10 = _mm_unpacklo_epi32(p00, p01), p11 = _mm_unpackhi_epi32(p00, p01);
    const Vec p12 = _mm_unpacklo_epi32(p02, p03), p13 = _mm_unpackhi_epi32(p02, p03);
    Vec p20 = _mm_unpacklo_epi64(p10, p11);
    const Vec p21 = _mm_unpackhi_epi64(p10, p11);
    Vec p22 = _mm_unpacklo_epi64(p12, p13);
    const Vec p23 = _mm_unpackhi_epi64(p12, p13);
    // ...then squeezed out: pairs of pixels into six bytes, and the pairs together.
    p20 = _mm_slli_si128(p20, 1);
    p22 = _mm_slli_si128(p22, 1);
    const Vec p30 = _mm_slli_epi64(_mm_unpacklo_epi32(p20, p21), 8);
    const Vec p31 = _mm_srli_epi64(_mm_unpackhi_epi32(p20, p21), 8);
    const Vec p32 = _mm_slli_epi64(_mm_unpacklo_epi32(p22, p23), 8);
    const Vec p33 = _mm_srli_epi64(_mm_unpackhi_epi32(p22, p23), 8);
    const Vec p40 = _mm_unpacklo_epi64(p30, p31), p41 = _mm_unpackhi_epi64(p30, p31);
    const Vec p42 = _mm_unpacklo_epi64(p32, p33), p43 = _mm_unpackhi_epi64(p32, p33);
    out[0] = _mm_or_si128(_mm_srli_si128(p40, 2), _mm_slli_si128(p41, 10));
    out[1] = _mm_or_si128(_mm_srli_si128(p41, 6), _mm_slli_si128(p42, 6));
    out[2] = _mm_or_si128(_mm_srli_si128(p42, 10), _mm_slli_si128(p43, 2));
}

#endif

// Where the gray values differ from the background's by no more than the motion threshold.
inline Vec still(const uchar* gray, const uchar* ave_gray, Vec level)
{
    const Vec g = load(gray), a = load(ave_gray);
    return eq_u8(subs_u8(bits_or(subs_u8(g, a), subs_u8(a, g)), level), zero());
}

// Each of the blur's taps, in every lane of a vector of its own.
void taps_in_lanes(const std::uint16_t* taps, Vec* tap)
{
    for (int i = 0; i <= blur_reach; ++i)
        tap[i] = all_u16(taps[i]);
}

#endif

// Pixels from `x` to the end of the row, where the vector loop left off.
std::uint64_t compose_tail(const uchar* gray, const uchar* ave_gray, uchar* cleared, bool any_cleared, const uchar* im,
                           const uchar* pre, uchar* sub, int cols, int x)
{
    std::uint64_t green_sum = 0;
    for (; x < cols; ++x) {
        const bool moved = (gray[x] > ave_gray[x] ? gray[x] - ave_gray[x] : ave_gray[x] - gray[x]) > motion_level;
        const uchar gone = cleared[x] = (any_cleared && cleared[x]) || moved ? set_mask : 0;
        for (int k = 0; k < channels; ++k) {
            const int at = channels * x + k;
            sub[at] = uchar((moved ? im[at] : 0) | (pre[at] & ~gone));
        }
        green_sum += sub[channels * x + green];
    }
    return green_sum;
}

}  // namespace

int pixels_per_step()
{
    return vector_bytes;
}

std::uint64_t compose_row(const uchar* gray, const uchar* ave_gray, uchar* cleared, bool any_cleared, const uchar* im,
                          const uchar* pre, uchar* sub, int cols)
{
    int x = 0;
    std::uint64_t green_sum = 0;
#if VORNEL_KERNEL_VECTORS
    static_assert(set_mask == 0xff, "the masks are whole bytes");
    const Vec level = all_u8(motion_level), ones = all_u8(0xff);
    const Vec greens[channels] = {load(green_bytes.at[0]), load(green_bytes.at[1]), load(green_bytes.at[2])};
    Vec sums = zero();
    for (; x <= cols - vector_bytes; x += vector_bytes) {
        const Vec unmoved = still(gray + x, ave_gray + x, level);
        // Where the trail stays: nothing moved there now, nor since the last accept.
        const Vec kept = any_cleared ? and_not(load(cleared + x), unmoved) : unmoved;
        store(cleared + x, bits_xor(kept, ones));
        // The pixels' masks as masks of their channels, to meet the interleaved frames as they are.
        Vec unmoved3[channels], kept3[channels];
        triple(unmoved, unmoved3);
        triple(kept, kept3);
        Vec green_row = zero();
        for (int part = 0; part < channels; ++part) {
            const int at = channels * x + part * vector_bytes;
            const Vec s = bits_or(and_not(unmoved3[part], load(im + at)), bits_and(kept3[part], load(pre + at)));
            store(sub + at, s);
            green_row = bits_or(green_row, bits_and(s, greens[part]));  // each part's greens in bytes of their own
        }
        sums = add_u64(sums, sad_u8(green_row));
    }
    green_sum = sum_u64(sums);
#endif
    return green_sum + compose_tail(gray, ave_gray, cleared, any_cleared, im, pre, sub, cols, x);
}

void renew_row(ushort* sum, const uchar* im, const uchar* oldest, uchar* ave_gray, int cols)
{
    int x = 0;
#if VORNEL_KERNEL_VECTORS
    constexpr int half = u16_lanes;  // pixels a step: three vectors of sums
    // Blue with green, and red with the rounding's half, weighed by pairs of 16-bit lanes.
    const Vec to_bg = all_i32(int(unsigned(gray_g) << 16 | gray_b));
    const Vec to_r = all_i32(int(1u << (gray_shift - 1) << 16 | gray_r));
    const Vec ones = all_u16(1);
    for (; x <= cols - half; x += half) {
        ushort* s = sum + channels * x;
        // The background's channels, then its gray, as the library weighs and rounds them.
        Vec b, g, r;
        deinterleave3_u16(s, b, g, r);
        b = shr_u16<sum_shift>(b);
        g = shr_u16<sum_shift>(g);
        r = shr_u16<sum_shift>(r);
        const Vec low = add_i32(madd_i16(zip_low_u16(b, g), to_bg), madd_i16(zip_low_u16(r, ones), to_r));
        const Vec high = add_i32(madd_i16(zip_high_u16(b, g), to_bg), madd_i16(zip_high_u16(r, ones), to_r));
        narrow_store_u16(ave_gray + x, pack_i32(shr_i32<gray_shift>(low), shr_i32<gray_shift>(high)));
        // The sum lets the oldest frame go and takes `im` in: never beyond 16 x 255, never below 0.
        for (int part = 0; part < channels; ++part) {
            const int at = channels * x + part * half;
            store(sum + at, sub_u16(add_u16(load(sum + at), widen_u8(im + at)), widen_u8(oldest + at)));
        }
    }
#endif
    for (; x < cols; ++x) {
        ushort* s = sum + channels * x;
        const unsigned weighed = unsigned(s[0] >> sum_shift) * gray_b + unsigned(s[1] >> sum_shift) * gray_g
                                 + unsigned(s[2] >> sum_shift) * gray_r;
        ave_gray[x] = uchar((weighed + (1u << (gray_shift - 1))) >> gray_shift);
        for (int k = 0; k < channels; ++k)
            s[k] = ushort(s[k] + im[channels * x + k] - oldest[channels * x + k]);
    }
}

void mark_motion_row(const uchar* gray, const uchar* ave_gray, int cols, uchar* marks)
{
    int x = 0;
#if VORNEL_KERNEL_VECTORS
    static_assert(vector_bytes % square == 0 && square == 16, "a vector holds whole squares, 16 bits of a mask each");
    const Vec level = all_u8(motion_level);
    for (; x <= cols - vector_bytes; x += vector_bytes) {
        const unsigned unmoved = bytes_set(still(gray + x, ave_gray + x, level));
        for (int i = 0; i < vector_bytes / square; ++i)
            if ((unmoved >> (i * square) & 0xffff) != 0xffff)
                marks[x / square + i] = 1;
    }
#endif
    for (; x < cols; ++x)
        if ((gray[x] > ave_gray[x] ? gray[x] - ave_gray[x] : ave_gray[x] - gray[x]) > motion_level)
            marks[x / square] = 1;
}

// Sums stay exact within 16 bits: 8-bit values, or pairs of them, times taps that sum to 256.
// The blurs add with saturation, which never takes effect: the compiler would reorder plain
// adds into loads of all 19 rows first, more vectors than the registers hold.
void blur_across_row(const uchar* src, int n, const std::uint16_t* taps, uchar* high, uchar* low)
{
    const uchar* mid = src + blur_reach;
    int x = 0;
#if VORNEL_KERNEL_VECTORS
    constexpr int lanes = u16_lanes;
    Vec tap[blur_reach + 1];
    taps_in_lanes(taps, tap);
    const Vec low_byte = all_u16(0xff);
    for (; x <= n - lanes; x += lanes) {
        Vec sum = mul_u16(widen_u8(mid + x), tap[0]);
        for (int i = 1; i <= blur_reach; ++i)
            sum = adds_u16(sum, mul_u16(adds_u16(widen_u8(mid + x - i), widen_u8(mid + x + i)), tap[i]));
        narrow_store_u16(high + x, shr_u16<8>(sum));
        narrow_store_u16(low + x, bits_and(sum, low_byte));
    }
#endif
    for (; x < n; ++x) {
        unsigned sum = unsigned(mid[x]) * taps[0];
        for (int i = 1; i <= blur_reach; ++i)
            sum += unsigned(mid[x - i] + mid[x + i]) * taps[i];
        high[x] = uchar(sum >> 8);
        low[x] = uchar(sum & 0xff);
    }
}

// The whole sum is 256 x (taps . high bytes) + (taps . low bytes), and OpenCV rounds
// sum / 65536 half up; (high + (low >> 8) + 128) >> 8 is the same in 16 bits.
void blur_down_row(const uchar* const* high_rows, const uchar* const* low_rows, int n, const std::uint16_t* taps,
                   uchar* out)
{
    const uchar* const* high = high_rows + blur_reach;
    const uchar* const* low = low_rows + blur_reach;
    int x = 0;
#if VORNEL_KERNEL_VECTORS
    constexpr int lanes = u16_lanes;
    Vec tap[blur_reach + 1];
    taps_in_lanes(taps, tap);
    const Vec half = all_u16(128);
    for (; x <= n - lanes; x += lanes) {
        Vec high_sum = mul_u16(widen_u8(high[0] + x), tap[0]);
        Vec low_sum = mul_u16(widen_u8(low[0] + x), tap[0]);
        for (int i = 1; i <= blur_reach; ++i) {
            high_sum = adds_u16(high_sum, mul_u16(adds_u16(widen_u8(high[-i] + x), widen_u8(high[i] + x)), tap[i]));
            low_sum = adds_u16(low_sum, mul_u16(adds_u16(widen_u8(low[-i] + x), widen_u8(low[i] + x)), tap[i]));
        }
        narrow_store_u16(out + x, shr_u16<8>(adds_u16(adds_u16(high_sum, shr_u16<8>(low_sum)), half)));
    }
#endif
    for (; x < n; ++x) {
        unsigned high_sum = unsigned(high[0][x]) * taps[0], low_sum = unsigned(low[0][x]) * taps[0];
        for (int i = 1; i <= blur_reach; ++i) {
            high_sum += unsigned(high[-i][x] + high[i][x]) * taps[i];
            low_sum += unsigned(low[-i][x] + low[i][x]) * taps[i];
        }
        out[x] = uchar((high_sum + (low_sum >> 8) + 128) >> 8);
    }
}

}  // namespace VORNEL_KERNELS
