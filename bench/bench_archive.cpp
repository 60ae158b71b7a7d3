// The archive's codecs and chains beside the work they wrap, measured in one
// run: memcpy for None and the filters, zlib's compress and uncompress called
// directly for ZLIB, and opening an archive of 1,000 records for one of
// 100,000. At the end the program prints each measurement as a ratio of its
// reference, with its target where it has one: None unpack at least 0.8 of
// memcpy; ZLIB unpack (libdeflate) at least 2.5 times uncompress on English
// prose and 1.5 times on the show's pictures; each delta filter at least 0.25 of
// memcpy both ways; the time per record of opening 100,000 records at most
// 3 times that of opening 1,000.
#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"
#include "archive/Codec.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <dirent.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

using Bytes = std::vector<unsigned char>;

// Picture-like data: runs and gradients with some noise, so zlib has work
// to do and still shrinks it (about 3 to 1).
Bytes sampleData(std::size_t n) {
    Bytes out(n);
    std::uint32_t x = 2463534242u;
    unsigned char value = 0;
    for (std::size_t i = 0; i < n; ++i) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        if ((x & 0x3F) == 0) value = static_cast<unsigned char>(x >> 24);
        else if ((x & 0x7) == 0) value = static_cast<unsigned char>(value + 1);
        out[i] = (x & 0x300) == 0 ? static_cast<unsigned char>(x >> 16) : value;
    }
    return out;
}

constexpr std::size_t kLarge = 1 << 20;
constexpr std::size_t kSmall = 64 << 10;

const Bytes& data(std::size_t n) {
    static std::map<std::size_t, Bytes> cache;
    auto it = cache.find(n);
    if (it == cache.end()) it = cache.emplace(n, sampleData(n)).first;
    return it->second;
}

std::uint32_t readSize(const Bytes& record) {
    return std::uint32_t(record[0]) | (std::uint32_t(record[1]) << 8) | (std::uint32_t(record[2]) << 16) |
           (std::uint32_t(record[3]) << 24);
}

// Word salad: English words drawn with a falling frequency, in sentences of
// five to twenty words, in lines of about seventy characters. zlib shrinks
// it about 2.8 to 1, with shorter matches than in prose.
Bytes sampleText(std::size_t n) {
    static const char* const words[] = {
        "the", "of", "and", "a", "to", "in", "is", "you", "that", "it", "he", "was", "for", "on", "are", "as",
        "with", "his", "they", "at", "be", "this", "have", "from", "or", "one", "had", "by", "word", "but", "not",
        "what", "all", "were", "we", "when", "your", "can", "said", "there", "use", "an", "each", "which", "she",
        "do", "how", "their", "if", "will", "up", "other", "about", "out", "many", "then", "them", "these", "so",
        "some", "her", "would", "make", "like", "him", "into", "time", "has", "look", "two", "more", "write",
        "go", "see", "number", "no", "way", "could", "people", "my", "than", "first", "water", "been", "call",
        "who", "oil", "its", "now", "find", "long", "down", "day", "did", "get", "come", "made", "may", "part",
        "moth", "lamp", "night", "glow", "wing", "dust", "window", "garden", "silver", "light", "circle", "hum",
        "softly", "evening", "shadow", "flutter", "moon", "warm", "quiet", "porch", "summer", "bright", "still",
        "across", "beneath", "through", "toward", "always", "never", "again", "slowly", "suddenly", "perhaps",
    };
    constexpr std::size_t kWords = sizeof words / sizeof words[0];
    Bytes out;
    out.reserve(n + 32);
    std::uint32_t x = 88172645u;
    auto next = [&x] {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        return x;
    };
    std::size_t lineStart = 0;
    while (out.size() < n) {
        const std::uint32_t sentence = 5 + next() % 16;
        for (std::uint32_t i = 0; i < sentence && out.size() < n; ++i) {
            // The product of two uniform draws favours the first words.
            const std::size_t pick = (std::size_t(next() % kWords) * (next() % kWords)) / kWords;
            std::string word = words[pick];
            if (i == 0) word[0] = static_cast<char>(word[0] - 'a' + 'A');
            if (i + 1 == sentence) word += next() % 5 == 0 ? "?" : ".";
            else if (next() % 9 == 0) word += ",";
            if (out.size() - lineStart + word.size() > 70) {
                out.push_back('\n');
                lineStart = out.size();
            } else if (out.size() != lineStart) {
                out.push_back(' ');
            }
            out.insert(out.end(), word.begin(), word.end());
        }
    }
    out.resize(n);
    return out;
}

const Bytes& text(std::size_t n) {
    static std::map<std::size_t, Bytes> cache;
    auto it = cache.find(n);
    if (it == cache.end()) it = cache.emplace(n, sampleText(n)).first;
    return it->second;
}

// English prose: the licence texts every Debian system carries (base-files
// puts them in /usr/share/common-licenses), whole files in name order, over
// again until there are n bytes. About 300 KB of them, so a repeat lies
// beyond deflate's 32 KiB window. zlib shrinks them about 4 to 1. Empty
// when there are none.
const Bytes& prose(std::size_t n) {
    static std::map<std::size_t, Bytes> cache;
    static const Bytes all = [] {
        const char* const folder = "/usr/share/common-licenses";
        std::vector<std::string> names;
        if (DIR* dir = opendir(folder)) {
            while (const dirent* e = readdir(dir)) names.push_back(e->d_name);
            closedir(dir);
        }
        std::sort(names.begin(), names.end());
        Bytes bytes;
        for (const std::string& name : names) {
            const std::string path = std::string(folder) + "/" + name;
            struct stat info;
            // Links name a licence that is there under its own name too.
            if (lstat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
            std::ifstream file(path, std::ios::binary);
            bytes.insert(bytes.end(), std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        return bytes;
    }();
    auto it = cache.find(n);
    if (it == cache.end()) {
        Bytes bytes;
        while (!all.empty() && bytes.size() < n) bytes.insert(bytes.end(), all.begin(), all.end());
        if (!all.empty()) bytes.resize(n);
        it = cache.emplace(n, std::move(bytes)).first;
    }
    return it->second;
}

struct Stored {
    std::uint32_t word = 0;
    Bytes bytes;
};

// A ZLIB record of `in`, as the codec stores it.
Bytes zlibRecord(const Bytes& in) {
    std::uint32_t word = kCodecZlib;
    std::unique_ptr<PackedBlock> block(packChain(in.data(), static_cast<std::uint32_t>(in.size()), word));
    if (!block) std::abort();
    return Bytes(block->data, block->data + block->length);
}

// Records unpacked through the chain, as the reader does, against zlib's
// uncompress over the same stored bytes (the stream without its checksum,
// so uncompress ends on its buffer error once every byte is out).
void unpackRecords(benchmark::State& state, const std::vector<Bytes>& records, std::size_t total) {
    for (auto _ : state) {
        for (const Bytes& record : records) {
            std::uint32_t length = 0;
            unsigned char* out =
                unpackChain(record.data(), static_cast<std::uint32_t>(record.size()), kCodecZlib, &length);
            if (!out) std::abort();
            benchmark::DoNotOptimize(out);
            std::free(out);
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(total));
}

void uncompressRecords(benchmark::State& state, const std::vector<Bytes>& records, std::size_t total) {
    std::vector<Bytes> outs;
    for (const Bytes& record : records) outs.emplace_back(std::max<std::size_t>(1, readSize(record)));
    for (auto _ : state) {
        for (std::size_t i = 0; i < records.size(); ++i) {
            const Bytes& record = records[i];
            uLongf length = readSize(record);
            const int r = uncompress(outs[i].data(), &length, record.data() + 4, record.size() - 4);
            if ((r != Z_BUF_ERROR && r != Z_OK) || length != readSize(record)) std::abort();
            benchmark::DoNotOptimize(outs[i].data());
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(total));
}

Stored packed(std::size_t n, std::uint32_t word) {
    Stored s;
    s.word = word;
    std::unique_ptr<PackedBlock> block(packChain(data(n).data(), static_cast<std::uint32_t>(n), s.word));
    if (!block) std::abort();
    s.bytes.assign(block->data, block->data + block->length);
    return s;
}

void setBytes(benchmark::State& state, std::size_t n) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

// ---------------------------------------------------------------- references

void BM_Memcpy(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Bytes& in = data(n);
    Bytes out(n);
    for (auto _ : state) {
        std::memcpy(out.data(), in.data(), n);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    setBytes(state, n);
}
BENCHMARK(BM_Memcpy)->Arg(kSmall)->Arg(kLarge);

void BM_ZlibCompressDirect(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Bytes& in = data(n);
    Bytes out(compressBound(n));
    for (auto _ : state) {
        uLongf length = out.size();
        if (compress(out.data(), &length, in.data(), n) != Z_OK) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, n);
}
BENCHMARK(BM_ZlibCompressDirect)->Arg(kLarge);

void BM_ZlibUncompressDirect(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Bytes& in = data(n);
    Bytes stream(compressBound(n));
    uLongf streamLength = stream.size();
    if (compress(stream.data(), &streamLength, in.data(), n) != Z_OK) std::abort();
    Bytes out(n);
    for (auto _ : state) {
        uLongf length = n;
        if (uncompress(out.data(), &length, stream.data(), streamLength) != Z_OK) std::abort();
        benchmark::DoNotOptimize(out.data());
    }
    setBytes(state, n);
}
BENCHMARK(BM_ZlibUncompressDirect)->Arg(kSmall)->Arg(kLarge);

// ---------------------------------------------------------------- codecs

void packOne(benchmark::State& state, std::uint32_t id) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Bytes& in = data(n);
    Codec* codec = findCodec(id);
    for (auto _ : state) {
        unsigned char* out = nullptr;
        std::uint32_t length = 0;
        codec->pack(in.data(), out, static_cast<std::uint32_t>(n), length);
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    setBytes(state, n);
}

// Unpacking through the chain, as the reader does, from the codec's own
// stored bytes.
void unpackOne(benchmark::State& state, std::uint32_t word) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Stored stored = packed(n, word);
    for (auto _ : state) {
        std::uint32_t length = 0;
        unsigned char* out =
            unpackChain(stored.bytes.data(), static_cast<std::uint32_t>(stored.bytes.size()), stored.word, &length);
        if (!out || length != n) std::abort();
        benchmark::DoNotOptimize(out);
        std::free(out);
    }
    setBytes(state, n);
}

void BM_PackNone(benchmark::State& s) { packOne(s, kCodecNone); }
void BM_UnpackNone(benchmark::State& s) { unpackOne(s, kCodecNone); }
void BM_PackZlib(benchmark::State& s) { packOne(s, kCodecZlib); }
void BM_UnpackZlib(benchmark::State& s) { unpackOne(s, kCodecZlib); }
void BM_PackDelta8(benchmark::State& s) { packOne(s, kCodecDelta8); }
void BM_UnpackDelta8(benchmark::State& s) { unpackOne(s, kCodecDelta8); }
void BM_PackDelta16(benchmark::State& s) { packOne(s, kCodecDelta16); }
void BM_UnpackDelta16(benchmark::State& s) { unpackOne(s, kCodecDelta16); }
void BM_PackDelta32(benchmark::State& s) { packOne(s, kCodecDelta32); }
void BM_UnpackDelta32(benchmark::State& s) { unpackOne(s, kCodecDelta32); }
void BM_PackMurk(benchmark::State& s) { packOne(s, kCodecMurk); }
void BM_UnpackMurk(benchmark::State& s) { unpackOne(s, kCodecMurk); }
BENCHMARK(BM_PackNone)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_UnpackNone)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_PackZlib)->Arg(kLarge);
BENCHMARK(BM_UnpackZlib)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_PackDelta8)->Arg(kLarge);
BENCHMARK(BM_UnpackDelta8)->Arg(kLarge);
BENCHMARK(BM_PackDelta16)->Arg(kLarge);
BENCHMARK(BM_UnpackDelta16)->Arg(kLarge);
BENCHMARK(BM_PackDelta32)->Arg(kLarge);
BENCHMARK(BM_UnpackDelta32)->Arg(kLarge);
BENCHMARK(BM_PackMurk)->Arg(kLarge);
BENCHMARK(BM_UnpackMurk)->Arg(kLarge);

// ZLIB unpack on English prose, on word salad, and on the show's nineteen
// pictures (already compressed PNG files, so their streams are mostly stored
// blocks), each record as the codec stores it.
constexpr const char* kNoProse = "no licence texts in /usr/share/common-licenses";

void BM_UnpackZlibProse(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    if (prose(n).empty()) return state.SkipWithError(kNoProse);
    unpackRecords(state, {zlibRecord(prose(n))}, n);
}
void BM_UncompressProse(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    if (prose(n).empty()) return state.SkipWithError(kNoProse);
    uncompressRecords(state, {zlibRecord(prose(n))}, n);
}
BENCHMARK(BM_UnpackZlibProse)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_UncompressProse)->Arg(kSmall)->Arg(kLarge);

void BM_UnpackZlibText(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    unpackRecords(state, {zlibRecord(text(n))}, n);
}
void BM_UncompressText(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    uncompressRecords(state, {zlibRecord(text(n))}, n);
}
BENCHMARK(BM_UnpackZlibText)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_UncompressText)->Arg(kSmall)->Arg(kLarge);

struct Pictures {
    std::vector<Bytes> records;
    std::size_t total = 0;
    std::string missing;

    Pictures() {
        for (int i = 1; i <= 19; ++i) {
            const std::string path = std::string(GLOWMOTH_PICTURE_DIR) + "/2t" + std::to_string(i) + ".png";
            std::ifstream file(path, std::ios::binary);
            if (!file) {
                missing = path + " is missing: build the target glowmoth_pictures";
                return;
            }
            const Bytes picture((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
            records.push_back(zlibRecord(picture));
            total += picture.size();
        }
    }
};

const Pictures& pictures() {
    static Pictures p;
    return p;
}

void BM_UnpackZlibPictures(benchmark::State& state) {
    const Pictures& p = pictures();
    if (!p.missing.empty()) return state.SkipWithError(p.missing.c_str());
    unpackRecords(state, p.records, p.total);
}
void BM_UncompressPictures(benchmark::State& state) {
    const Pictures& p = pictures();
    if (!p.missing.empty()) return state.SkipWithError(p.missing.c_str());
    uncompressRecords(state, p.records, p.total);
}
BENCHMARK(BM_UnpackZlibPictures);
BENCHMARK(BM_UncompressPictures);

// ---------------------------------------------------------------- chains

void packWord(benchmark::State& state, std::uint32_t word) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Bytes& in = data(n);
    for (auto _ : state) {
        std::uint32_t w = word;
        std::unique_ptr<PackedBlock> block(packChain(in.data(), static_cast<std::uint32_t>(n), w));
        if (!block) std::abort();
        benchmark::DoNotOptimize(block->data);
    }
    setBytes(state, n);
}

// The chains in use: ZLIB alone (the shipped archive), a delta filter before
// it, the scrambling filter after it, and best selection.
void BM_PackChainDelta16Zlib(benchmark::State& s) { packWord(s, kCodecDelta16 | kCodecZlib); }
void BM_UnpackChainDelta16Zlib(benchmark::State& s) { unpackOne(s, kCodecDelta16 | kCodecZlib); }
void BM_PackChainZlibMurk(benchmark::State& s) { packWord(s, kCodecMurk | kCodecZlib); }
void BM_UnpackChainZlibMurk(benchmark::State& s) { unpackOne(s, kCodecMurk | kCodecZlib); }
void BM_PackChainDelta16ZlibMurk(benchmark::State& s) { packWord(s, kCodecMurk | kCodecDelta16 | kCodecZlib); }
void BM_UnpackChainDelta16ZlibMurk(benchmark::State& s) { unpackOne(s, kCodecMurk | kCodecDelta16 | kCodecZlib); }
BENCHMARK(BM_PackChainDelta16Zlib)->Arg(kLarge);
BENCHMARK(BM_UnpackChainDelta16Zlib)->Arg(kLarge);
BENCHMARK(BM_PackChainZlibMurk)->Arg(kLarge);
BENCHMARK(BM_UnpackChainZlibMurk)->Arg(kLarge);
BENCHMARK(BM_PackChainDelta16ZlibMurk)->Arg(kLarge);
BENCHMARK(BM_UnpackChainDelta16ZlibMurk)->Arg(kLarge);

// Best selection packs with every compressor; its reference is the same
// work done directly: one compress and one memcpy.
void BM_BestSelectionDirect(benchmark::State& state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Bytes& in = data(n);
    Bytes stream(compressBound(n));
    Bytes copy(n);
    for (auto _ : state) {
        uLongf length = stream.size();
        if (compress(stream.data(), &length, in.data(), n) != Z_OK) std::abort();
        std::memcpy(copy.data(), in.data(), n);
        benchmark::DoNotOptimize(stream.data());
        benchmark::DoNotOptimize(copy.data());
    }
    setBytes(state, n);
}
void BM_PackBestSelection(benchmark::State& s) { packWord(s, kCodecBest); }
BENCHMARK(BM_BestSelectionDirect)->Arg(kLarge);
BENCHMARK(BM_PackBestSelection)->Arg(kLarge);

// ---------------------------------------------------------------- archives

// Nineteen entries of 64 KiB, stored with ZLIB like the shipped pictures.
struct ShowArchive {
    std::string path;
    std::vector<std::string> names;
    std::vector<Bytes> stored;  // each entry's ZLIB record
    std::size_t total = 0;

    ShowArchive() {
        path = "/tmp/glowmoth-bench-" + std::to_string(getpid()) + ".dat";
        ArchiveWriter* writer = createArchive(path.c_str());
        if (!writer) std::abort();
        for (int i = 1; i <= 19; ++i) {
            Bytes entry = sampleData(kSmall);
            entry[0] = static_cast<unsigned char>(i);
            names.push_back("data/2t" + std::to_string(i) + ".png");
            std::uint32_t word = kCodecZlib;
            std::unique_ptr<PackedBlock> block(packChain(entry.data(), static_cast<std::uint32_t>(kSmall), word));
            stored.emplace_back(block->data, block->data + block->length);
            if (!writer->addEntry(names.back().c_str(), entry.data(), static_cast<std::uint32_t>(kSmall), word)) {
                std::abort();
            }
            total += kSmall;
        }
        if (!writer->finish(kCodecZlib)) std::abort();
    }
    ~ShowArchive() { std::remove(path.c_str()); }
};

ShowArchive& showArchive() {
    static ShowArchive archive;
    return archive;
}

void BM_OpenArchiveReadAll(benchmark::State& state) {
    ShowArchive& show = showArchive();
    for (auto _ : state) {
        Archive* archive = openArchive(show.path.c_str());
        if (!archive) std::abort();
        for (const std::string& name : show.names) {
            std::int32_t size = 0;
            void* entry = archive->readEntry(name.c_str(), size);
            if (!entry) std::abort();
            benchmark::DoNotOptimize(entry);
            std::free(entry);
        }
        delete archive;
    }
    setBytes(state, show.total);
}

// The inflating alone, from memory, for the same nineteen records.
void BM_UncompressAllDirect(benchmark::State& state) {
    ShowArchive& show = showArchive();
    Bytes out(kSmall);
    for (auto _ : state) {
        for (const Bytes& record : show.stored) {
            uLongf length = kSmall;
            const int r = uncompress(out.data(), &length, record.data() + 4, record.size() - 4);
            if (r != Z_BUF_ERROR && r != Z_OK) std::abort();
            benchmark::DoNotOptimize(out.data());
        }
    }
    setBytes(state, show.total);
}
BENCHMARK(BM_UncompressAllDirect);
BENCHMARK(BM_OpenArchiveReadAll);

// Archives of many small records, as a tool might write for a large game:
// names in folders, one byte each, the directory packed with ZLIB. Opening
// reads and merges every record; its time per record should not grow with
// the number of records.
struct ManyRecords {
    std::string path;
    std::vector<std::string> names;

    explicit ManyRecords(std::size_t count) {
        path = "/tmp/glowmoth-bench-" + std::to_string(getpid()) + "-" + std::to_string(count) + ".dat";
        ArchiveWriter* writer = createArchive(path.c_str());
        if (!writer) std::abort();
        for (std::size_t i = 0; i < count; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "levels/%03zu/tiles/tile%06zu.png", i % 997, i);
            names.push_back(name);
            const unsigned char byte = static_cast<unsigned char>(i);
            if (!writer->addEntry(name, &byte, 1, kCodecNone)) std::abort();
        }
        if (!writer->finish(kCodecZlib)) std::abort();
    }
    ~ManyRecords() { std::remove(path.c_str()); }
};

const ManyRecords& manyRecords(std::size_t count) {
    static std::map<std::size_t, std::unique_ptr<ManyRecords>> archives;
    std::unique_ptr<ManyRecords>& archive = archives[count];
    if (!archive) archive = std::make_unique<ManyRecords>(count);
    return *archive;
}

constexpr std::int64_t kFewRecords = 1000;
constexpr std::int64_t kManyRecords = 100000;

void BM_OpenRecords(benchmark::State& state) {
    const ManyRecords& records = manyRecords(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        Archive* archive = openArchive(records.path.c_str());
        if (!archive) std::abort();
        benchmark::DoNotOptimize(archive->firstEntry());
        delete archive;
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_OpenRecords)->Arg(kFewRecords)->Arg(kManyRecords)->Unit(benchmark::kMillisecond);

// Finding every name once in an open archive.
void BM_FindRecords(benchmark::State& state) {
    const ManyRecords& records = manyRecords(static_cast<std::size_t>(state.range(0)));
    std::unique_ptr<Archive> archive(openArchive(records.path.c_str()));
    if (!archive) std::abort();
    for (auto _ : state) {
        for (const std::string& name : records.names) {
            if (!archive->findEntry(name.c_str())) std::abort();
        }
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_FindRecords)->Arg(kFewRecords)->Arg(kManyRecords)->Unit(benchmark::kMillisecond);

// ---------------------------------------------------------------- ratios

// Keeps each benchmark's best rate (bytes or records per second, over
// repetitions) and, at the end, prints every measurement as a ratio of its
// reference, with its target where it has one.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.run_type != Run::RT_Iteration || run.error_occurred) continue;
            for (const char* counter : {"bytes_per_second", "items_per_second"}) {
                auto it = run.counters.find(counter);
                if (it == run.counters.end()) continue;
                double& best = rate[run.run_name.str()];
                best = std::max(best, static_cast<double>(it->second.value));
            }
        }
    }

    // Returns false when a target was missed.
    bool printRatios() const {
        // A speed ratio is the measurement's rate over its reference's, and
        // its target a least value; a time ratio is the measurement's time
        // per byte or record over its reference's, and its target a most.
        enum Kind { speed, time };
        struct Pair {
            std::string measured;
            std::string reference;
            Kind kind;
            double target;  // 0: none
        };
        const std::string L = "/" + std::to_string(kLarge);
        const std::string S = "/" + std::to_string(kSmall);
        const std::string few = "/" + std::to_string(kFewRecords);
        const std::string many = "/" + std::to_string(kManyRecords);
        const Pair pairs[] = {
            {"BM_UnpackNone" + S, "BM_Memcpy" + S, speed, 0.8},
            {"BM_UnpackNone" + L, "BM_Memcpy" + L, speed, 0.8},
            {"BM_PackNone" + L, "BM_Memcpy" + L, speed, 0},
            {"BM_UnpackZlibProse" + S, "BM_UncompressProse" + S, speed, 2.5},
            {"BM_UnpackZlibProse" + L, "BM_UncompressProse" + L, speed, 2.5},
            {"BM_UnpackZlibText" + S, "BM_UncompressText" + S, speed, 0},
            {"BM_UnpackZlibText" + L, "BM_UncompressText" + L, speed, 0},
            {"BM_UnpackZlibPictures", "BM_UncompressPictures", speed, 1.5},
            {"BM_UnpackZlib" + S, "BM_ZlibUncompressDirect" + S, speed, 0},
            {"BM_UnpackZlib" + L, "BM_ZlibUncompressDirect" + L, speed, 0},
            {"BM_PackZlib" + L, "BM_ZlibCompressDirect" + L, speed, 0},
            {"BM_PackDelta8" + L, "BM_Memcpy" + L, speed, 0.25},
            {"BM_UnpackDelta8" + L, "BM_Memcpy" + L, speed, 0.25},
            {"BM_PackDelta16" + L, "BM_Memcpy" + L, speed, 0.25},
            {"BM_UnpackDelta16" + L, "BM_Memcpy" + L, speed, 0.25},
            {"BM_PackDelta32" + L, "BM_Memcpy" + L, speed, 0.25},
            {"BM_UnpackDelta32" + L, "BM_Memcpy" + L, speed, 0.25},
            {"BM_UnpackMurk" + L, "BM_Memcpy" + L, speed, 0},
            {"BM_UnpackChainDelta16Zlib" + L, "BM_ZlibUncompressDirect" + L, speed, 0},
            {"BM_UnpackChainZlibMurk" + L, "BM_ZlibUncompressDirect" + L, speed, 0},
            {"BM_PackBestSelection" + L, "BM_BestSelectionDirect" + L, speed, 0},
            {"BM_OpenArchiveReadAll", "BM_UncompressAllDirect", speed, 0},
            {"BM_OpenRecords" + many, "BM_OpenRecords" + few, time, 3},
            {"BM_FindRecords" + many, "BM_FindRecords" + few, time, 0},
        };
        bool met = true;
        std::printf("\nEach measurement as a ratio of the reference measured in this run\n"
                    "(speed: its rate over the reference's; time: its time per byte or record over the reference's):\n");
        for (const Pair& p : pairs) {
            auto m = rate.find(p.measured);
            auto r = rate.find(p.reference);
            if (m == rate.end() || r == rate.end() || r->second <= 0 || m->second <= 0) continue;
            const double ratio = p.kind == speed ? m->second / r->second : r->second / m->second;
            std::printf("  %-33s / %-31s %-5s %6.3f", p.measured.c_str(), p.reference.c_str(),
                        p.kind == speed ? "speed" : "time", ratio);
            if (p.target > 0) {
                const bool ok = p.kind == speed ? ratio >= p.target : ratio <= p.target;
                met = met && ok;
                std::printf("  (target %s %.2f: %s)", p.kind == speed ? ">=" : "<=", p.target, ok ? "met" : "NOT MET");
            }
            std::printf("\n");
        }
        return met;
    }

private:
    std::map<std::string, double> rate;
};

}  // namespace

int main(int argc, char** argv) {
    // Each iteration allocates and frees a few buffers of up to 1 MiB. With
    // glibc's defaults, freeing two of them at once returns the heap's top to
    // the kernel, and the next iteration faults it back in page by page: the
    // loop would measure that, not the codecs. A program that reads an
    // archive pays it once, so keep the heap.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 64 << 20);
    // Three repetitions by default, interleaved in random order, so that
    // each measurement and its reference meet the machine in the same moods;
    // the ratios take each benchmark's best.
    std::vector<char*> args(argv, argv + argc);
    static char repetitions[] = "--benchmark_repetitions=3";
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    bool repetitionsGiven = false;
    for (int i = 1; i < argc; ++i) repetitionsGiven |= std::strncmp(argv[i], "--benchmark_repetitions", 23) == 0;
    if (!repetitionsGiven) {
        args.push_back(repetitions);
        args.push_back(interleave);
    }
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const bool met = reporter.printRatios();
    std::printf("%s\n", met ? "Every target met." : "Some targets NOT MET (see above).");
    benchmark::Shutdown();
    return 0;
}
