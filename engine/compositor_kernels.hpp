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

// One row of the background renewal: `ave` is the sum shifted down, and the sum takes
// in `im` and lets go of `oldest`; `n` elements, three to a pixel.
using RenewRow = void (*)(std::uint16_t* sum, const unsigned char* im, const unsigned char* oldest, unsigned char* ave,
                          int n);

#define VORNEL_DECLARE_COMPOSITOR_KERNELS(level)                                                                 \
    namespace level {                                                                                            \
    std::uint64_t compose_row(const unsigned char* gray, const unsigned char* ave_gray, unsigned char* cleared,  \
                              bool any_cleared, const unsigned char* im, const unsigned char* pre,               \
                              unsigned char* sub, int cols);                                                      \
    void renew_row(std::uint16_t* sum, const unsigned char* im, const unsigned char* oldest, unsigned char* ave, \
                   int n);                                                                                        \
    int pixels_per_step(); /* of compose_row's vector loop */                                                    \
    }

VORNEL_DECLARE_COMPOSITOR_KERNELS(kernels_baseline)
#if VORNEL_AVX2_KERNELS
VORNEL_DECLARE_COMPOSITOR_KERNELS(kernels_avx2)
#endif
