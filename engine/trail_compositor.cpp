#include "trail_compositor.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#if defined(__GNUC__) && defined(__x86_64__)
#include <immintrin.h>
#endif
#include <cstdint>
#include <opencv2/core/hal/intrin.hpp>
#include <opencv2/imgproc.hpp>
#include <utility>

namespace {

constexpr int sum_shift = 4;  // floor(sum / 16) is the sum shifted right by four bits
static_assert(1 << sum_shift == history_length);
constexpr uchar motion_level = uchar(motion_threshold);
constexpr uchar set_mask = uchar(mask_value);
constexpr int channels = 3;
constexpr int green = activity_channel;
constexpr int gray_rows = 8;  // rows of the background turned gray while they are in cache

// floor(sum / 16) of a 16-bit sum. convertTo rounds to nearest, so the shift by
// 7.5/16 turns that into rounding down; (s - 7.5) / 16 never lands on a half.
void sixteenth_rounded_down(const cv::Mat& sum, cv::Mat& out)
{
    sum.convertTo(out, CV_8U, 1.0 / history_length, -7.5 / history_length);
}

void sum_of(const Frames& frames, cv::Mat& sum)
{
    sum.create(frames[0].size(), CV_16UC3);
    sum.setTo(cv::Scalar::all(0));
    for (const cv::Mat& frame : frames) {
        CV_Assert(frame.type() == CV_8UC3 && frame.size() == frames[0].size());
        cv::add(sum, frame, sum, cv::noArray(), CV_16U);
    }
}

// One row of the composite, in a single pass over the frame and the trail:
// motion where the blurred grays differ by more than the threshold; the composite
// takes the frame there and the trail, less all that moved since the last accept,
// elsewhere. Returns the row's sum of green.
// Starts at pixel `x`, where a wider kernel left off.
std::uint64_t compose_row(const uchar* gray, const uchar* ave_gray, uchar* cleared, bool any_cleared,
                          const uchar* im, const uchar* pre, uchar* sub, int cols, int x = 0)
{
    std::uint64_t green_sum = 0;
#if CV_SIMD
    using namespace cv;
    constexpr int lanes = v_uint8::nlanes;
    constexpr int flush_every = 32;  // 32 steps of at most 6 x 255 stay inside 16 bits
    // Built once: the green bytes of `lanes` interleaved pixels.
    alignas(64) static constexpr auto green_bytes = [] {
        std::array<uchar, channels * lanes> bytes{};
        for (int i = 0; i < channels * lanes; ++i)
            bytes[i] = i % channels == green ? set_mask : 0;
        return bytes;
    }();
    const v_uint8 level = vx_setall_u8(motion_level);
    alignas(64) uchar moved3[channels * lanes], cleared3[channels * lanes];
    v_uint32 sum32 = vx_setzero_u32();
    v_uint16 sum16 = vx_setzero_u16();
    int steps = 0;
    for (; x <= cols - lanes; x += lanes) {
        const v_uint8 moved = v_absdiff(vx_load(gray + x), vx_load(ave_gray + x)) > level;
        const v_uint8 gone = any_cleared ? (vx_load(cleared + x) | moved) : moved;
        v_store(cleared + x, gone);
        v_store_interleave(moved3, moved, moved, moved);
        v_store_interleave(cleared3, gone, gone, gone);
        for (int k = 0; k < channels; ++k) {
            const int at = channels * x + k * lanes;
            const v_uint8 out = (vx_load(im + at) & vx_load_aligned(moved3 + k * lanes))
                                | (vx_load(pre + at) & ~vx_load_aligned(cleared3 + k * lanes));
            v_store(sub + at, out);
            v_uint16 low, high;
            v_expand(out & vx_load_aligned(green_bytes.data() + k * lanes), low, high);
            sum16 += low + high;
        }
        if (++steps == flush_every) {
            v_uint32 low, high;
            v_expand(sum16, low, high);
            sum32 += low + high;
            sum16 = vx_setzero_u16();
            steps = 0;
        }
    }
    v_uint32 low, high;
    v_expand(sum16, low, high);
    green_sum = v_reduce_sum(sum32 + low + high);
    vx_cleanup();
#endif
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

#if defined(__GNUC__) && defined(__x86_64__)
#define VORNEL_AVX2_KERNEL 1
// compose_row for 32 pixels a step, on processors with AVX2 (nearly all today): OpenCV's
// own dispatch isn't open to code outside it, and the 16-byte form spends most of its
// time spreading each pixel's mask over its three channels, which a byte shuffle
// does in one step here. The result is the same to the last bit.
#define VORNEL_AVX2 __attribute__((target("avx2")))

// 0 where the blurred grays differ by more than the threshold, all ones where they don't.
VORNEL_AVX2 inline __m256i still(__m256i a, __m256i b, __m256i level)
{
    const __m256i diff = _mm256_or_si256(_mm256_subs_epu8(a, b), _mm256_subs_epu8(b, a));
    return _mm256_cmpeq_epi8(_mm256_subs_epu8(diff, level), _mm256_setzero_si256());
}

VORNEL_AVX2 std::uint64_t compose_row_avx2(const uchar* gray, const uchar* ave_gray, uchar* cleared, bool any_cleared,
                                           const uchar* im, const uchar* pre, uchar* sub, int cols)
{
    constexpr int step = 32;
    // Output byte j of a step belongs to pixel j / 3. The three output vectors need
    // pixels 0-10, 10-21 and 21-31, each inside the 16 pixels from its `base`, which
    // are copied into both halves so that a byte shuffle can spread them.
    // Built once: for each output vector, the shuffle that spreads pixels over bytes,
    // and which of its bytes are green.
    struct Tables {
        alignas(32) char spread[3][32];
        alignas(32) char greens[3][32];
    };
    static constexpr Tables tables = [] {
        constexpr int base[3] = {0, 8, 16};
        Tables t{};
        for (int k = 0; k < 3; ++k)
            for (int i = 0; i < 32; ++i) {
                const int j = 32 * k + i;
                t.spread[k][i] = char(j / 3 - base[k]);
                t.greens[k][i] = char(j % channels == green ? -1 : 0);
            }
        return t;
    }();
    const __m256i level = _mm256_set1_epi8(char(motion_level)), zero = _mm256_setzero_si256(),
                  ones = _mm256_set1_epi8(-1);
    __m256i green_sums = zero;
    int x = 0;
    for (; x + step <= cols; x += step) {
        const __m256i still_here = still(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(gray + x)),
                                         _mm256_loadu_si256(reinterpret_cast<const __m256i*>(ave_gray + x)), level);
        __m256i* gone = reinterpret_cast<__m256i*>(cleared + x);
        const __m256i kept_here = any_cleared ? _mm256_xor_si256(_mm256_loadu_si256(gone), ones) : ones;
        _mm256_storeu_si256(gone, _mm256_xor_si256(_mm256_and_si256(kept_here, still_here), ones));
        for (int k = 0; k < 3; ++k) {
            const __m256i shuffle = _mm256_load_si256(reinterpret_cast<const __m256i*>(tables.spread[k]));
            __m256i still3, kept3;
            // permute4x64 takes its pattern as a constant: the three windows spelled out.
            switch (k) {
            case 0:
                still3 = _mm256_permute4x64_epi64(still_here, 0x44);
                kept3 = _mm256_permute4x64_epi64(kept_here, 0x44);
                break;
            case 1:
                still3 = _mm256_permute4x64_epi64(still_here, 0x99);
                kept3 = _mm256_permute4x64_epi64(kept_here, 0x99);
                break;
            default:
                still3 = _mm256_permute4x64_epi64(still_here, 0xEE);
                kept3 = _mm256_permute4x64_epi64(kept_here, 0xEE);
                break;
            }
            still3 = _mm256_shuffle_epi8(still3, shuffle);
            kept3 = _mm256_shuffle_epi8(kept3, shuffle);
            const int at = channels * x + 32 * k;
            const __m256i frame = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(im + at));
            const __m256i trail = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(pre + at));
            // The frame where it moved; the trail where nothing moved since the last accept.
            const __m256i out = _mm256_or_si256(_mm256_andnot_si256(still3, frame),
                                                _mm256_and_si256(_mm256_and_si256(trail, kept3), still3));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(sub + at), out);
            const __m256i only_green =
                _mm256_and_si256(out, _mm256_load_si256(reinterpret_cast<const __m256i*>(tables.greens[k])));
            green_sums = _mm256_add_epi64(green_sums, _mm256_sad_epu8(only_green, zero));
        }
    }
    alignas(32) std::uint64_t lanes[4];
    _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), green_sums);
    _mm256_zeroupper();
    const std::uint64_t wide_sum = lanes[0] + lanes[1] + lanes[2] + lanes[3];
    return x == cols ? wide_sum : wide_sum + compose_row(gray, ave_gray, cleared, any_cleared, im, pre, sub, cols, x);
}
#endif

// One row of the background renewal: the background is the sum shifted down, and in
// the same pass the sum takes in the newest frame and lets go of the oldest.
void renew_row(ushort* sum, const uchar* im, const uchar* oldest, uchar* ave, int n, int x = 0)
{
#if CV_SIMD
    using namespace cv;
    constexpr int lanes = v_uint8::nlanes, half = v_uint16::nlanes;
    for (; x <= n - lanes; x += lanes) {
        const v_uint16 s0 = vx_load(sum + x), s1 = vx_load(sum + x + half);
        v_store(ave + x, v_pack(v_shr<sum_shift>(s0), v_shr<sum_shift>(s1)));
        v_uint16 in0, in1, out0, out1;
        v_expand(vx_load(im + x), in0, in1);
        v_expand(vx_load(oldest + x), out0, out1);
        v_store(sum + x, s0 + in0 - out0);  // never beyond 16 x 255, never below 0
        v_store(sum + x + half, s1 + in1 - out1);
    }
    vx_cleanup();
#endif
    for (; x < n; ++x) {
        ave[x] = uchar(sum[x] >> sum_shift);
        sum[x] = ushort(sum[x] + im[x] - oldest[x]);
    }
}

#ifdef VORNEL_AVX2_KERNEL
// Sixteen bytes widened to sixteen 16-bit lanes.
VORNEL_AVX2 inline __m256i widened(const uchar* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// renew_row for 32 elements a step.
VORNEL_AVX2 void renew_row_avx2(ushort* sum, const uchar* im, const uchar* oldest, uchar* ave, int n)
{
    constexpr int step = 32;
    int x = 0;
    for (; x + step <= n; x += step) {
        __m256i* sums = reinterpret_cast<__m256i*>(sum + x);
        const __m256i s0 = _mm256_loadu_si256(sums), s1 = _mm256_loadu_si256(sums + 1);
        // packus interleaves the halves of its two sources; the permute puts them back in order.
        const __m256i packed = _mm256_packus_epi16(_mm256_srli_epi16(s0, sum_shift), _mm256_srli_epi16(s1, sum_shift));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(ave + x), _mm256_permute4x64_epi64(packed, 0xD8));
        _mm256_storeu_si256(sums, _mm256_sub_epi16(_mm256_add_epi16(s0, widened(im + x)), widened(oldest + x)));
        _mm256_storeu_si256(sums + 1,
                            _mm256_sub_epi16(_mm256_add_epi16(s1, widened(im + x + 16)), widened(oldest + x + 16)));
    }
    _mm256_zeroupper();
    renew_row(sum, im, oldest, ave, n, x);
}
#endif

using RenewRow = void (*)(ushort*, const uchar*, const uchar*, uchar*, int);

RenewRow renew_row_for(bool wide)
{
#ifdef VORNEL_AVX2_KERNEL
    if (wide)
        return renew_row_avx2;
#endif
    (void)wide;
    return [](ushort* sum, const uchar* im, const uchar* oldest, uchar* ave, int n) {
        renew_row(sum, im, oldest, ave, n);
    };
}

using ComposeRow = std::uint64_t (*)(const uchar*, const uchar*, uchar*, bool, const uchar*, const uchar*, uchar*,
                                     int);

ComposeRow compose_row_for(bool wide)
{
#ifdef VORNEL_AVX2_KERNEL
    if (wide)
        return compose_row_avx2;
#endif
    (void)wide;
    return [](const uchar* gray, const uchar* ave_gray, uchar* cleared, bool any_cleared, const uchar* im,
              const uchar* pre, uchar* sub, int cols) {
        return compose_row(gray, ave_gray, cleared, any_cleared, im, pre, sub, cols);
    };
}

}  // namespace

cv::Mat im_average(const Frames& frames)
{
    cv::Mat sum, average;
    sum_of(frames, sum);
    sixteenth_rounded_down(sum, average);
    return average;
}

void FrameHistory::fill(const Frames& frames)
{
    slots_ = frames;
    oldest_ = 0;
}

cv::Mat FrameHistory::slide(const cv::Mat& im)
{
    cv::Mat left = std::move(slots_[oldest_]);
    slots_[oldest_] = im;
    oldest_ = (oldest_ + 1) % history_length;
    return left;
}

Frames FrameHistory::frames() const
{
    Frames ordered;
    for (int i = 0; i < history_length; ++i)
        ordered[i] = slots_[(oldest_ + i) % history_length];
    return ordered;
}

void TrailCompositor::start(const Frames& frames)
{
    wide_ = wide_allowed_ && cv::checkHardwareSupport(CV_CPU_AVX2);
    history_.fill(frames);
    sum_of(frames, sum_);
    sixteenth_rounded_down(sum_, im_ave_);
    cv::cvtColor(im_ave_, gray_, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(gray_, ave_blur_, cv::Size(0, 0), blur_sigma);
    pre_ = cv::Mat::zeros(im_ave_.size(), CV_8UC3);
    cleared_.create(im_ave_.size(), CV_8UC1);
    any_cleared_ = false;
    trail_.release();
}

Composite TrailCompositor::compose(const cv::Mat& im)
{
    CV_Assert(!pre_.empty() && im.type() == CV_8UC3 && im.size() == pre_.size());

    cv::cvtColor(im, gray_, cv::COLOR_BGR2GRAY);
    cv::GaussianBlur(gray_, gray_blur_, cv::Size(0, 0), blur_sigma);

    // Never the trail's storage: accept trades the two or copies.
    sub_.create(im.size(), CV_8UC3);

    std::atomic<std::uint64_t> green_sum{0};
    const bool any_cleared = any_cleared_;
    auto row = compose_row_for(wide_);
    cv::parallel_for_(cv::Range(0, im.rows), [&](const cv::Range& rows) {
        std::uint64_t stripe_sum = 0;
        for (int y = rows.start; y < rows.end; ++y)
            stripe_sum += row(gray_blur_.ptr(y), ave_blur_.ptr(y), cleared_.ptr(y), any_cleared, im.ptr(y),
                              pre_.ptr(y), sub_.ptr(y), im.cols);
        green_sum += stripe_sum;
    });
    any_cleared_ = true;
    trail_.release();

    // As cv::mean forms it: the exact integer sum times the reciprocal of the count.
    const double activity = double(green_sum.load()) * (1.0 / double(im.total()));
    return {sub_, activity};
}

cv::Mat TrailCompositor::accept(const cv::Mat& im, const cv::Mat& im_sub)
{
    CV_Assert(im.type() == CV_8UC3 && im.size() == pre_.size() && im_sub.type() == CV_8UC3
              && im_sub.size() == pre_.size());

    // The trail becomes the composite; our own buffer is traded rather than copied.
    if (im_sub.data == sub_.data)
        std::swap(pre_, sub_);
    else
        pre_ = im_sub.clone();
    any_cleared_ = false;
    trail_.release();

    // The background comes from the history before `im` enters it; the sum lets the
    // oldest frame go and takes `im` in, all in one pass.
    const cv::Mat& oldest = history_.oldest();
    im_ave_.create(im.size(), CV_8UC3);
    gray_.create(im.size(), CV_8UC1);
    auto row = renew_row_for(wide_);
    cv::parallel_for_(cv::Range(0, im.rows), [&](const cv::Range& rows) {
        // A few rows at a time, so that the gray conversion finds them still in cache.
        for (int top = rows.start; top < rows.end; top += gray_rows) {
            const int bottom = std::min(top + gray_rows, rows.end);
            for (int y = top; y < bottom; ++y)
                row(sum_.ptr<ushort>(y), im.ptr(y), oldest.ptr(y), im_ave_.ptr(y), im.cols * channels);
            cv::Mat gray_part = gray_.rowRange(top, bottom);
            cv::cvtColor(im_ave_.rowRange(top, bottom), gray_part, cv::COLOR_BGR2GRAY);
        }
    });
    cv::GaussianBlur(gray_, ave_blur_, cv::Size(0, 0), blur_sigma);
    return history_.slide(im);
}

const cv::Mat& TrailCompositor::trail() const
{
    if (!any_cleared_)
        return pre_;
    if (trail_.empty()) {
        cv::Mat gone;
        cv::cvtColor(cleared_, gone, cv::COLOR_GRAY2BGR);
        cv::subtract(pre_, gone, trail_);  // saturating: a cleared pixel goes to black
    }
    return trail_;
}
