#pragma once
// The trail video's colour conversion: BGR frames into the encoder's YUV 4:2:0, two
// rows at a time. Built like the compositor's kernels, once for every processor of the
// architecture (kernels_baseline) and, on x86-64, once more with AVX2 (kernels_avx2),
// with the same results.

// Two rows of `cols` BGR pixels (an even number) into their two rows of luma and one row
// of each chroma, in BT.601's video range as decoders read an untagged MPEG-4 video: each
// chroma value is that of its 2x2 block's mean, and every value is rounded to nearest.
using ConvertRows = void (*)(const unsigned char* top, const unsigned char* bottom, int cols, unsigned char* luma_top,
                             unsigned char* luma_bottom, unsigned char* u, unsigned char* v);

#define VORNEL_DECLARE_PICTURE_KERNELS(level)                                                                    \
    namespace level {                                                                                            \
    void bgr_to_yuv420_rows(const unsigned char* top, const unsigned char* bottom, int cols,                     \
                            unsigned char* luma_top, unsigned char* luma_bottom, unsigned char* u,                \
                            unsigned char* v);                                                                    \
    }

VORNEL_DECLARE_PICTURE_KERNELS(kernels_baseline)
#if VORNEL_AVX2_KERNELS
VORNEL_DECLARE_PICTURE_KERNELS(kernels_avx2)
#endif
