/*
 * Keeps two running sums modulo 65521: s1 adds up the bytes, s2 adds up s1 after each byte, and
 * the result packs s2 above s1. Up to three stages work through the same input in turn: AVX2
 * steps, SSE2 steps, then a scalar loop for what is left. Each stage leaves both sums reduced and
 * the data pointer at the first unread byte, so the next one simply carries on.
 */
#include <vdr/util/adler32.hpp>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <algorithm>

namespace vdr::util {

namespace {

// The largest prime below 65536, so a reduced sum fits in 16 bits.
constexpr std::uint32_t kBase = 65521;
// The most bytes after which neither sum can overflow 32 bits.
constexpr std::size_t kMaxRun = 5552;

// Processors with AVX2 take 32 bytes a step in one register, their weighted
// sum in two instructions: chosen at run time.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__AVX2__)
#define VDR_ADLER_AVX2 1
// Set during static initialisation, hence the explicit init call before the query. A checksum
// taken by an earlier static initialiser sees false and goes through the other loops, with the
// same result.
const bool kHasAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

// Adds the eight 32-bit lanes: upper half onto lower, then twice each lane with a swapped partner.
[[gnu::target("avx2"), gnu::always_inline]] inline std::uint32_t sumAvx2(__m256i v) {
    __m128i w = _mm_add_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
    w = _mm_add_epi32(w, _mm_shuffle_epi32(w, _MM_SHUFFLE(1, 0, 3, 2)));
    w = _mm_add_epi32(w, _mm_shuffle_epi32(w, _MM_SHUFFLE(2, 3, 0, 1)));
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(w));
}

// The sums over whole 32-byte steps, as the loop below takes them; leaves the rest.
[[gnu::target("avx2")]] void stepsAvx2(std::uint32_t& s1, std::uint32_t& s2, const std::uint8_t*& data,
                                       std::size_t& size) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i ones = _mm256_set1_epi16(1);
    const __m256i weights = _mm256_setr_epi8(32, 31, 30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 15, 14,
                                             13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1);
    while (size >= 32) {
        // At most 5552 / 32 = 173 steps, or 5536 bytes, between reductions. For 6000 bytes the
        // first round takes 5536, the second 14 steps (448), and 16 bytes remain.
        const std::size_t steps = std::min(size, kMaxRun) / 32;
        size -= steps * 32;
        __m256i bytes = zero;
        __m256i earlier = zero;
        __m256i weighted = zero;
        for (std::size_t i = 0; i < steps; ++i, data += 32) {
            const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(data));
            // Must come before bytes is updated, so that it adds only the sums of previous steps.
            // Each earlier byte enters s2 once for each of this step's 32 bytes, hence the factor
            // 32 below: steps summing to 10 and 20 leave earlier at 10, worth 320 in s2.
            earlier = _mm256_add_epi32(earlier, bytes);
            bytes = _mm256_add_epi32(bytes, _mm256_sad_epu8(v, zero));
            // A pair reaches at most 255 * 32 + 255 * 31 = 16065, so the saturating 16-bit add
            // never clips; multiplying by ones then widens pairs to 32 bits.
            weighted = _mm256_add_epi32(weighted, _mm256_madd_epi16(_mm256_maddubs_epi16(v, weights), ones));
        }
        // The old s1 counts once for every byte of the run, so s2 has to be worked out before s1
        // changes.
        const std::uint64_t s2Wide = std::uint64_t(s2) + std::uint64_t(s1) * 32 * steps +
                                     32 * std::uint64_t(sumAvx2(earlier)) + sumAvx2(weighted);
        s1 = (s1 + sumAvx2(bytes)) % kBase;
        s2 = static_cast<std::uint32_t>(s2Wide % kBase);
    }
}
#endif

}  // namespace

// A size of 0 returns adler as it came. Starting from 1, the bytes 97 and 98 take s1 to 98 and 196
// and s2 to 98 and 294, giving 294 << 16 | 196.
std::uint32_t adler32(std::uint32_t adler, const std::uint8_t* data, std::size_t size) {
    std::uint32_t s1 = adler & 0xffff;
    std::uint32_t s2 = adler >> 16;
#ifdef VDR_ADLER_AVX2
    // Moves data and size on by reference and leaves fewer than 32 bytes, so the SSE2 loop is then
    // passed over.
    if (kHasAvx2)
        stepsAvx2(s1, s2, data, size);
#endif
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const __m128i weightsLow = _mm_setr_epi16(32, 31, 30, 29, 28, 27, 26, 25);
    const __m128i weightsHigh = _mm_setr_epi16(24, 23, 22, 21, 20, 19, 18, 17);
    const __m128i weightsLow2 = _mm_setr_epi16(16, 15, 14, 13, 12, 11, 10, 9);
    const __m128i weightsHigh2 = _mm_setr_epi16(8, 7, 6, 5, 4, 3, 2, 1);
    const auto sum = [](__m128i v) {
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2)));
        v = _mm_add_epi32(v, _mm_shuffle_epi32(v, _MM_SHUFFLE(2, 3, 0, 1)));
        return static_cast<std::uint32_t>(_mm_cvtsi128_si32(v));
    };
    // 32 bytes a step: the byte sums, the byte sums of the steps before, and
    // the bytes weighted by their distance from the step's end.
    while (size >= 32) {
        const std::size_t steps = std::min(size, kMaxRun) / 32;
        size -= steps * 32;
        __m128i bytes = zero;
        __m128i earlier = zero;
        __m128i weighted = zero;
        __m128i weighted2 = zero;
        for (std::size_t i = 0; i < steps; ++i, data += 32) {
            const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data));
            const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16));
            earlier = _mm_add_epi32(earlier, bytes);
            bytes = _mm_add_epi32(bytes, _mm_add_epi32(_mm_sad_epu8(a, zero), _mm_sad_epu8(b, zero)));
            // SSE2 has no multiply of bytes by weights, so the bytes are widened to 16 bits first,
            // and the weights 32 to 1 are spread over four vectors.
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(a, zero), weightsLow));
            weighted2 = _mm_add_epi32(weighted2, _mm_madd_epi16(_mm_unpackhi_epi8(a, zero), weightsHigh));
            weighted = _mm_add_epi32(weighted, _mm_madd_epi16(_mm_unpacklo_epi8(b, zero), weightsLow2));
            weighted2 = _mm_add_epi32(weighted2, _mm_madd_epi16(_mm_unpackhi_epi8(b, zero), weightsHigh2));
        }
        // At most 5552 bytes: s1 * 32 * steps stays below 2^32 only after s1 is reduced.
        const std::uint64_t s2Wide = std::uint64_t(s2) + std::uint64_t(s1) * 32 * steps +
                                     32 * std::uint64_t(sum(earlier)) + sum(_mm_add_epi32(weighted, weighted2));
        s1 = (s1 + sum(bytes)) % kBase;
        s2 = static_cast<std::uint32_t>(s2Wide % kBase);
    }
#endif
    while (size > 0) {
        const std::size_t run = std::min(size, kMaxRun);
        size -= run;
        std::size_t i = 0;
        // Four bytes a pass only saves loop overhead; the loop after it takes the last one to
        // three in the same way.
        for (; i + 4 <= run; i += 4) {
            s1 += data[i];
            s2 += s1;
            s1 += data[i + 1];
            s2 += s1;
            s1 += data[i + 2];
            s2 += s1;
            s1 += data[i + 3];
            s2 += s1;
        }
        for (; i < run; ++i) {
            s1 += data[i];
            s2 += s1;
        }
        data += run;
        // Reducing once a run is enough, as kMaxRun bounds the growth in between.
        s1 %= kBase;
        s2 %= kBase;
    }
    return s2 << 16 | s1;
}

}  // namespace vdr::util
