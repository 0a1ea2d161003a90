#pragma once
// The compositor's row kernels. One source, compositor_kernels.cpp, is built once
// for every processor of the architecture (kernels_baseline) and, on x86-64, once
// more with AVX2 (kernels_avx2); the compositor picks one set when it is made.

#include <cstdint>

// One row of the composite: motion where the blurred grays differ by more than the
// threshold; the composite takes the frame there, and the trail less all that moved
// since the last accept elsewhere; `cleared` gains what moved. Returns the row's sum of green.
using ComposeRow = std::uint64_t (*)(const unsigned char* gray, const unsigned char* ave_gray, unsigned char* cleared,
                                     bool any_cleared, const unsigned char* im, const unsigned char* pre,
                                     unsigned char* sub, int cols);

// One row of the background renewal: `ave_gray` is the gray (as cvtColor's BGR2GRAY
// makes it) of the sum shifted down, and the sum takes in `im` and lets go of
// `oldest`; `cols` pixels, three elements each.
using RenewRow = void (*)(std::uint16_t* sum, const unsigned char* im, const unsigned char* oldest,
                          unsigned char* ave_gray, int cols);

// One row of the search for motion: for each square of `square` pixels across the row,
// marks[i] becomes nonzero when any of its gray values differs from the background's
// by more than the motion threshold; marks already set stay set.
inline constexpr int square = 16;
using MarkMotionRow = void (*)(const unsigned char* gray, const unsigned char* ave_gray, int cols,
                               unsigned char* marks);

// The two passes of an exact 8-bit Gaussian blur with a symmetric kernel of 19 taps in
// 8-bit fixed point (taps[0] the middle one, taps[i] i pixels away; the taps sum to 256).
// Across: `n` outputs from `src`, which holds 9 neighbours before the first and after
// the last; the 16-bit sums are split into high and low bytes, so that the second pass
// stays within 16 bits as well.
using BlurAcrossRow = void (*)(const unsigned char* src, int n, const std::uint16_t* taps, unsigned char* high,
                               unsigned char* low);
// Down: one output row from the 19 rows of high and low bytes around it (rows[9] its own),
// rounded as OpenCV rounds its fixed-point blur.
using BlurDownRow = void (*)(const unsigned char* const* high_rows, const unsigned char* const* low_rows, int n,
                             const std::uint16_t* taps, unsigned char* out);

inline constexpr int blur_reach = 9;  // pixels on each side of the middle tap

// The kernels of one build, chosen together.
struct CompositorKernels {
    ComposeRow compose_row;
    RenewRow renew_row;
    MarkMotionRow mark_motion_row;
    BlurAcrossRow blur_across_row;
    BlurDownRow blur_down_row;
};

#define VORNEL_DECLARE_COMPOSITOR_KERNELS(level)                                                                 \
    namespace level {                                                                                            \
    std::uint64_t compose_row(const unsigned char* gray, const unsigned char* ave_gray, unsigned char* cleared,  \
                              bool any_cleared, const unsigned char* im, const unsigned char* pre,               \
                              unsigned char* sub, int cols);                                                      \
    void renew_row(std::uint16_t* sum, const unsigned char* im, const unsigned char* oldest,                     \
                   unsigned char* ave_gray, int cols);                                                            \
    void mark_motion_row(const unsigned char* gray, const unsigned char* ave_gray, int cols,                     \
                         unsigned char* marks);                                                                   \
    void blur_across_row(const unsigned char* src, int n, const std::uint16_t* taps, unsigned char* high,         \
                         unsigned char* low);                                                                     \
    void blur_down_row(const unsigned char* const* high_rows, const unsigned char* const* low_rows, int n,       \
                       const std::uint16_t* taps, unsigned char* out);                                            \
    int pixels_per_step(); /* of compose_row's vector loop */                                                    \
    }

VORNEL_DECLARE_COMPOSITOR_KERNELS(kernels_baseline)
#if VORNEL_AVX2_KERNELS
VORNEL_DECLARE_COMPOSITOR_KERNELS(kernels_avx2)
#endif
