// ZLIB (id 0x00000001): the stored bytes are the input length n as a
// little-endian u32, then the zlib stream (RFC 1950) of the input made by
// zlib's one-call compress at its default level, without the stream's last
// four bytes (its Adler-32 checksum): the stored length is 4 + (S - 4) for a
// stream of S bytes. Unpacking also accepts a record with the whole stream.
// zlib makes every record; libdeflate, told the size up front, inflates them
// several times faster, and zlib decides whatever libdeflate cannot settle.
#include "archive/BuiltinCodecs.h"

#include <libdeflate.h>

#include <cstring>
#include <memory>
#include <zlib.h>

namespace {

// Deflate cannot expand data by more than about 1032 to 1; a record that
// claims a larger size than its stream could ever produce is damaged, and
// refusing it keeps a forged size field from asking for gigabytes.
constexpr std::uint64_t kMaxInflateRatio = 1040;
constexpr std::uint64_t kInflateSlack = 64;

// Inflates a stream that may lack its checksum. The record is sound when
// the stream ended, or when all `size` bytes came out and only the missing
// checksum is left unread: zlib then reports a buffer error, the result a
// reader of these records has always accepted. This is uncompress()'s own
// loop done by hand, because uncompress() calls that same state a data
// error when the record is empty (it inflates into a spare byte then).
bool inflateRecord(const unsigned char* stream, std::uint32_t streamLength, unsigned char* output,
                   std::uint32_t size, std::uint32_t& produced) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    z.next_in = const_cast<Bytef*>(stream);
    z.avail_in = streamLength;
    z.next_out = output;
    z.avail_out = size;
    const int result = inflate(&z, Z_FINISH);
    produced = static_cast<std::uint32_t>(z.total_out);
    inflateEnd(&z);
    return result == Z_STREAM_END || (result == Z_BUF_ERROR && produced == size);
}

struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// One decompressor per thread, made on first use: it is only tables, and
// making it for every record would cost more than inflating a small one.
libdeflate_decompressor* decompressor() {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> d(libdeflate_alloc_decompressor());
    return d.get();
}

// The two-byte zlib header as inflate() checks it: deflate with a window of
// at most 32 KiB, a check value that divides by 31, and no preset
// dictionary (which no record can supply).
bool plainZlibHeader(const unsigned char* stream, std::uint32_t streamLength) {
    if (streamLength < 2) return false;
    const unsigned cmf = stream[0];
    const unsigned flg = stream[1];
    return (cmf & 0x0F) == 8 && (cmf >> 4) <= 7 && (cmf * 256 + flg) % 31 == 0 && (flg & 0x20) == 0;
}

// The fast way through a record: the raw deflate data after the header,
// inflated by libdeflate straight into the `size` bytes the record
// promises. It settles only the records it can settle exactly as
// inflateRecord would: the deflate data ended and either all `size` bytes
// came out with no whole checksum behind them (the stored form), or a whole
// checksum follows and matches what came out (zlib reads and checks it).
// Everything else, damage included, is left to inflateRecord, so that on
// every stream an encoder can write the two ways decide alike. (On a few
// hand-made streams no encoder writes, libdeflate decodes where zlib stops:
// deflate's unused length symbols 286 and 287 or distance symbols 30 and
// 31, a code-length repeat past the codes' end, or the unused bit patterns
// of a code with one symbol or none.)
enum class FastResult { accepted, refused, undecided };

FastResult inflateRecordFast(const unsigned char* stream, std::uint32_t streamLength, unsigned char* output,
                             std::uint32_t size, std::uint32_t& produced) {
    if (!plainZlibHeader(stream, streamLength)) return FastResult::undecided;
    libdeflate_decompressor* d = decompressor();
    if (!d) return FastResult::undecided;
    std::size_t consumed = 0;
    std::size_t written = 0;
    if (libdeflate_deflate_decompress_ex(d, stream + 2, streamLength - 2, output, size, &consumed, &written) !=
        LIBDEFLATE_SUCCESS) {
        return FastResult::undecided;
    }
    produced = static_cast<std::uint32_t>(written);
    const std::size_t left = streamLength - 2 - consumed;
    if (left < 4) return written == size ? FastResult::accepted : FastResult::undecided;
    const unsigned char* check = stream + 2 + consumed;
    const std::uint32_t expected = (std::uint32_t(check[0]) << 24) | (std::uint32_t(check[1]) << 16) |
                                   (std::uint32_t(check[2]) << 8) | std::uint32_t(check[3]);
    return libdeflate_adler32(1, output, written) == expected ? FastResult::accepted : FastResult::refused;
}

class ZlibCodec final : public Codec {
public:
    ZlibCodec()
        : Codec(kCodecZlib, "ZLIB",
                "ZLIB data compression library Copyright (C) 1995-2022 Jean-loup Gailly and Mark Adler") {
        registerCodec(this);
    }

    void pack(const unsigned char* input, unsigned char*& output, std::uint32_t inputLength,
              std::uint32_t& outputLength) override {
        output = nullptr;
        outputLength = 0;
        const std::uint32_t workSize = zlibWorkBufferSize(inputLength);
        unsigned char* work = allocateBytes(workSize);
        if (!work) return;
        uLongf streamLength = workSize;
        if (compress(work, &streamLength, input, inputLength) < 0) {
            std::free(work);
            return;
        }
        unsigned char* stored = static_cast<unsigned char*>(std::malloc(streamLength + 4));
        if (!stored) {
            std::free(work);
            return;
        }
        writeLE32(stored, inputLength);
        std::memcpy(stored + 4, work, streamLength);
        std::free(work);
        // The buffer holds the whole stream, but only its first S bytes count:
        // the size in front pushes the checksum out of the stored record.
        output = stored;
        outputLength = static_cast<std::uint32_t>(streamLength);
    }

    // The size in front of the stream is what unpack allocates.
    std::uint64_t unpackedLength(const unsigned char* input, std::uint32_t inputLength) const override {
        return inputLength < 4 ? 0 : readLE32(input);
    }

    void unpack(const unsigned char* input, unsigned char*& output, std::uint32_t inputLength,
                std::uint32_t& outputLength) override {
        output = nullptr;
        outputLength = 0;
        if (inputLength < 4) return;
        const std::uint32_t size = readLE32(input);
        const std::uint32_t streamLength = inputLength - 4;
        if (size > std::uint64_t(streamLength) * kMaxInflateRatio + kInflateSlack) return;
        unsigned char* work = allocateBytes(size);
        if (!work) return;
        std::uint32_t produced = 0;
        const FastResult fast = inflateRecordFast(input + 4, streamLength, work, size, produced);
        if (fast == FastResult::refused ||
            (fast == FastResult::undecided && !inflateRecord(input + 4, streamLength, work, size, produced))) {
            std::free(work);
            return;
        }
        if (produced != size) {
            // A complete stream that ended early: hand out what it held.
            unsigned char* exact = allocateBytes(produced);
            if (!exact) {
                std::free(work);
                return;
            }
            if (produced) std::memcpy(exact, work, produced);
            std::free(work);
            work = exact;
        }
        output = work;
        outputLength = produced;
    }
};

}  // namespace

std::uint32_t zlibWorkBufferSize(std::uint32_t inputLength) {
    // The factor is the single-precision 1.01 (1.0099999904632568...) applied
    // in double precision: 100 bytes give 112 and 1000 give 1021.
    const float length = static_cast<float>(inputLength);
    const double scaled = static_cast<double>(length) * static_cast<double>(1.01f) + 12;
    // Past about 4.25 GB of input the size no longer fits 32 bits, and
    // converting it would be undefined.
    if (scaled >= 4294967295.0) return 0xFFFFFFFFu;
    return static_cast<std::uint32_t>(scaled);
}

Codec& zlibCodec() {
    static ZlibCodec codec;
    return codec;
}
