// The shared body of the three delta filters. The input is read as
// n / W whole little-endian words of W bytes, then a tail of n mod W bytes.
// The first word and the tail are stored unchanged; every later word is
// stored as its difference from the previous input word, modulo 2^(8W).
// Output length always equals input length.
#pragma once

#include "archive/BuiltinCodecs.h"

#include <cstring>
#include <vector>

namespace delta {

template <typename Word>
Word load(const unsigned char* p) {
    Word w = 0;
    for (unsigned i = 0; i < sizeof(Word); ++i) w = Word(w | (Word(p[i]) << (8 * i)));
    return w;
}

template <typename Word>
void store(unsigned char* p, Word w) {
    for (unsigned i = 0; i < sizeof(Word); ++i) p[i] = static_cast<unsigned char>(w >> (8 * i));
}

// Words j0 .. words - 1 of `in` into `out`, given the input word before j0
// (encoding) or the output word before it (decoding); 0 before word 0.
template <typename Word>
void encodeFrom(const unsigned char* in, unsigned char* out, std::uint32_t j0, std::uint32_t words, Word previous) {
    for (std::uint32_t j = j0; j < words; ++j) {
        const Word current = load<Word>(in + j * sizeof(Word));
        store(out + j * sizeof(Word), Word(current - previous));
        previous = current;
    }
}

template <typename Word>
void decodeFrom(const unsigned char* in, unsigned char* out, std::uint32_t j0, std::uint32_t words, Word previous) {
    for (std::uint32_t j = j0; j < words; ++j) {
        previous = Word(load<Word>(in + j * sizeof(Word)) + previous);
        store(out + j * sizeof(Word), previous);
    }
}

// The definitions, one word at a time: `words` whole words of `in` into
// `out`. Encoding is each word less the one before; decoding the running
// sum that undoes it.
template <typename Word>
void encodeScalar(const unsigned char* in, unsigned char* out, std::uint32_t words) {
    encodeFrom<Word>(in, out, 0, words, 0);
}

template <typename Word>
void decodeScalar(const unsigned char* in, unsigned char* out, std::uint32_t words) {
    decodeFrom<Word>(in, out, 0, words, 0);
}

using Kernel = void (*)(const unsigned char* in, unsigned char* out, std::uint32_t words);

struct NamedKernel {
    const char* name;
    Kernel kernel;
};

// The same results sixteen or thirty-two bytes at a time, with the widest
// vectors this processor has (DeltaKernels.cpp).
template <typename Word>
void encode(const unsigned char* in, unsigned char* out, std::uint32_t words);
template <typename Word>
void decode(const unsigned char* in, unsigned char* out, std::uint32_t words);

// Every version this processor can run, narrowest first, so that tests can
// hold each to the definitions; encode and decode use the last.
template <typename Word>
std::vector<NamedKernel> encoders();
template <typename Word>
std::vector<NamedKernel> decoders();

}  // namespace delta

template <typename Word>
class DeltaFilter : public Codec {
public:
    DeltaFilter(std::uint32_t id, const char* name, const char* description)
        : Codec(id, name, description) {}

    void pack(const unsigned char* input, unsigned char*& output, std::uint32_t inputLength,
              std::uint32_t& outputLength) override {
        run(input, output, inputLength, outputLength, delta::encode<Word>);
    }

    void unpack(const unsigned char* input, unsigned char*& output, std::uint32_t inputLength,
                std::uint32_t& outputLength) override {
        run(input, output, inputLength, outputLength, delta::decode<Word>);
    }

private:
    static void run(const unsigned char* input, unsigned char*& output, std::uint32_t n,
                    std::uint32_t& outputLength, delta::Kernel kernel) {
        output = allocateBytes(n);
        if (!output) {
            outputLength = 0;
            return;
        }
        const std::uint32_t words = n / sizeof(Word);
        const std::uint32_t body = words * std::uint32_t(sizeof(Word));
        if (n > body) std::memcpy(output + body, input + body, n - body);
        kernel(input, output, words);
        outputLength = n;
    }
};
