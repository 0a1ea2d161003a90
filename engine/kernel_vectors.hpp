#pragma once
// The vector operations the row kernels are written in, each in the compiler's
// intrinsics, for the width the build's flags choose: 32 bytes a step with -mavx2, 16
// with SSE2, which every x86-64 processor has, and none on other processors. Included
// by each kernel source, in the namespace of its build (VORNEL_KERNELS).

#ifndef VORNEL_KERNELS
#error "VORNEL_KERNELS names the namespace of this build of the kernels"
#endif

#if defined(__x86_64__) || defined(_M_X64)
#define VORNEL_KERNEL_VECTORS 1
#include <immintrin.h>
#else
#define VORNEL_KERNEL_VECTORS 0
#endif

#include <cstdint>

namespace VORNEL_KERNELS {
namespace {

using uchar = unsigned char;
using ushort = std::uint16_t;

#if VORNEL_KERNEL_VECTORS

// The vector operations the kernels use, for each width. Their names say the elements'
// type: u8 bytes, u16 and i16 16-bit lanes, i32 32-bit lanes.
#if defined(__AVX2__)
using Vec = __m256i;
constexpr int vector_bytes = 32;
inline Vec load(const void* p) { return _mm256_loadu_si256(static_cast<const Vec*>(p)); }
inline void store(void* p, Vec v) { _mm256_storeu_si256(static_cast<Vec*>(p), v); }
inline Vec all_u8(uchar v) { return _mm256_set1_epi8(char(v)); }
inline Vec all_u16(ushort v) { return _mm256_set1_epi16(short(v)); }
inline Vec all_i32(int v) { return _mm256_set1_epi32(v); }
inline Vec zero() { return _mm256_setzero_si256(); }
inline Vec bits_and(Vec a, Vec b) { return _mm256_and_si256(a, b); }
inline Vec bits_or(Vec a, Vec b) { return _mm256_or_si256(a, b); }
inline Vec bits_xor(Vec a, Vec b) { return _mm256_xor_si256(a, b); }
inline Vec and_not(Vec a, Vec b) { return _mm256_andnot_si256(a, b); }  // ~a & b
inline Vec subs_u8(Vec a, Vec b) { return _mm256_subs_epu8(a, b); }
inline Vec eq_u8(Vec a, Vec b) { return _mm256_cmpeq_epi8(a, b); }
inline unsigned bytes_set(Vec v) { return unsigned(_mm256_movemask_epi8(v)); }  // a bit a byte's top bit
inline Vec add_u16(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
inline Vec adds_u16(Vec a, Vec b) { return _mm256_adds_epu16(a, b); }  // saturating
inline Vec sub_u16(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
inline Vec mul_u16(Vec a, Vec b) { return _mm256_mullo_epi16(a, b); }
template <int n> Vec shr_u16(Vec a) { return _mm256_srli_epi16(a, n); }
// Lanes interleaved from the low (high) half of each 128-bit part of a and b.
inline Vec zip_low_u16(Vec a, Vec b) { return _mm256_unpacklo_epi16(a, b); }
inline Vec zip_high_u16(Vec a, Vec b) { return _mm256_unpackhi_epi16(a, b); }
inline Vec madd_i16(Vec a, Vec b) { return _mm256_madd_epi16(a, b); }
inline Vec add_i32(Vec a, Vec b) { return _mm256_add_epi32(a, b); }
template <int n> Vec shr_i32(Vec a) { return _mm256_srli_epi32(a, n); }
// 32-bit lanes to 16 bits, each 128-bit part of a then of b: zips undone.
inline Vec pack_i32(Vec a, Vec b) { return _mm256_packs_epi32(a, b); }
// 32-bit lanes to 16 bits, all of a then all of b.
inline Vec pack_i32_in_order(Vec a, Vec b) { return _mm256_permute4x64_epi64(_mm256_packs_epi32(a, b), 0xD8); }
inline Vec sad_u8(Vec v) { return _mm256_sad_epu8(v, _mm256_setzero_si256()); }  // four 64-bit sums
inline Vec add_u64(Vec a, Vec b) { return _mm256_add_epi64(a, b); }
inline std::uint64_t sum_u64(Vec v)
{
    const __m128i both = _mm_add_epi64(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    return std::uint64_t(_mm_cvtsi128_si64(both)) + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(both, both)));
}
// Half a vector of bytes, each widened to 16 bits.
inline Vec widen_u8(const uchar* p)
{
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}
// 16-bit lanes that hold bytes, stored as half a vector of bytes.
inline void narrow_store_u16(uchar* p, Vec v)
{
    const Vec packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(v, v), 0xD8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), _mm256_castsi256_si128(packed));
}
#else
using Vec = __m128i;
constexpr int vector_bytes = 16;
inline Vec load(const void* p) { return _mm_loadu_si128(static_cast<const Vec*>(p)); }
inline void store(void* p, Vec v) { _mm_storeu_si128(static_cast<Vec*>(p), v); }
inline Vec all_u8(uchar v) { return _mm_set1_epi8(char(v)); }
inline Vec all_u16(ushort v) { return _mm_set1_epi16(short(v)); }
inline Vec all_i32(int v) { return _mm_set1_epi32(v); }
inline Vec zero() { return _mm_setzero_si128(); }
inline Vec bits_and(Vec a, Vec b) { return _mm_and_si128(a, b); }
inline Vec bits_or(Vec a, Vec b) { return _mm_or_si128(a, b); }
inline Vec bits_xor(Vec a, Vec b) { return _mm_xor_si128(a, b); }
inline Vec and_not(Vec a, Vec b) { return _mm_andnot_si128(a, b); }  // ~a & b
inline Vec subs_u8(Vec a, Vec b) { return _mm_subs_epu8(a, b); }
inline Vec eq_u8(Vec a, Vec b) { return _mm_cmpeq_epi8(a, b); }
inline unsigned bytes_set(Vec v) { return unsigned(_mm_movemask_epi8(v)); }  // a bit a byte's top bit
inline Vec add_u16(Vec a, Vec b) { return _mm_add_epi16(a, b); }
inline Vec adds_u16(Vec a, Vec b) { return _mm_adds_epu16(a, b); }  // saturating
inline Vec sub_u16(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
inline Vec mul_u16(Vec a, Vec b) { return _mm_mullo_epi16(a, b); }
template <int n> Vec shr_u16(Vec a) { return _mm_srli_epi16(a, n); }
inline Vec zip_low_u16(Vec a, Vec b) { return _mm_unpacklo_epi16(a, b); }
inline Vec zip_high_u16(Vec a, Vec b) { return _mm_unpackhi_epi16(a, b); }
inline Vec madd_i16(Vec a, Vec b) { return _mm_madd_epi16(a, b); }
inline Vec add_i32(Vec a, Vec b) { return _mm_add_epi32(a, b); }
template <int n> Vec shr_i32(Vec a) { return _mm_srli_epi32(a, n); }
inline Vec pack_i32(Vec a, Vec b) { return _mm_packs_epi32(a, b); }
inline Vec pack_i32_in_order(Vec a, Vec b) { return _mm_packs_epi32(a, b); }
inline Vec sad_u8(Vec v) { return _mm_sad_epu8(v, _mm_setzero_si128()); }  // two 64-bit sums
inline Vec add_u64(Vec a, Vec b) { return _mm_add_epi64(a, b); }
inline std::uint64_t sum_u64(Vec v)
{
    return std::uint64_t(_mm_cvtsi128_si64(v)) + std::uint64_t(_mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
}
inline Vec widen_u8(const uchar* p)
{
    return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)), _mm_setzero_si128());
}
inline void narrow_store_u16(uchar* p, Vec v)
{
    _mm_storel_epi64(reinterpret_cast<__m128i*>(p), _mm_packus_epi16(v, v));
}
#endif

constexpr int u16_lanes = vector_bytes / 2;

#if defined(__AVX2__)
// Three vectors of interleaved 16-bit channels split into one vector each, in order.
inline void deinterleave3_u16(Vec v0, Vec v1, Vec v2, Vec& a, Vec& b, Vec& c)
{
    const Vec low = _mm256_permute2x128_si256(v0, v2, 0x20), high = _mm256_permute2x128_si256(v0, v2, 0x31);
    // Which 16-bit lanes of each 128-bit part hold a pixel's first, second or third channel.
    const Vec m0 = _mm256_setr_epi16(0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0);
    const Vec m1 = _mm256_setr_epi16(0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0, 0, -1, 0);
    const Vec a0 = _mm256_blendv_epi8(_mm256_blendv_epi8(low, high, m0), v1, m1);
    const Vec b0 = _mm256_blendv_epi8(_mm256_blendv_epi8(v1, low, m0), high, m1);
    const Vec c0 = _mm256_blendv_epi8(_mm256_blendv_epi8(high, low, m1), v1, m0);
    a = _mm256_shuffle_epi8(a0, _mm256_setr_epi8(0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15, 4, 5, 10, 11, 0, 1, 6, 7,
                                                 12, 13, 2, 3, 8, 9, 14, 15, 4, 5, 10, 11));
    b = _mm256_shuffle_epi8(b0, _mm256_setr_epi8(2, 3, 8, 9, 14, 15, 4, 5, 10, 11, 0, 1, 6, 7, 12, 13, 2, 3, 8, 9,
                                                 14, 15, 4, 5, 10, 11, 0, 1, 6, 7, 12, 13));
    c = _mm256_shuffle_epi8(c0, _mm256_setr_epi8(4, 5, 10, 11, 0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15, 4, 5, 10, 11,
                                                 0, 1, 6, 7, 12, 13, 2, 3, 8, 9, 14, 15));
}
#else
// Three vectors of interleaved 16-bit channels split into one vector each, in order:
// each round of unpacking takes every other lane, and three rounds every third.
inline void deinterleave3_u16(Vec t00, Vec t01, Vec t02, Vec& a, Vec& b, Vec& c)
{
    const Vec t10 = _mm_unpacklo_epi16(t00, _mm_unpackhi_epi64(t01, t01));
    const Vec t11 = _mm_unpacklo_epi16(_mm_unpackhi_epi64(t00, t00), t02);
    const Vec t12 = _mm_unpacklo_epi16(t01, _mm_unpackhi_epi64(t02, t02));
    const Vec t20 = _mm_unpacklo_epi16(t10, _mm_unpackhi_epi64(t11, t11));
    const Vec t21 = _mm_unpacklo_epi16(_mm_unpackhi_epi64(t10, t10), t12);
    const Vec t22 = _mm_unpacklo_epi16(t11, _mm_unpackhi_epi64(t12, t12));
    a = _mm_unpacklo_epi16(t20, _mm_unpackhi_epi64(t21, t21));
    b = _mm_unpacklo_epi16(_mm_unpackhi_epi64(t20, t20), t22);
    c = _mm_unpacklo_epi16(t21, _mm_unpackhi_epi64(t22, t22));
}
#endif

// The same, from memory: the 16-bit channels of u16_lanes pixels.
inline void deinterleave3_u16(const ushort* p, Vec& a, Vec& b, Vec& c)
{
    deinterleave3_u16(load(p), load(p + u16_lanes), load(p + 2 * u16_lanes), a, b, c);
}

#else
constexpr int vector_bytes = 1;  // no vectors: every kernel is its scalar loop
#endif

}  // namespace
}  // namespace VORNEL_KERNELS
