// The delta filters' loops on vectors. Encoding subtracts from each block of
// bytes the same block shifted back by one word, which needs no carry from
// block to block. Decoding is a running sum: each block gets its own in a
// few shifted additions, then the total of everything before it, kept in
// every lane; only that one addition waits for the block before. SSE2 is
// there on every x86-64 processor; AVX2, which doubles the decoding, is
// used where the processor has it. Elsewhere the definitions run as they
// are.
#include "archive/DeltaFilter.h"

#include <cstdint>

#if defined(__x86_64__) && defined(__SSE2__)
#define GLOWMOTH_DELTA_VECTORS 1
#include <immintrin.h>
#endif

namespace delta {
namespace {

#if GLOWMOTH_DELTA_VECTORS

template <typename Word>
__m128i add(__m128i a, __m128i b) {
    if constexpr (sizeof(Word) == 1) return _mm_add_epi8(a, b);
    if constexpr (sizeof(Word) == 2) return _mm_add_epi16(a, b);
    if constexpr (sizeof(Word) == 4) return _mm_add_epi32(a, b);
}

template <typename Word>
__m128i subtract(__m128i a, __m128i b) {
    if constexpr (sizeof(Word) == 1) return _mm_sub_epi8(a, b);
    if constexpr (sizeof(Word) == 2) return _mm_sub_epi16(a, b);
    if constexpr (sizeof(Word) == 4) return _mm_sub_epi32(a, b);
}

// Each word plus every word below it in the block.
template <typename Word>
__m128i runningSum(__m128i x) {
    if constexpr (sizeof(Word) == 1) x = add<Word>(x, _mm_slli_si128(x, 1));
    if constexpr (sizeof(Word) <= 2) x = add<Word>(x, _mm_slli_si128(x, 2));
    x = add<Word>(x, _mm_slli_si128(x, 4));
    return add<Word>(x, _mm_slli_si128(x, 8));
}

// The block's last word in every word.
template <typename Word>
__m128i broadcastLast(__m128i x) {
    if constexpr (sizeof(Word) == 1) x = _mm_unpackhi_epi8(x, x);
    if constexpr (sizeof(Word) <= 2) x = _mm_shufflehi_epi16(x, 0xFF);
    return _mm_shuffle_epi32(x, 0xFF);
}

template <typename Word>
void encodeSse2(const unsigned char* in, unsigned char* out, std::uint32_t words) {
    const std::uint32_t w = sizeof(Word);
    const std::uint32_t body = words * w;
    if (words == 0) return;
    std::memcpy(out, in, w);
    std::uint32_t p = w;
    for (; p + 16 <= body; p += 16) {
        const __m128i current = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p));
        const __m128i previous = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p - w));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p), subtract<Word>(current, previous));
    }
    encodeFrom<Word>(in, out, p / w, words, load<Word>(in + p - w));
}

template <typename Word>
void decodeSse2(const unsigned char* in, unsigned char* out, std::uint32_t words) {
    const std::uint32_t w = sizeof(Word);
    const std::uint32_t body = words * w;
    __m128i before = _mm_setzero_si128();  // the sum of every block so far
    std::uint32_t p = 0;
    for (; p + 16 <= body; p += 16) {
        const __m128i own = runningSum<Word>(_mm_loadu_si128(reinterpret_cast<const __m128i*>(in + p)));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + p), add<Word>(own, before));
        before = add<Word>(before, broadcastLast<Word>(own));
    }
    decodeFrom<Word>(in, out, p / w, words, p ? load<Word>(out + p - w) : Word(0));
}

#define GLOWMOTH_AVX2 __attribute__((target("avx2")))

template <typename Word>
GLOWMOTH_AVX2 __m256i add256(__m256i a, __m256i b) {
    if constexpr (sizeof(Word) == 1) return _mm256_add_epi8(a, b);
    if constexpr (sizeof(Word) == 2) return _mm256_add_epi16(a, b);
    if constexpr (sizeof(Word) == 4) return _mm256_add_epi32(a, b);
}

// The same as runningSum, within each 16-byte half of the block.
template <typename Word>
GLOWMOTH_AVX2 __m256i halvesRunningSum(__m256i x) {
    if constexpr (sizeof(Word) == 1) x = add256<Word>(x, _mm256_slli_si256(x, 1));
    if constexpr (sizeof(Word) <= 2) x = add256<Word>(x, _mm256_slli_si256(x, 2));
    x = add256<Word>(x, _mm256_slli_si256(x, 4));
    return add256<Word>(x, _mm256_slli_si256(x, 8));
}

template <typename Word>
GLOWMOTH_AVX2 void decodeAvx2(const unsigned char* in, unsigned char* out, std::uint32_t words) {
    const std::uint32_t w = sizeof(Word);
    const std::uint32_t body = words * w;
    // Picks each half's last word into every word of that half.
    unsigned char lastOfHalf[32];
    for (unsigned i = 0; i < 32; ++i) lastOfHalf[i] = static_cast<unsigned char>(16 - w + i % w);
    const __m256i pick = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(lastOfHalf));
    __m256i before = _mm256_setzero_si256();
    std::uint32_t p = 0;
    for (; p + 32 <= body; p += 32) {
        const __m256i halves = halvesRunningSum<Word>(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(in + p)));
        const __m256i ends = _mm256_shuffle_epi8(halves, pick);           // low half's sum | high half's sum
        const __m256i lowIntoHigh = _mm256_permute2x128_si256(ends, ends, 0x08);  // 0 | low half's sum
        const __m256i own = add256<Word>(halves, lowIntoHigh);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + p), add256<Word>(own, before));
        const __m256i swapped = _mm256_permute2x128_si256(ends, ends, 0x01);
        before = add256<Word>(before, add256<Word>(ends, swapped));
    }
    decodeFrom<Word>(in, out, p / w, words, p ? load<Word>(out + p - w) : Word(0));
}

bool hasAvx2() {
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

#endif

}  // namespace

#if GLOWMOTH_DELTA_VECTORS

template <typename Word>
std::vector<NamedKernel> encoders() {
    return {{"SSE2", encodeSse2<Word>}};
}

template <typename Word>
std::vector<NamedKernel> decoders() {
    std::vector<NamedKernel> all = {{"SSE2", decodeSse2<Word>}};
    if (hasAvx2()) all.push_back({"AVX2", decodeAvx2<Word>});
    return all;
}

#else

template <typename Word>
std::vector<NamedKernel> encoders() {
    return {{"scalar", encodeScalar<Word>}};
}

template <typename Word>
std::vector<NamedKernel> decoders() {
    return {{"scalar", decodeScalar<Word>}};
}

#endif

// The widest version, chosen on first use.
template <typename Word>
void encode(const unsigned char* in, unsigned char* out, std::uint32_t words) {
    static const Kernel widest = encoders<Word>().back().kernel;
    widest(in, out, words);
}

template <typename Word>
void decode(const unsigned char* in, unsigned char* out, std::uint32_t words) {
    static const Kernel widest = decoders<Word>().back().kernel;
    widest(in, out, words);
}

#define GLOWMOTH_DELTA_WORD(Word)                                                    \
    template void encode<Word>(const unsigned char*, unsigned char*, std::uint32_t); \
    template void decode<Word>(const unsigned char*, unsigned char*, std::uint32_t); \
    template std::vector<NamedKernel> encoders<Word>();                              \
    template std::vector<NamedKernel> decoders<Word>();
GLOWMOTH_DELTA_WORD(std::uint8_t)
GLOWMOTH_DELTA_WORD(std::uint16_t)
GLOWMOTH_DELTA_WORD(std::uint32_t)

}  // namespace delta
