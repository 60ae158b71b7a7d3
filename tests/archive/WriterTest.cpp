// The writer: the bytes it lays down, and reading them back.
#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"
#include "archive/Codec.h"

#include "TestSupport.h"

#include <csignal>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <zlib.h>

namespace {

// Names differ for each index and gain a byte at 10, so "data/2t1.png" is 12 bytes and
// "data/2t19.png" is 13; the directory walk below advances by each name's own length, not by a
// fixed record size.
std::string pictureName(int i) { return "data/2t" + std::to_string(i) + ".png"; }

// Deterministic, so any check can rebuild the expected bytes: every third index gives seeded noise
// of 500 + 37·i bytes (i = 3 gives 611), the rest text of 800 + 50·i bytes (i = 1 gives 850).
ByteVector pictureBytes(int i) {
    return i % 3 == 0 ? sampleNoise(500 + 37 * i, static_cast<std::uint32_t>(i)) : sampleText(800 + 50 * i);
}

class WriterTest : public ::testing::Test {
protected:
    ScratchDir dir;
};

TEST_F(WriterTest, NineteenFilesLayout) {
    const std::string path = dir.file("show.dat");
    ArchiveWriter* writer = createArchive(path.c_str());
    ASSERT_NE(writer, nullptr);
    std::vector<std::uint32_t> packedLengths;
    // All nineteen entries use codec word 1; addEntry returns the block's length after its 4-byte
    // length word, kept here to walk the blocks later.
    for (int i = 1; i <= 19; ++i) {
        const ByteVector data = pictureBytes(i);
        const std::uint32_t packed =
            writer->addEntry(pictureName(i).c_str(), data.data(), static_cast<std::uint32_t>(data.size()), 1);
        // These inputs are non-empty, so a zero return means a refusal or failure, and every later
        // offset would be off.
        ASSERT_GT(packed, 0u) << i;
        packedLengths.push_back(packed);
    }
    EXPECT_EQ(writer->entryCount(), 19u);
    ASSERT_EQ(writer->finish(1), 1);  // the writer is gone now

    const ByteVector file = readFile(path);
    ASSERT_GT(file.size(), 20u);
    // The header is 12 bytes: the magic, the directory's offset at 4 and the directory's unpacked
    // length at 8, which the inflate check below compares against.
    EXPECT_EQ(ByteVector(file.begin(), file.begin() + 4), bytesOf("WQX3"));
    // Blocks in the order added, from offset 12.
    std::size_t at = 12;
    std::vector<std::uint32_t> offsets;
    for (int i = 0; i < 19; ++i) {
        offsets.push_back(static_cast<std::uint32_t>(at));
        // Example: a first block with a packed length of 300 has its length word at 12, its data
        // at 16, and puts the second block at 12 + 4 + 300 = 316.
        EXPECT_EQ(getLE32(file, at), packedLengths[i]);
        EXPECT_EQ(getLE32(file, at + 4), pictureBytes(i + 1).size());  // ZLIB's size field
        at += 4 + packedLengths[i];
    }
    EXPECT_EQ(getLE32(file, 4), at);  // the directory follows the last block
    EXPECT_EQ(getLE32(file, at), 1u);  // directory codec word
    // The footer holds the file's length and its magic.
    EXPECT_EQ(getLE32(file, file.size() - 8), file.size());
    EXPECT_EQ(ByteVector(file.end() - 4, file.end()), bytesOf("3WQX"));

    // Inflate the directory: newest first, so file 19 leads.
    const std::uint32_t packedDirectory = getLE32(file, at + 4);
    // The directory's packed length follows its codec word, so its stream begins at at + 8;
    // unpackChain returns a buffer the caller frees with std::free and reports the unpacked length
    // through decoded.
    std::uint32_t decoded = 0;
    unsigned char* records = unpackChain(file.data() + at + 8, packedDirectory, 1, &decoded);
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(decoded, getLE32(file, 8));
    const ByteVector directory(records, records + decoded);
    std::free(records);
    // Each record is a fixed 14 bytes (unpacked size, block offset, codec word, 16-bit
    // little-endian name length) plus the name without a terminator; file 19's record is 14 + 13 =
    // 27 bytes.
    std::size_t r = 0;
    for (int i = 19; i >= 1; --i) {
        const std::string name = pictureName(i);
        EXPECT_EQ(getLE32(directory, r), pictureBytes(i).size());
        EXPECT_EQ(getLE32(directory, r + 4), offsets[i - 1]);
        EXPECT_EQ(getLE32(directory, r + 8), 1u);
        EXPECT_EQ(directory[r + 12] | (directory[r + 13] << 8), static_cast<int>(name.size()));
        EXPECT_EQ(std::string(directory.begin() + r + 14, directory.begin() + r + 14 + name.size()), name);
        r += 14 + name.size();
    }
    // Ending exactly at the directory's end shows there are no records past the nineteen and no
    // padding.
    EXPECT_EQ(r, directory.size());

    // Read back, stand-alone and appended to another file.
    ByteVector program = sampleNoise(3333, 5);
    // With 3333 bytes ahead of it, the reader must find the header away from offset 0, while the
    // block offsets in the records, which count from the header, must still lead to the right
    // blocks.
    putBytes(program, file);
    ASSERT_TRUE(writeFile(dir.file("program"), program));
    for (const std::string& p : {path, dir.file("program")}) {
        Archive* archive = openArchive(p.c_str(), 0);
        ASSERT_NE(archive, nullptr) << p;
        int i = 1;
        // Entries come back in the order they were added, file 1 first, though the directory on
        // disk lists them newest first.
        for (const ArchiveEntry* e = archive->firstEntry(); e; e = e->next, ++i) {
            EXPECT_EQ(e->name, pictureName(i));
            EXPECT_EQ(readAll(*archive, e->name), pictureBytes(i));
        }
        // Twenty only if exactly nineteen entries were walked.
        EXPECT_EQ(i, 20);
        delete archive;
    }
}

TEST_F(WriterTest, ZlibBlockIsSizeAndStreamWithoutChecksum) {
    const std::string path = dir.file("z.dat");
    const ByteVector data = sampleText(4096);
    ArchiveWriter* writer = createArchive(path.c_str());
    ASSERT_NE(writer, nullptr);
    ASSERT_GT(writer->addEntry("z", data.data(), 4096, 1), 0u);
    ASSERT_EQ(writer->finish(0), 1);

    // compress() writes a zlib stream at the default level: a two-byte header, the deflate data
    // and a four-byte Adler-32 trailer.
    ByteVector stream(compressBound(data.size()));
    uLongf streamLength = stream.size();
    ASSERT_EQ(compress(stream.data(), &streamLength, data.data(), data.size()), Z_OK);
    const ByteVector file = readFile(path);
    // The block drops the trailer but carries the 4-byte size field, so its length word equals the
    // whole stream's length: for a 120-byte stream, 4 + (120 - 4) = 120.
    ASSERT_EQ(getLE32(file, 12), streamLength);
    EXPECT_EQ(getLE32(file, 16), 4096u);
    // The writer's stream matches compress() byte for byte up to where the trailer would start.
    EXPECT_TRUE(std::equal(file.begin() + 20, file.begin() + 20 + (streamLength - 4), stream.begin()));
    // The directory follows the 4-byte length word and the block, both after the 12-byte header.
    EXPECT_EQ(getLE32(file, 4), 12 + 4 + streamLength);
}

TEST_F(WriterTest, EmptyArchiveBytes) {
    const std::string path = dir.file("empty.dat");
    ArchiveWriter* writer = createArchive(path.c_str());
    ASSERT_NE(writer, nullptr);
    ASSERT_EQ(writer->finish(0), 1);
    // Seven 32-bit words, 28 bytes: magic, directory offset 12, unpacked directory length 0,
    // directory codec word 0, packed directory length 0, the file's length 28 and the reversed
    // magic.
    ByteVector expected;
    putBytes(expected, "WQX3");
    putLE32(expected, 12);
    putLE32(expected, 0);
    putLE32(expected, 0);
    putLE32(expected, 0);
    putLE32(expected, 28);
    putBytes(expected, "3WQX");
    EXPECT_EQ(readFile(path), expected);
    Archive* archive = openArchive(path.c_str());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->firstEntry(), nullptr);
    delete archive;
}

TEST_F(WriterTest, BestSelectionStoresTheWinner) {
    const std::string path = dir.file("best.dat");
    // A low half of 0xFFFF asks for best selection; stored is the word the directory must hold,
    // whose low half names the winning compressor (1 for text, 0 for noise) while the high half,
    // the filter, stays as given.
    const struct {
        const char* name;
        ByteVector data;
        std::uint32_t word;
        std::uint32_t stored;
    } cases[] = {
        {"text", sampleText(3000), 0x0000FFFF, 0x00000001},
        {"noise", sampleNoise(7728), 0x0000FFFF, 0x00000000},
        {"delta", sampleText(3000), 0x0002FFFF, 0x00020001},
        {"murk", sampleText(3000), 0x7400FFFF, 0x74000001},
        {"murk-noise", sampleNoise(900), 0x7400FFFF, 0x74000000},
    };
    ArchiveWriter* writer = createArchive(path.c_str());
    ASSERT_NE(writer, nullptr);
    for (const auto& c : cases) {
        ASSERT_GT(writer->addEntry(c.name, c.data.data(), static_cast<std::uint32_t>(c.data.size()), c.word), 0u);
    }
    ASSERT_EQ(writer->finish(0xFFFF), 1);

    Archive* archive = openArchive(path.c_str());
    ASSERT_NE(archive, nullptr);
    for (const auto& c : cases) {
        const ArchiveEntry* e = archive->findEntry(c.name);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->codecWord, c.stored) << c.name;
        EXPECT_EQ(readAll(*archive, c.name), c.data);
    }
    // The noise is stored as it is: its block holds the bytes unchanged.
    std::FILE* f = archive->openEntryStream("noise");
    ASSERT_NE(f, nullptr);
    ByteVector stored(7728);
    ASSERT_EQ(std::fread(stored.data(), 1, stored.size(), f), stored.size());
    archive->closeEntryStream(f);
    EXPECT_EQ(stored, sampleNoise(7728));
    delete archive;

    const ByteVector file = readFile(path);
    EXPECT_EQ(getLE32(file, getLE32(file, 4)) & 0xFFFF, 1u);  // the directory compresses
}

TEST_F(WriterTest, SameNameTwiceReadsTheFirstCopy) {
    const std::string path = dir.file("twice.dat");
    ArchiveWriter* writer = createArchive(path.c_str());
    ASSERT_NE(writer, nullptr);
    ASSERT_GT(writer->addEntry("n", "first", 5, 0), 0u);
    ASSERT_GT(writer->addEntry("n", "second!", 7, 1), 0u);
    ASSERT_EQ(writer->finish(1), 1);
    // Each record is 14 bytes plus the one-byte name, so two copies of "n" make an unpacked
    // directory of 30 bytes: duplicates are kept, not merged.
    EXPECT_EQ(getLE32(readFile(path), 8), 2u * (14 + 1));  // two records
    Archive* archive = openArchive(path.c_str());
    ASSERT_NE(archive, nullptr);
    // The name resolves to the copy added first.
    EXPECT_EQ(readAll(*archive, "n"), bytesOf("first"));
    delete archive;
}

TEST_F(WriterTest, EmptyEntryIsRecordedThoughItReturnsZero) {
    const std::string path = dir.file("e.dat");
    ArchiveWriter* writer = createArchive(path.c_str());
    ASSERT_NE(writer, nullptr);
    // Here a zero return is no refusal; only entryCount shows that the entry was kept.
    EXPECT_EQ(writer->addEntry("empty", nullptr, 0, 0), 0u);
    EXPECT_EQ(writer->entryCount(), 1u);
    EXPECT_EQ(writer->addEntry("also-empty", "", 0, 0xFFFF), 0u);  // None wins on empty data
    EXPECT_EQ(writer->entryCount(), 2u);
    ASSERT_EQ(writer->finish(0), 1);
    Archive* archive = openArchive(path.c_str());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->hasEntry("empty"), 1);
    EXPECT_EQ(archive->findEntry("also-empty")->codecWord, 0u);
    std::int32_t size = -1;
    // Even for zero bytes readEntry hands back a non-null buffer, released with std::free.
    void* data = archive->readEntry("empty", size);
    EXPECT_NE(data, nullptr);
    EXPECT_EQ(size, 0);
    std::free(data);
    delete archive;
}

TEST_F(WriterTest, Refusals) {
    const std::string path = dir.file("r.dat");
    ArchiveWriter* writer = createArchive(path.c_str());
    ASSERT_NE(writer, nullptr);
    // 65535 is the largest length a record's 16-bit name field can hold; one byte more is refused.
    const std::string longest(65535, 'n');
    const std::string tooLong(65536, 'n');
    EXPECT_EQ(writer->addEntry(tooLong.c_str(), "abc", 3, 0), 0u);
    EXPECT_EQ(writer->addEntry("unknown", "abc", 3, 0x00000101), 0u);  // no fallback when packing
    // 0x0004 in the high half is a filter the registry does not list, refused like an unknown
    // compressor.
    EXPECT_EQ(writer->addEntry("unknown-filter", "abc", 3, 0x00040000), 0u);
    EXPECT_EQ(writer->addEntry(nullptr, "abc", 3, 0), 0u);
    // None of the four refusals was recorded.
    EXPECT_EQ(writer->entryCount(), 0u);
    // With codec None the returned length is just the 3 data bytes.
    EXPECT_EQ(writer->addEntry(longest.c_str(), "abc", 3, 0), 3u);

    // A directory word nobody has fails before anything is written; the
    // writer stays and can finish again.
    EXPECT_EQ(writer->finish(0x00000042), 0);
    EXPECT_EQ(writer->finish(1), 1);

    Archive* archive = openArchive(path.c_str());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(readAll(*archive, longest.c_str()), bytesOf("abc"));
    EXPECT_EQ(archive->firstEntry()->next, nullptr);
    delete archive;

    EXPECT_EQ(createArchive(dir.file("no/such/folder/x.dat").c_str()), nullptr);
    EXPECT_EQ(createArchive(nullptr), nullptr);
}

TEST_F(WriterTest, FullDeviceFailsAtCreation) {
    // Writes to /dev/full fail for lack of space, and creation reports that at once by returning
    // null instead of leaving it to the first addEntry.
    EXPECT_EQ(createArchive("/dev/full"), nullptr);
}

// Caps the size of files this process may write, so that a write past the
// cap fails the way a full disk does.
class FileSizeCap {
public:
    explicit FileSizeCap(rlim_t bytes) {
        // The old limit is kept for the destructor to restore.
        getrlimit(RLIMIT_FSIZE, &saved_);
        // With SIGXFSZ ignored, a write crossing the cap fails with an error instead of ending the
        // process under the signal's default action.
        previousHandler_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit cap = saved_;
        // Only the soft limit drops; the hard limit stays, so the destructor can raise it back
        // without privilege.
        cap.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &cap);
    }
    ~FileSizeCap() {
        setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previousHandler_);
    }

private:
    rlimit saved_{};
    void (*previousHandler_)(int) = SIG_DFL;
};

TEST_F(WriterTest, WriteErrorsInAddEntry) {
    const std::string path = dir.file("full.dat");
    const ByteVector big = sampleNoise(20000);
    FileSizeCap cap(8192);
    ArchiveWriter* writer = createArchive(path.c_str());
    ASSERT_NE(writer, nullptr);
    // "small" takes 12 + 4 + 3 = 19 bytes, well under the cap.
    EXPECT_EQ(writer->addEntry("small", "abc", 3, 0), 3u);
    // Stored as None, "big" needs 20000 more bytes and crosses the 8192-byte cap.
    EXPECT_EQ(writer->addEntry("big", big.data(), 20000, 0), 0u);
    EXPECT_TRUE(writer->failed());
    EXPECT_EQ(writer->entryCount(), 1u);
    // Once failed, the writer refuses even a small entry, and finish returns 0 without releasing
    // the writer, so the caller deletes it.
    EXPECT_EQ(writer->addEntry("small2", "abc", 3, 0), 0u);
    EXPECT_EQ(writer->finish(0), 0);
    delete writer;  // abandoned
}

TEST_F(WriterTest, WriteErrorsInFinish) {
    const std::string path = dir.file("full.dat");
    const ByteVector block = sampleNoise(8000);
    FileSizeCap cap(8192);
    ArchiveWriter* writer = createArchive(path.c_str());
    ASSERT_NE(writer, nullptr);
    // The 8016 bytes leave 176 under the cap.
    ASSERT_EQ(writer->addEntry("fits", block.data(), 8000, 0), 8000u);  // 12 + 4 + 8000 bytes
    // A name long enough that the directory no longer fits under the cap.
    const std::string name(300, 'd');
    // An empty entry writes no block but still adds a record.
    EXPECT_EQ(writer->addEntry(name.c_str(), "", 0, 0), 0u);
    EXPECT_EQ(writer->entryCount(), 2u);
    // Stored as None, the two records of 14 + 4 and 14 + 300 bytes make 332, which with the 8-byte
    // directory header and 8-byte footer brings the file to 8364 bytes, past 8192.
    EXPECT_EQ(writer->finish(0), 0);
    EXPECT_TRUE(writer->failed());
    // A later finish fails again instead of retrying.
    EXPECT_EQ(writer->finish(0), 0);
    delete writer;
}

// Memory that reads as zeros and costs next to nothing: reads map the
// kernel's shared zero page.
class ZeroPages {
public:
    explicit ZeroPages(std::size_t length) : length_(length) {
        // Read-only with MAP_NORESERVE, so 2 GiB of address space commits no memory; data_ is null
        // when mapping fails, and only a real mapping is unmapped.
        void* p = mmap(nullptr, length, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<unsigned char*>(p);
        if (data_) madvise(data_, length, MADV_HUGEPAGE);  // fewer faults where the kernel allows
    }
    ~ZeroPages() {
        if (data_) munmap(data_, length_);
    }
    const unsigned char* data() const { return data_; }

private:
    std::size_t length_;
    unsigned char* data_;
};

TEST_F(WriterTest, RefusesWhatTheReaderCouldNotRead) {
    // The reader hands sizes out as signed 32-bit values and seeks only to
    // positions below 2 GiB, so neither an entry of 2 GiB nor a block that
    // would push the directory 2 GiB past the header can be read back.
    const std::string path = dir.file("big.dat");
    const ZeroPages zeros(0x80000000u);
    ASSERT_NE(zeros.data(), nullptr);
    ArchiveWriter* writer = createArchive(path.c_str());
    ASSERT_NE(writer, nullptr);
    // 0x80000000 is one past the largest signed 32-bit size; the refusal shows in tooLarge, not as
    // a write failure.
    EXPECT_EQ(writer->addEntry("two-gib", zeros.data(), 0x80000000u, 1), 0u);
    EXPECT_TRUE(writer->tooLarge());
    EXPECT_EQ(writer->entryCount(), 0u);

    // After a first block of 4 + 3 bytes at 12, a stored block of 2 GiB - 17
    // bytes would end 7 bytes past the last position a reader reaches.
    EXPECT_EQ(writer->addEntry("small", "abc", 3, 0), 3u);
    // A successful add clears tooLarge, so it describes only the latest call.
    EXPECT_FALSE(writer->tooLarge());
    EXPECT_EQ(writer->addEntry("second", zeros.data(), 0x7FFFFFFFu - 16, 0), 0u);
    EXPECT_TRUE(writer->tooLarge());
    // A size refusal writes nothing, so the writer has not failed and can still finish with only
    // "small".
    EXPECT_FALSE(writer->failed());
    EXPECT_EQ(writer->entryCount(), 1u);
    ASSERT_EQ(writer->finish(0), 1);

    Archive* archive = openArchive(path.c_str());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->hasEntry("second"), 0);
    EXPECT_EQ(readAll(*archive, "small"), bytesOf("abc"));
    delete archive;
}
}  // namespace
