// The compositor's row kernels, written once with OpenCV's universal intrinsics.
// This file is built once per processor level; VORNEL_KERNELS names the namespace
// of each build (kernels_baseline, kernels_avx2), and the compiler's flags choose
// the vector width: 16 bytes a step on the baseline, 32 with -mavx2.

#ifndef VORNEL_KERNELS
#error "VORNEL_KERNELS names the namespace of this build of the kernels"
#endif

// OpenCV's headers, outside OpenCV's own build, take only SSE2 from the compiler;
// an AVX2 build says itself what the compiler may use, so that v_uint8 is 32 bytes.
#if defined(__AVX2__)
#include <immintrin.h>
#define CV_SSE3 1
#define CV_SSSE3 1
#define CV_SSE4_1 1
#define CV_SSE4_2 1
#define CV_AVX 1
#define CV_AVX2 1
#endif

// OpenCV's inline intrinsics go into a namespace of each build's own, so that the
// linker never hands an AVX2 copy of one to the baseline build.
#define CV_CPU_OPTIMIZATION_HAL_NAMESPACE __CV_CAT(hal_, VORNEL_KERNELS)
#define CV_CPU_OPTIMIZATION_HAL_NAMESPACE_BEGIN namespace __CV_CAT(hal_, VORNEL_KERNELS) {
#define CV_CPU_OPTIMIZATION_HAL_NAMESPACE_END }

#include "compositor_kernels.hpp"
#include "keep_rule.hpp"

#include <opencv2/core/hal/intrin.hpp>

#if defined(__AVX2__) && !CV_SIMD256
#error "the AVX2 build of the kernels must have 256-bit universal intrinsics"
#endif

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

#if CV_SIMD
// Each of the blur's taps, in every lane of a vector of its own.
void taps_in_lanes(const std::uint16_t* taps, cv::v_uint16* tap)
{
    for (int i = 0; i <= blur_reach; ++i)
        tap[i] = cv::vx_setall_u16(taps[i]);
}
#endif

}  // namespace

int pixels_per_step()
{
#if CV_SIMD
    return cv::v_uint8::nlanes;
#else
    return 1;
#endif
}

std::uint64_t compose_row(const uchar* gray, const uchar* ave_gray, uchar* cleared, bool any_cleared, const uchar* im,
                          const uchar* pre, uchar* sub, int cols)
{
    int x = 0;
    std::uint64_t green_sum = 0;
#if CV_SIMD
    using namespace cv;
    constexpr int lanes = v_uint8::nlanes;
    constexpr int flush_every = 128;  // 128 steps of at most 2 x 255 stay inside 16 bits
    const v_uint8 level = vx_setall_u8(motion_level);
    v_uint32 sum32 = vx_setzero_u32();
    v_uint16 sum16 = vx_setzero_u16();
    int steps = 0;
    for (; x <= cols - lanes; x += lanes) {
        const v_uint8 moved = v_absdiff(vx_load(gray + x), vx_load(ave_gray + x)) > level;
        const v_uint8 gone = any_cleared ? (vx_load(cleared + x) | moved) : moved;
        v_store(cleared + x, gone);
        const v_uint8 kept = ~gone;
        // Split into planes, so that each pixel's mask meets its three channels at once.
        v_uint8 b, g, r, trail_b, trail_g, trail_r;
        v_load_deinterleave(im + channels * x, b, g, r);
        v_load_deinterleave(pre + channels * x, trail_b, trail_g, trail_r);
        b = (b & moved) | (trail_b & kept);
        g = (g & moved) | (trail_g & kept);
        r = (r & moved) | (trail_r & kept);
        v_store_interleave(sub + channels * x, b, g, r);
        v_uint16 low, high;
        v_expand(g, low, high);
        sum16 += low + high;
        if (++steps == flush_every) {
            v_uint32 low32, high32;
            v_expand(sum16, low32, high32);
            sum32 += low32 + high32;
            sum16 = vx_setzero_u16();
            steps = 0;
        }
    }
    v_uint32 low32, high32;
    v_expand(sum16, low32, high32);
    green_sum = v_reduce_sum(sum32 + low32 + high32);
    vx_cleanup();
#endif
    return green_sum + compose_tail(gray, ave_gray, cleared, any_cleared, im, pre, sub, cols, x);
}

void renew_row(ushort* sum, const uchar* im, const uchar* oldest, uchar* ave_gray, int cols)
{
    int x = 0;
#if CV_SIMD
    using namespace cv;
    constexpr int half = v_uint16::nlanes;  // pixels a step: three vectors of sums
    const v_uint16 to_b = vx_setall_u16(gray_b), to_g = vx_setall_u16(gray_g), to_r = vx_setall_u16(gray_r);
    const v_uint32 round = vx_setall_u32(1u << (gray_shift - 1));
    for (; x <= cols - half; x += half) {
        ushort* s = sum + channels * x;
        // The background's channels, then its gray, as the library weighs and rounds them.
        v_uint16 b, g, r;
        v_load_deinterleave(s, b, g, r);
        v_uint32 b0, b1, g0, g1, r0, r1;
        v_mul_expand(v_shr<sum_shift>(b), to_b, b0, b1);
        v_mul_expand(v_shr<sum_shift>(g), to_g, g0, g1);
        v_mul_expand(v_shr<sum_shift>(r), to_r, r0, r1);
        const v_uint16 gray = v_pack(v_shr<gray_shift>(b0 + g0 + r0 + round), v_shr<gray_shift>(b1 + g1 + r1 + round));
        v_pack_store(ave_gray + x, gray);
        // The sum lets the oldest frame go and takes `im` in: never beyond 16 x 255, never below 0.
        for (int part = 0; part < channels; ++part) {
            const int at = channels * x + part * half;
            v_store(sum + at, vx_load(sum + at) + vx_load_expand(im + at) - vx_load_expand(oldest + at));
        }
    }
    vx_cleanup();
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
    static_assert(square == 16, "a square is one 128-bit vector of gray values");
    int x = 0;
#if CV_SIMD128
    using namespace cv;
    const v_uint8x16 level = v_setall_u8(motion_level);
    for (; x <= cols - square; x += square)
        if (v_check_any(v_absdiff(v_load(gray + x), v_load(ave_gray + x)) > level))
            marks[x / square] = 1;
#endif
    for (; x < cols; ++x)
        if ((gray[x] > ave_gray[x] ? gray[x] - ave_gray[x] : ave_gray[x] - gray[x]) > motion_level)
            marks[x / square] = 1;
}

// Sums stay exact within 16 bits: 8-bit values, or pairs of them, times taps that sum to 256.
void blur_across_row(const uchar* src, int n, const std::uint16_t* taps, uchar* high, uchar* low)
{
    const uchar* mid = src + blur_reach;
    int x = 0;
#if CV_SIMD
    using namespace cv;
    constexpr int lanes = v_uint16::nlanes;
    v_uint16 tap[blur_reach + 1];
    taps_in_lanes(taps, tap);
    const v_uint16 low_byte = vx_setall_u16(0xff);
    for (; x <= n - lanes; x += lanes) {
        v_uint16 sum = v_mul_wrap(vx_load_expand(mid + x), tap[0]);
        for (int i = 1; i <= blur_reach; ++i)
            sum += v_mul_wrap(vx_load_expand(mid + x - i) + vx_load_expand(mid + x + i), tap[i]);
        v_pack_store(high + x, v_shr<8>(sum));
        v_pack_store(low + x, sum & low_byte);
    }
    vx_cleanup();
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
#if CV_SIMD
    using namespace cv;
    constexpr int lanes = v_uint16::nlanes;
    v_uint16 tap[blur_reach + 1];
    taps_in_lanes(taps, tap);
    const v_uint16 half = vx_setall_u16(128);
    for (; x <= n - lanes; x += lanes) {
        v_uint16 high_sum = v_mul_wrap(vx_load_expand(high[0] + x), tap[0]);
        v_uint16 low_sum = v_mul_wrap(vx_load_expand(low[0] + x), tap[0]);
        for (int i = 1; i <= blur_reach; ++i) {
            high_sum += v_mul_wrap(vx_load_expand(high[-i] + x) + vx_load_expand(high[i] + x), tap[i]);
            low_sum += v_mul_wrap(vx_load_expand(low[-i] + x) + vx_load_expand(low[i] + x), tap[i]);
        }
        v_pack_store(out + x, v_shr<8>(high_sum + v_shr<8>(low_sum) + half));
    }
    vx_cleanup();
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
