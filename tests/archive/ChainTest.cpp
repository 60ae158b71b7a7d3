// Codec chains and best selection.
#include "archive/Codec.h"

#include "TestSupport.h"

#include <cstring>
#include <memory>
#include <zlib.h>

namespace {

// Result of pack(): ok is false when packChain returns null. word holds the word as packChain left
// it, which best selection rewrites to name the winning compressor.
struct Packed {
    bool ok = false;
    std::uint32_t word = 0;
    ByteVector bytes;
};

// The unique_ptr owns the returned block, so it is released on every path. Its length bytes are
// copied out; on failure bytes stays empty and ok stays false.
Packed pack(const ByteVector& input, std::uint32_t word) {
    Packed result;
    result.word = word;
    std::unique_ptr<PackedBlock> block(
        packChain(input.data(), static_cast<std::uint32_t>(input.size()), result.word));
    if (!block) return result;
    result.ok = true;
    result.bytes.assign(block->data, block->data + block->length);
    return result;
}

// unpackChain returns a malloc'd buffer that the caller frees and writes its length through the
// pointer. No limit is passed, so no stage is bounded here.
bool unpack(const ByteVector& stored, std::uint32_t word, ByteVector& out) {
    std::uint32_t length = 0;
    unsigned char* data = unpackChain(stored.data(), static_cast<std::uint32_t>(stored.size()), word, &length);
    if (!data) return false;
    out.assign(data, data + length);
    std::free(data);
    return true;
}

// Returns the length of a complete zlib stream from compress(), with its trailing 4-byte checksum.
// A packed ZLIB record has this same length because it carries a 4-byte size field in front and
// drops that checksum.
std::size_t zlibStreamLength(const ByteVector& input) {
    ByteVector stream(compressBound(input.size()));
    uLongf length = stream.size();
    EXPECT_EQ(compress(stream.data(), &length, input.data(), input.size()), Z_OK);
    return length;
}

TEST(UnpackChain, CopyZlibAndLowByteFallback) {
    // Word 0 selects the None copy, so unpacking plain text gives the text back.
    const ByteVector input = sampleText(4000);
    ByteVector out;
    ASSERT_TRUE(unpack(input, 0, out));
    EXPECT_EQ(out, input);

    const Packed zlib = pack(input, 1);
    ASSERT_TRUE(zlib.ok);
    // 0x101 and 0xAB01 have no codec of their own. Unpacking falls back to their low byte 0x01,
    // which is ZLIB, so both inflate the record.
    for (std::uint32_t word : {0x00000001u, 0x00000101u, 0x0000AB01u}) {
        ASSERT_TRUE(unpack(zlib.bytes, word, out)) << std::hex << word;
        EXPECT_EQ(out, input);
    }
}

TEST(UnpackChain, UnknownIdsFail) {
    const ByteVector input = sampleText(100);
    ByteVector out;
    // Each word fails at one stage: 0x42 and 0x142 have no compressor even by low byte, 0x00040000
    // names no inner filter and 0x75000000 no outer one. 0xFFFF is the best marker, which only
    // packing accepts.
    for (std::uint32_t word : {0x00000042u, 0x00000142u, 0x00040000u, 0x75000000u, 0x0000FFFFu}) {
        EXPECT_FALSE(unpack(input, word, out)) << std::hex << word;
    }
}

// Packing takes ids exactly: the low-byte fallback applies only when reading, and unknown inner
// (0x04) or outer (0x01) bits fail as well.
TEST(PackChain, NoFallbackWhenPacking) {
    EXPECT_FALSE(pack(sampleText(100), 0x00000101).ok);
    EXPECT_FALSE(pack(sampleText(100), 0x00040001).ok);
    EXPECT_FALSE(pack(sampleText(100), 0x01000001).ok);
}

TEST(PackChain, ZlibBlockIsStreamLengthWithSizeInFront) {
    const ByteVector input = sampleText(2500);
    const Packed zlib = pack(input, 1);
    ASSERT_TRUE(zlib.ok);
    EXPECT_EQ(zlib.bytes.size(), zlibStreamLength(input));
    // The size field is little-endian at offset 0 and holds the unpacked length, here 2500.
    EXPECT_EQ(getLE32(zlib.bytes, 0), 2500u);
}

TEST(PackChain, EveryWordRoundTrips) {
    // 2 compressors times 4 inner filters times 2 outer filters give 16 words, each run over 4
    // inputs. The inputs are empty, one byte, and lengths 1001 and 515, which leave a partial word
    // for Delta16 and Delta32.
    const std::uint32_t compressors[] = {0x0000, 0x0001};
    const std::uint32_t inner[] = {0, kCodecDelta8, kCodecDelta16, kCodecDelta32};
    const std::uint32_t outer[] = {0, kCodecMurk};
    const ByteVector inputs[] = {ByteVector{}, ByteVector{7}, sampleText(1001), sampleNoise(515)};
    for (std::uint32_t c : compressors) {
        for (std::uint32_t i : inner) {
            for (std::uint32_t o : outer) {
                const std::uint32_t word = c | i | o;
                for (const ByteVector& input : inputs) {
                    const Packed packed = pack(input, word);
                    ASSERT_TRUE(packed.ok) << std::hex << word;
                    // A concrete word comes back unchanged; only the best marker is rewritten.
                    EXPECT_EQ(packed.word, word);
                    ByteVector out;
                    ASSERT_TRUE(unpack(packed.bytes, word, out)) << std::hex << word;
                    EXPECT_EQ(out, input) << std::hex << word << " n=" << input.size();
                }
            }
        }
    }
}

TEST(PackChain, StagesRunInnerCompressorOuter) {
    // Delta16 then ZLIB then Murk: undoing by hand in the mirror order gives
    // the input back.
    const ByteVector input = sampleText(600);
    const Packed packed = pack(input, kCodecMurk | kCodecDelta16 | kCodecZlib);
    ASSERT_TRUE(packed.ok);
    // Each unpack with a single-stage word peels one layer, outermost first.
    ByteVector unscrambled, inflated, restored;
    ASSERT_TRUE(unpack(packed.bytes, kCodecMurk, unscrambled));  // Murk over None
    ASSERT_TRUE(unpack(unscrambled, kCodecZlib, inflated));
    ASSERT_TRUE(unpack(inflated, kCodecDelta16, restored));     // Delta16 over None
    EXPECT_EQ(restored, input);
}

// One best-selection case: the word asked for and the word packChain is expected to leave behind.
struct BestCase {
    const char* what;
    ByteVector input;
    std::uint32_t word;
    std::uint32_t expected;
};

TEST(BestSelection, Winners) {
    // 0xFFFF in the low 16 bits asks for best. Inner and outer bits pass through and only the
    // compressor bits change: 0x0002FFFF on text becomes 0x00020001, which is Delta16 then ZLIB.
    const BestCase cases[] = {
        {"text shrinks with zlib", sampleText(5000), 0x0000FFFF, 0x00000001},
        {"noise grows with zlib", sampleNoise(7728), 0x0000FFFF, 0x00000000},
        {"empty data is smallest copied", ByteVector{}, 0x0000FFFF, 0x00000000},
        {"delta then choose", sampleText(3000), 0x0002FFFF, 0x00020001},
        {"delta then choose, noise", sampleNoise(3000), 0x0002FFFF, 0x00020000},
        {"choose then scramble", sampleText(3000), 0x7400FFFF, 0x74000001},
        {"choose then scramble, noise", sampleNoise(3000), 0x7400FFFF, 0x74000000},
    };
    for (const BestCase& c : cases) {
        const Packed packed = pack(c.input, c.word);
        ASSERT_TRUE(packed.ok) << c.what;
        EXPECT_EQ(packed.word, c.expected) << c.what;
        // kCodecBest never survives in the returned word, so that word can be passed straight to
        // unpack.
        EXPECT_NE(packed.word & kCompressorMask, kCodecBest) << c.what;
        ByteVector out;
        ASSERT_TRUE(unpack(packed.bytes, packed.word, out)) << c.what;
        EXPECT_EQ(out, c.input) << c.what;
    }
}

TEST(BestSelection, NoiseIsStoredUnchanged) {
    const ByteVector noise = sampleNoise(7728);
    // The stored bytes are the noise itself with no header, not just a None word.
    const Packed packed = pack(noise, 0xFFFF);
    ASSERT_TRUE(packed.ok);
    EXPECT_EQ(packed.word, 0u);
    EXPECT_EQ(packed.bytes, noise);
}

TEST(BestSelection, TieGoesToZlib) {
    // Find data whose zlib stream is exactly as long as the data itself:
    // noise followed by a run of zeros, the run grown until the two meet.
    ByteVector input;
    bool found = false;
    // The search stops at the first noise and zero-run pair whose stream length equals the input
    // length; the ASSERT below fails if no pair in range matches.
    for (std::size_t noise = 50; noise < 400 && !found; ++noise) {
        for (std::size_t zeros = 0; zeros < 64 && !found; ++zeros) {
            input = sampleNoise(noise);
            input.resize(noise + zeros, 0);
            found = zlibStreamLength(input) == input.size();
        }
    }
    ASSERT_TRUE(found);
    const Packed packed = pack(input, 0xFFFF);
    ASSERT_TRUE(packed.ok);
    EXPECT_EQ(packed.word, 1u);
    // A packed size equal to the input shows the ZLIB record was kept, although a plain copy would
    // have been just as small.
    EXPECT_EQ(packed.bytes.size(), input.size());
}

// A compressor that always fails, or a filter that does, to reach the
// chains' failure paths; leaks there show up under the sanitizers.
class FailingCodec : public Codec {
public:
    // The instance registers itself on construction and unregisters in its destructor, so it stays
    // in the registry only for the scope of the test that declares it.
    explicit FailingCodec(std::uint32_t id) : Codec(id, "Failing", "always fails") { registerCodec(this); }
    ~FailingCodec() override { unregisterCodec(this); }
    // Failure is signalled by a null output and a zero length; nothing is allocated.
    void pack(const unsigned char*, unsigned char*& o, std::uint32_t, std::uint32_t& l) override {
        o = nullptr;
        l = 0;
    }
    void unpack(const unsigned char*, unsigned char*& o, std::uint32_t, std::uint32_t& l) override {
        o = nullptr;
        l = 0;
    }
};

TEST(Chains, AFailingStageFailsTheChain) {
    FailingCodec compressor(0x00000042);
    FailingCodec outer(0x42000000);
    const ByteVector input = sampleText(500);
    // Stages run inner first, so Delta8 has already produced a buffer when compressor 0x42 fails;
    // the chain must release that buffer.
    std::uint32_t word = kCodecDelta8 | 0x42;
    EXPECT_EQ(packChain(input.data(), 500, word), nullptr);
    // On failure the caller's word is left as given.
    EXPECT_EQ(word, kCodecDelta8 | 0x42u);
    // Here the outer stage fails last, after Delta32 and ZLIB have each produced a buffer.
    word = 0x42000000u | kCodecDelta32 | kCodecZlib;
    EXPECT_EQ(packChain(input.data(), 500, word), nullptr);
    // With a failing outer stage every best candidate fails, so the whole pack fails and the best
    // marker stays in the word.
    word = 0x42000000u | kCodecBest;
    EXPECT_EQ(packChain(input.data(), 500, word), nullptr);
    EXPECT_EQ(word, 0x42000000u | kCodecBest);

    const Packed zlib = pack(input, 1);
    ByteVector out;
    EXPECT_FALSE(unpack(zlib.bytes, 0x42000000u | kCodecZlib, out));
    EXPECT_FALSE(unpack(zlib.bytes, kCodecDelta8 | 0x42u, out));
    // This call succeeds although its output is not the input: ZLIB inflates the record, then
    // Delta8 decodes those bytes. Only that the chain runs is checked.
    EXPECT_TRUE(unpack(zlib.bytes, kCodecDelta8 | kCodecZlib, out));  // Delta8 over the inflated bytes
}

TEST(Chains, AReplacedNoneCodecIsAlwaysCalled) {
    // The built-in None copy may be skipped between other stages; a codec
    // registered later under id 0 is found first and must run.
    FailingCodec replacement(0x00000000);
    const ByteVector input = sampleText(100);
    ByteVector out;
    // With the replacement under id 0, words whose compressor is None must fail, whether unpacking
    // through Delta8 or Murk or packing.
    EXPECT_FALSE(unpack(input, kCodecDelta8, out));
    EXPECT_FALSE(unpack(input, kCodecMurk, out));
    std::uint32_t word = kCodecDelta8;
    EXPECT_EQ(packChain(input.data(), 100, word), nullptr);
}

TEST(BestSelection, AFailingCandidateIsSkipped) {
    // Best tries the registered compressors; 0x42 fails and is passed over, and ZLIB still wins
    // for text.
    FailingCodec compressor(0x00000042);  // now first in the registry
    const Packed packed = pack(sampleText(2000), 0xFFFF);
    ASSERT_TRUE(packed.ok);
    EXPECT_EQ(packed.word, 1u);
}

// A compressor whose header claims a length; it records whether it ran.
class ClaimingCodec : public Codec {
public:
    // unpackedLength always reports claim_, whatever the input; unpack copies its input and sets
    // ran.
    ClaimingCodec(std::uint32_t id, std::uint64_t claim) : Codec(id, "Claiming", "claims a length"), claim_(claim) {
        registerCodec(this);
    }
    ~ClaimingCodec() override { unregisterCodec(this); }
    std::uint64_t unpackedLength(const unsigned char*, std::uint32_t) const override { return claim_; }
    void pack(const unsigned char*, unsigned char*& o, std::uint32_t, std::uint32_t& l) override {
        o = nullptr;
        l = 0;
    }
    void unpack(const unsigned char* in, unsigned char*& o, std::uint32_t n, std::uint32_t& l) override {
        ran = true;
        // Allocates one byte for empty input, so a successful empty unpack still returns a
        // non-null buffer.
        o = static_cast<unsigned char*>(std::malloc(n ? n : 1));
        if (n) std::memcpy(o, in, n);
        l = n;
    }
    bool ran = false;

private:
    std::uint64_t claim_;
};

TEST(UnpackChain, AStageThatWouldGrowPastTheLimitNeverRuns) {
    const ByteVector input = sampleText(100);
    // A stage is refused only when its claim exceeds both the limit and the input length: claim
    // 100 with limit 10 runs because 100 bytes already exist. The 0x100000000 case must compare as
    // more than 0xFFFFFFFF in 64 bits, not as 0.
    const struct {
        std::uint64_t claim;
        std::uint32_t limit;
        bool runs;
    } cases[] = {
        {1000, 1000, true},        // up to the limit
        {1001, 1000, false},       // past it
        {0x100000000ull, 0xFFFFFFFFu, false},
        {100, 10, true},           // no growth: the input already exists
        {50, 10, true},
    };
    for (const auto& c : cases) {
        ClaimingCodec codec(0x00000042, c.claim);
        // length starts at 7 so the check below proves it is written on both outcomes: 0 on
        // refusal, 100 (the copied input) on success.
        std::uint32_t length = 7;
        unsigned char* out = unpackChain(input.data(), 100, 0x42, &length, c.limit);
        EXPECT_EQ(codec.ran, c.runs) << c.claim << " " << c.limit;
        EXPECT_EQ(out != nullptr, c.runs);
        EXPECT_EQ(length, c.runs ? 100u : 0u);
        std::free(out);
    }
    // The outer and inner stages are bounded alike.
    ClaimingCodec outer(0x42000000, 5000);
    ByteVector out;
    // A null length pointer is accepted, and the limit 4999 is one below the outer codec's claim
    // of 5000.
    EXPECT_FALSE(unpackChain(input.data(), 100, 0x42000000, nullptr, 4999));
    EXPECT_FALSE(outer.ran);
    EXPECT_TRUE(unpack(input, 0x42000000, out));  // no limit given: no bound
}

TEST(UnpackChain, ZlibClaimsTheSizeInFrontOfItsStream) {
    const ByteVector input = sampleText(5000);
    const Packed zlib = pack(input, 1);
    ASSERT_TRUE(zlib.ok);
    // Under 4 bytes there is no size field, so ZLIB claims 0; with 4 bytes it reads the 5000 in
    // front. Delta8 claims its own input length, 77, because it neither grows nor shrinks data.
    EXPECT_EQ(findCodec(kCodecZlib)->unpackedLength(zlib.bytes.data(), 3), 0u);
    EXPECT_EQ(findCodec(kCodecZlib)->unpackedLength(zlib.bytes.data(), 4), 5000u);
    EXPECT_EQ(findCodec(kCodecDelta8)->unpackedLength(zlib.bytes.data(), 77), 77u);
    const auto bounded = [&](std::uint32_t word, std::uint32_t limit) {
        std::uint32_t length = 0;
        unsigned char* out = unpackChain(zlib.bytes.data(), static_cast<std::uint32_t>(zlib.bytes.size()), word,
                                         &length, limit);
        std::free(out);
        return out != nullptr && length == 5000;
    };
    EXPECT_TRUE(bounded(kCodecZlib, 5000));
    EXPECT_FALSE(bounded(kCodecZlib, 4999));
    // Delta16 adds no growth, but the ZLIB stage beneath it still claims 5000, which is over 4999.
    EXPECT_FALSE(bounded(kCodecDelta16 | kCodecZlib, 4999));
}

}  // namespace
