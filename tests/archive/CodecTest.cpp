// The registry and the six codecs on their own.
#include "archive/Codec.h"
#include "archive/DeltaFilter.h"

#include "TestSupport.h"

#include <cstring>
#include <string>
#include <zlib.h>

namespace {

struct Recorded {
    std::uint32_t id;
    std::string name;
    std::string description;
};

class RecordingVisitor : public CodecVisitor {
public:
    void visit(std::uint32_t id, const char* description, const char* name) override {
        seen.push_back({id, name, description});
    }
    std::vector<Recorded> seen;
};

ByteVector runCodec(std::uint32_t id, bool packing, const ByteVector& input) {
    Codec* codec = findCodec(id);
    EXPECT_NE(codec, nullptr);
    if (!codec) return {};
    unsigned char* output = nullptr;
    std::uint32_t length = 12345;
    if (packing) {
        codec->pack(input.data(), output, static_cast<std::uint32_t>(input.size()), length);
    } else {
        codec->unpack(input.data(), output, static_cast<std::uint32_t>(input.size()), length);
    }
    EXPECT_NE(output, nullptr);
    ByteVector result(output, output + (output ? length : 0));
    std::free(output);
    return result;
}

TEST(CodecRegistry, EnumeratesInRegistrationOrder) {
    RecordingVisitor visitor;
    enumerateCodecs(visitor);
    ASSERT_EQ(visitor.seen.size(), 6u);
    const std::uint32_t ids[] = {0x00000001, 0x74000000, 0x00000000, 0x00010000, 0x00030000, 0x00020000};
    const char* names[] = {"ZLIB", "Murk", "None", "Delta8", "Delta32", "Delta16"};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(visitor.seen[i].id, ids[i]) << i;
        EXPECT_EQ(visitor.seen[i].name, names[i]) << i;
    }
    EXPECT_EQ(visitor.seen[1].description, "Murk WQX Filter");
    EXPECT_EQ(visitor.seen[3].description, "8-bit delta encoding");
    EXPECT_EQ(visitor.seen[4].description, "32-bit delta encoding");
    EXPECT_EQ(visitor.seen[5].description, "16-bit delta encoding");
    EXPECT_EQ(visitor.seen[0].description.rfind("ZLIB data compression library ", 0), 0u);
    EXPECT_NE(visitor.seen[0].description.find("Jean-loup Gailly and Mark Adler"), std::string::npos);
}

TEST(CodecRegistry, NamesAndDescriptions) {
    EXPECT_STREQ(codecName(0x0000FFFF), "best");
    EXPECT_STREQ(codecDescription(0x0000FFFF), "Finds the best compressor by testing them all");
    EXPECT_STREQ(codecName(0x00000000), "None");
    EXPECT_STREQ(codecDescription(0x00000000), "No compression");
    EXPECT_STREQ(codecName(0x00000001), "ZLIB");
    EXPECT_STREQ(codecName(0x00000101), "Unknown");
    EXPECT_STREQ(codecDescription(0x12345678), "Unknown");
    EXPECT_EQ(findCodec(0x00000101), nullptr);
    EXPECT_EQ(findCodec(0x00020000)->id, 0x00020000u);
}

TEST(CodecRegistry, ParameterAndConfigure) {
    Codec* delta8 = findCodec(kCodecDelta8);
    ASSERT_NE(delta8, nullptr);
    EXPECT_EQ(delta8->parameter, 1);
    EXPECT_EQ(setCodecParameter(kCodecDelta8, 7), delta8);
    EXPECT_EQ(delta8->parameter, 7);
    setCodecParameter(kCodecDelta8, 1);

    EXPECT_EQ(setCodecParameter(0x00000042, 9), nullptr);
    for (Codec* c = firstCodec(); c; c = c->next) EXPECT_EQ(c->parameter, 1) << c->name;
    configureCodec(kCodecZlib, 3);   // does nothing, and must not fail
    configureCodec(0x00000042, 3);   // nobody has this id
}

TEST(CodecRegistry, RegisterPutsAtFrontAndUnregisterRemoves) {
    struct Extra : Codec {
        Extra() : Codec(0x00000042, "Extra", "test codec") {}
        void pack(const unsigned char*, unsigned char*& o, std::uint32_t, std::uint32_t& l) override {
            o = nullptr;
            l = 0;
        }
        void unpack(const unsigned char*, unsigned char*& o, std::uint32_t, std::uint32_t& l) override {
            o = nullptr;
            l = 0;
        }
    } extra;
    registerCodec(&extra);
    EXPECT_EQ(firstCodec(), &extra);
    EXPECT_EQ(findCodec(0x00000042), &extra);
    EXPECT_STREQ(codecName(0x00000042), "Extra");
    unregisterCodec(&extra);
    EXPECT_EQ(findCodec(0x00000042), nullptr);
    EXPECT_EQ(firstCodec()->id, kCodecZlib);
}

TEST(ZlibCodec, WorkBufferSizeUsesSinglePrecisionFactor) {
    EXPECT_EQ(zlibWorkBufferSize(100), 112u);
    EXPECT_EQ(zlibWorkBufferSize(1000), 1021u);
    EXPECT_EQ(zlibWorkBufferSize(0), 12u);
    // Near the top of the range the scaled size no longer fits 32 bits: it
    // stays at the largest value rather than wrapping to a small one.
    EXPECT_EQ(zlibWorkBufferSize(4200000000u), 4241999971u);
    for (std::uint32_t n : {4260000000u, 4294967040u, 0xFFFFFFFFu}) EXPECT_EQ(zlibWorkBufferSize(n), 0xFFFFFFFFu) << n;
}

TEST(ZlibCodec, RecordIsSizeThenStreamWithoutChecksum) {
    const ByteVector input = sampleText(5000);
    const ByteVector stored = runCodec(kCodecZlib, true, input);

    ByteVector stream(compressBound(input.size()));
    uLongf streamLength = stream.size();
    ASSERT_EQ(compress(stream.data(), &streamLength, input.data(), input.size()), Z_OK);

    ASSERT_EQ(stored.size(), streamLength);
    EXPECT_EQ(getLE32(stored, 0), 5000u);
    EXPECT_TRUE(std::equal(stored.begin() + 4, stored.end(), stream.begin()));
    EXPECT_EQ(runCodec(kCodecZlib, false, stored), input);
}

TEST(ZlibCodec, AcceptsRecordWithWholeStream) {
    const ByteVector input = sampleText(777);
    ByteVector stream(compressBound(input.size()));
    uLongf streamLength = stream.size();
    ASSERT_EQ(compress(stream.data(), &streamLength, input.data(), input.size()), Z_OK);
    stream.resize(streamLength);
    ByteVector record = {0x09, 0x03, 0x00, 0x00};  // 777
    putBytes(record, stream);
    EXPECT_EQ(runCodec(kCodecZlib, false, record), input);
}

TEST(ZlibCodec, EmptyInputRoundTrips) {
    const ByteVector stored = runCodec(kCodecZlib, true, {});
    EXPECT_EQ(getLE32(stored, 0), 0u);
    Codec* zlib = findCodec(kCodecZlib);
    unsigned char* out = nullptr;
    std::uint32_t length = 99;
    zlib->unpack(stored.data(), out, static_cast<std::uint32_t>(stored.size()), length);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(length, 0u);
    std::free(out);
}

TEST(ZlibCodec, MostCompressibleDataRoundTrips) {
    // Long runs of one byte compress about as far as deflate can go; the
    // codec's bound on believable sizes must still let them through.
    const ByteVector zeros(4 << 20, 0);
    const ByteVector stored = runCodec(kCodecZlib, true, zeros);
    EXPECT_LT(stored.size() * 1000, zeros.size() * 1);  // over a thousand to one
    EXPECT_EQ(runCodec(kCodecZlib, false, stored), zeros);
}

TEST(ZlibCodec, RefusesBrokenRecords) {
    Codec* zlib = findCodec(kCodecZlib);
    const ByteVector good = runCodec(kCodecZlib, true, sampleText(300));
    ByteVector garbage = good;
    garbage[4] ^= 0xFF;  // the stream's header no longer checks
    ByteVector forgedSize = good;
    forgedSize[3] = 0xFF;  // claims about 4 GiB from a few hundred bytes
    const ByteVector cases[] = {ByteVector{}, ByteVector{1, 0, 0}, garbage, forgedSize};
    for (const ByteVector& record : cases) {
        unsigned char* out = reinterpret_cast<unsigned char*>(1);
        std::uint32_t length = 99;
        zlib->unpack(record.data(), out, static_cast<std::uint32_t>(record.size()), length);
        EXPECT_EQ(out, nullptr) << record.size();
        EXPECT_EQ(length, 0u);
        std::free(out);
    }
}

TEST(ZlibCodec, SizeFieldMustMatchWhatTheStreamHolds) {
    // More bytes claimed than a checksum-less stream holds: the stream runs
    // out before the output is full, which is damage, not a missing checksum.
    ByteVector record = runCodec(kCodecZlib, true, sampleText(100));
    record[0] = 120;
    std::uint32_t decoded = 7;
    EXPECT_EQ(unpackChain(record.data(), static_cast<std::uint32_t>(record.size()), 1, &decoded), nullptr);
    EXPECT_EQ(decoded, 0u);

    // A complete stream shorter than its size field hands back what it held;
    // the reader then refuses it for not matching the recorded size.
    const ByteVector input = sampleText(100);
    ByteVector whole;
    putLE32(whole, 120);
    ByteVector stream(compressBound(input.size()));
    uLongf length = stream.size();
    ASSERT_EQ(compress(stream.data(), &length, input.data(), input.size()), Z_OK);
    whole.insert(whole.end(), stream.begin(), stream.begin() + length);
    unsigned char* out = unpackChain(whole.data(), static_cast<std::uint32_t>(whole.size()), 1, &decoded);
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(decoded, 100u);
    EXPECT_EQ(ByteVector(out, out + decoded), input);
    std::free(out);
}

// What zlib's own inflate makes of a record's stream: accepted when the
// stream ended, or when every byte of the stated size is out and only the
// checksum is missing; the bytes it produced either way.
bool zlibVerdict(const ByteVector& record, ByteVector& produced) {
    produced.clear();
    if (record.size() < 4) return false;
    const std::uint32_t size = getLE32(record, 0);
    ByteVector out(size + 1);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(record.data() + 4);
    z.avail_in = static_cast<uInt>(record.size() - 4);
    z.next_out = out.data();
    z.avail_out = size;
    const int result = inflate(&z, Z_FINISH);
    produced.assign(out.begin(), out.begin() + z.total_out);
    inflateEnd(&z);
    return result == Z_STREAM_END || (result == Z_BUF_ERROR && produced.size() == size);
}

ByteVector withSize(ByteVector record, std::uint32_t size) {
    for (int i = 0; i < 4; ++i) record[i] = static_cast<unsigned char>(size >> (8 * i));
    return record;
}

TEST(ZlibCodec, DecidesDamagedRecordsAsZlibDoes) {
    std::vector<std::pair<std::string, ByteVector>> cases;
    const std::pair<const char*, ByteVector> inputs[] = {
        {"text", sampleText(5000)},     // dynamic blocks
        {"noise", sampleNoise(3000)},  // a stored block
        {"short", bytesOf("moth")},     // a fixed block
        {"empty", ByteVector{}},
    };
    for (const auto& [label, input] : inputs) {
        const std::uint32_t n = static_cast<std::uint32_t>(input.size());
        ByteVector stream(compressBound(input.size()));
        uLongf streamLength = stream.size();
        ASSERT_EQ(compress(stream.data(), &streamLength, input.data(), input.size()), Z_OK);
        ByteVector whole;
        putLE32(whole, n);
        whole.insert(whole.end(), stream.begin(), stream.begin() + streamLength);
        const std::string name = label;

        // Cut anywhere: short streams, a stored record (4 bytes cut), part
        // of the checksum, the whole stream.
        for (std::size_t keep = 0; keep <= whole.size(); ++keep) {
            cases.push_back({name + " cut to " + std::to_string(keep), ByteVector(whole.begin(), whole.begin() + keep)});
        }
        ByteVector wrongCheck = whole;
        wrongCheck.back() ^= 1;
        cases.push_back({name + " wrong checksum", wrongCheck});
        ByteVector trailing = whole;
        putBytes(trailing, bytesOf("after the stream"));
        cases.push_back({name + " bytes after the checksum", trailing});
        const ByteVector stored(whole.begin(), whole.end() - 4);
        for (std::uint32_t size : {n + 1, n ? n - 1 : 0, 0u, 2 * n + 5}) {
            cases.push_back({name + " size " + std::to_string(size), withSize(stored, size)});
            cases.push_back({name + " whole stream, size " + std::to_string(size), withSize(whole, size)});
        }
        // Headers inflate() refuses or stops at: a preset dictionary, a
        // window over 32 KiB, another method, a check that fails.
        const std::pair<const char*, std::pair<unsigned char, unsigned char>> headers[] = {
            {"dictionary", {0x78, 0xBB}}, {"64 KiB window", {0x88, 0x98}}, {"method 7", {0x77, 0x9D}},
            {"bad check", {0x78, 0x9D}},  {"small window", {0x18, 0x95}},
        };
        for (const auto& [what, bytes] : headers) {
            ByteVector changed = stored;
            changed[4] = bytes.first;
            changed[5] = bytes.second;
            cases.push_back({name + " header: " + what, changed});
        }
    }

    Codec* zlib = findCodec(kCodecZlib);
    for (const auto& [name, record] : cases) {
        ByteVector expected;
        const bool accepted = zlibVerdict(record, expected);
        unsigned char* out = nullptr;
        std::uint32_t length = 99;
        zlib->unpack(record.data(), out, static_cast<std::uint32_t>(record.size()), length);
        ASSERT_EQ(out != nullptr, accepted) << name;
        if (out) EXPECT_EQ(ByteVector(out, out + length), expected) << name;
        else EXPECT_EQ(length, 0u) << name;
        std::free(out);
    }
}

struct DeltaExample {
    std::uint32_t id;
    ByteVector input;
    ByteVector packed;
};

TEST(DeltaCodecs, WorkedExamples) {
    const DeltaExample examples[] = {
        {kCodecDelta8, {10, 20, 15}, {10, 10, 251}},
        {kCodecDelta8, {200, 10}, {200, 66}},
        {kCodecDelta16, {0x01, 0x02, 0x03, 0x04, 0x05}, {0x01, 0x02, 0x02, 0x02, 0x05}},
        {kCodecDelta16, {0x01, 0x00, 0xFF, 0xFF}, {0x01, 0x00, 0xFE, 0xFF}},
        {kCodecDelta32, {1, 0, 0, 0, 0, 0, 0, 0, 7}, {1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 7}},
        {kCodecDelta32, {9, 8, 7}, {9, 8, 7}},  // shorter than one word: all tail
        {kCodecDelta16, {}, {}},
    };
    for (const DeltaExample& e : examples) {
        EXPECT_EQ(runCodec(e.id, true, e.input), e.packed) << codecName(e.id);
        EXPECT_EQ(runCodec(e.id, false, e.packed), e.input) << codecName(e.id);
    }
}

TEST(DeltaCodecs, UnpackInvertsPackForEveryLength) {
    for (std::uint32_t id : {kCodecDelta8, kCodecDelta16, kCodecDelta32}) {
        for (std::size_t n = 0; n <= 13; ++n) {
            const ByteVector input = sampleNoise(n, static_cast<std::uint32_t>(n + id));
            const ByteVector packed = runCodec(id, true, input);
            ASSERT_EQ(packed.size(), n);
            EXPECT_EQ(runCodec(id, false, packed), input) << codecName(id) << " n=" << n;
            // The tail passes through both ways unchanged.
            const std::size_t w = id == kCodecDelta8 ? 1 : id == kCodecDelta16 ? 2 : 4;
            for (std::size_t i = n - n % w; i < n; ++i) EXPECT_EQ(packed[i], input[i]);
        }
    }
}

// Every vector version of the delta loops, on whatever lengths and byte
// alignments of input and output, stores exactly the bytes the word-at-a-time
// definition stores, and writes nothing past the words it was given.
template <typename Word>
void checkKernelsAgainstDefinition() {
    const std::size_t w = sizeof(Word);
    struct Direction {
        const char* name;
        std::vector<delta::NamedKernel> kernels;
        delta::Kernel definition;
    };
    const Direction directions[] = {
        {"encode", delta::encoders<Word>(), delta::encodeScalar<Word>},
        {"decode", delta::decoders<Word>(), delta::decodeScalar<Word>},
    };
    // Lengths around the 16- and 32-byte blocks and their ends, and odd ones.
    std::vector<std::size_t> lengths;
    for (std::size_t n = 0; n <= 70; ++n) lengths.push_back(n);
    for (std::size_t n : {127u, 128u, 129u, 255u, 1000u, 4099u, 65537u}) lengths.push_back(n);
    constexpr std::size_t kGuard = 40;
    std::uint32_t seed = 1;
    for (const Direction& direction : directions) {
        ASSERT_FALSE(direction.kernels.empty());
        for (const delta::NamedKernel& kernel : direction.kernels) {
            for (std::size_t n : lengths) {
                const std::uint32_t words = static_cast<std::uint32_t>(n / w);
                const std::size_t inShift = seed % 16;
                const std::size_t outShift = (seed * 7 + 3) % 16;
                const ByteVector input = sampleNoise(n + inShift, ++seed);
                ByteVector expected(n + outShift + kGuard, 0xA5);
                ByteVector actual = expected;
                direction.definition(input.data() + inShift, expected.data() + outShift, words);
                kernel.kernel(input.data() + inShift, actual.data() + outShift, words);
                EXPECT_EQ(actual, expected) << direction.name << " " << kernel.name << " Delta" << 8 * w << " n=" << n
                                            << " shifts " << inShift << "," << outShift;
            }
        }
    }
}

TEST(DeltaCodecs, VectorLoopsStoreWhatTheDefinitionStores) {
    checkKernelsAgainstDefinition<std::uint8_t>();
    checkKernelsAgainstDefinition<std::uint16_t>();
    checkKernelsAgainstDefinition<std::uint32_t>();
}

TEST(MurkCodec, KnownKeystream) {
    const ByteVector zeros(16, 0);
    const ByteVector expected = {0xF1, 0x9C, 0xF7, 0x31, 0x87, 0x1F, 0x7A, 0x45,
                                 0xA9, 0x92, 0x0F, 0xFE, 0x69, 0x4A, 0x94, 0xEA};
    EXPECT_EQ(runCodec(kCodecMurk, true, zeros), expected);
}

TEST(MurkCodec, RestartsEveryBufferAndInvertsItself) {
    const ByteVector input = sampleText(1000);
    const ByteVector once = runCodec(kCodecMurk, true, input);
    ASSERT_EQ(once.size(), input.size());
    EXPECT_NE(once, input);
    EXPECT_EQ(runCodec(kCodecMurk, true, input), once);
    EXPECT_EQ(runCodec(kCodecMurk, true, once), input);
    EXPECT_EQ(runCodec(kCodecMurk, false, once), input);
    EXPECT_TRUE(runCodec(kCodecMurk, true, {}).empty());
}

TEST(NoneCodec, CopiesBytes) {
    const ByteVector input = sampleNoise(333);
    EXPECT_EQ(runCodec(kCodecNone, true, input), input);
    EXPECT_EQ(runCodec(kCodecNone, false, input), input);
    EXPECT_TRUE(runCodec(kCodecNone, true, {}).empty());
}

}  // namespace
