// The reader, over archives written by hand from the byte layout, so that it
// is checked against the format rather than against the writer.
#include "archive/Archive.h"
#include "archive/Codec.h"

#include "TestSupport.h"

#include <cstring>
#include <string>
#include <zlib.h>

namespace {

// A hand-built entry. `stored` goes into its block unchanged, so a test can give a `size` or
// `word` that disagrees with what those bytes actually decode to.
struct HandRecord {
    std::string name;
    ByteVector stored;   // the bytes of the entry's PackedBlock
    std::uint32_t size;  // unpacked size as recorded
    // The codec word copied into the directory record. In these tests, 0 stores the bytes as they
    // are and 1 marks a ZLIB record built by zlibRecord.
    std::uint32_t word;
};

// Ways to break the directory on purpose. The defaults produce a consistent archive with a plain
// directory stored under word 0.
struct HandOptions {
    std::uint32_t directoryWord = 0;
    // When set, `directoryLength` replaces the true unpacked length in the header, so the header
    // can disagree with the directory bytes.
    bool overrideDirectoryLength = false;
    std::uint32_t directoryLength = 0;
    // The trim is applied after the header length is taken. Without an override, the header
    // therefore still counts the dropped bytes.
    std::size_t cutRecordBytes = 0;  // drop bytes from the end of the records
};

// Blocks in the order given, the directory newest first, stored with the
// directory word (only 0 and 1 are built here), then the footer.
ByteVector handArchive(const std::vector<HandRecord>& records, const HandOptions& options = {}) {
    ByteVector out;
    // Header: the magic, then two placeholders for the directory offset and the unpacked directory
    // length. Both are patched at bytes 4 to 11 once they are known.
    putBytes(out, "WQX3");
    putLE32(out, 0);
    putLE32(out, 0);
    std::vector<std::uint32_t> offsets;
    for (const HandRecord& r : records) {
        // Each offset points at the block's 4-byte length field and is relative to the archive
        // start, so the first block always sits at 12.
        offsets.push_back(static_cast<std::uint32_t>(out.size()));
        putLE32(out, static_cast<std::uint32_t>(r.stored.size()));
        putBytes(out, r.stored);
    }
    ByteVector directory;
    // Walking backwards makes the directory newest first. Each record is a 14-byte fixed part
    // (size, offset, word, name length) followed by the name, so "abc" takes 17 bytes.
    for (std::size_t i = records.size(); i-- > 0;) {
        putLE32(directory, records[i].size);
        putLE32(directory, offsets[i]);
        putLE32(directory, records[i].word);
        putLE16(directory, static_cast<std::uint16_t>(records[i].name.size()));
        putBytes(directory, records[i].name);
    }
    const std::uint32_t directoryLength =
        options.overrideDirectoryLength ? options.directoryLength : static_cast<std::uint32_t>(directory.size());
    // Trimming happens after the header length is fixed, and before compression, so a ZLIB
    // directory is cut the same way as a plain one.
    directory.resize(directory.size() - options.cutRecordBytes);

    ByteVector storedDirectory = directory;
    // With word 1, the directory block holds its unpacked size followed by the zlib stream without
    // its last four bytes, the same shape zlibRecord gives an entry.
    if (options.directoryWord == 1) {
        storedDirectory.clear();
        putLE32(storedDirectory, static_cast<std::uint32_t>(directory.size()));
        ByteVector stream(compressBound(directory.size()) + 1);
        uLongf length = stream.size();
        EXPECT_EQ(compress(stream.data(), &length, directory.data(), directory.size()), Z_OK);
        storedDirectory.insert(storedDirectory.end(), stream.begin(), stream.begin() + (length - 4));
    }
    // The directory block is the word, the stored length, then the stored bytes. Its offset is
    // relative to the header because `out` starts at the magic.
    const std::uint32_t directoryOffset = static_cast<std::uint32_t>(out.size());
    putLE32(out, options.directoryWord);
    putLE32(out, static_cast<std::uint32_t>(storedDirectory.size()));
    putBytes(out, storedDirectory);
    // The footer holds the archive's total length, including the 8-byte footer itself. The empty
    // archive gives 28, and the reader finds the header by counting back from the file's end (see
    // FindsHeaderThroughFooter).
    putLE32(out, static_cast<std::uint32_t>(out.size() + 8));
    putBytes(out, "3WQX");
    // Patches both placeholders little-endian, low byte first, the same order putLE32 uses.
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<unsigned char>(directoryOffset >> (8 * i));
        out[8 + i] = static_cast<unsigned char>(directoryLength >> (8 * i));
    }
    return out;
}

// A ZLIB record as the format stores it: size, then the stream without its
// Adler-32 checksum.
ByteVector zlibRecord(const ByteVector& data) {
    // compressBound is zlib's worst-case output size, so compress cannot run out of room.
    // EXPECT_EQ records a failure but lets the helper return whatever was built.
    ByteVector stream(compressBound(data.size()));
    uLongf length = stream.size();
    EXPECT_EQ(compress(stream.data(), &length, data.data(), data.size()), Z_OK);
    ByteVector record;
    putLE32(record, static_cast<std::uint32_t>(data.size()));
    record.insert(record.end(), stream.begin(), stream.begin() + (length - 4));
    return record;
}

// The empty name hashes to 0, and a one-character name hashes to that character's byte value.
TEST(NameHash, Examples) {
    const struct {
        const char* name;
        std::uint32_t hash;
    } cases[] = {{"", 0}, {"a", 0x61}, {"ab", 0x0C200062}, {"data/2t1.png", 0x0E257972}};
    for (const auto& c : cases) EXPECT_EQ(static_cast<std::uint32_t>(nameHash(c.name)), c.hash) << c.name;
}

// Every test gets its own scratch folder. `picture` is 300 incompressible bytes stored plainly
// under word 0, and `text` is 2000 compressible bytes used for ZLIB records.
class ReaderTest : public ::testing::Test {
protected:
    // A write failure is recorded, but the path is still returned, so the open that follows fails
    // visibly.
    std::string write(const std::string& name, const ByteVector& bytes) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(writeFile(path, bytes));
        return path;
    }
    ScratchDir dir;
    const ByteVector picture = sampleNoise(300, 7);
    const ByteVector text = sampleText(2000);
};

TEST_F(ReaderTest, ReadsHandWrittenArchive) {
    // Byte by byte: header, two blocks, a plain directory, footer.
    ByteVector a;
    putBytes(a, "WQX3");
    // 12-byte header plus two blocks of 9 bytes each (a 4-byte length and 5 data bytes) gives 30.
    putLE32(a, 12 + 4 + 5 + 4 + 5);  // directory offset: after both blocks
    // Each record is 14 fixed bytes plus its name: 17 for "one" and 19 for "two/b", 36 in all.
    putLE32(a, (14 + 3) + (14 + 5));  // directory length
    putLE32(a, 5), putBytes(a, "hello");  // block of "one" at 12
    putLE32(a, 5), putBytes(a, "moths");  // block of "two/b" at 21
    putLE32(a, 0);                        // directory codec word
    // Under word 0 the directory is stored as is, so the packed length equals the unpacked 36.
    putLE32(a, 36);                       // packed directory length
    putLE32(a, 5), putLE32(a, 21), putLE32(a, 0), putLE16(a, 5), putBytes(a, "two/b");
    putLE32(a, 5), putLE32(a, 12), putLE32(a, 0), putLE16(a, 3), putBytes(a, "one");
    // 74 bytes so far plus the 8-byte footer gives 82, the whole file.
    putLE32(a, static_cast<std::uint32_t>(a.size() + 8));
    putBytes(a, "3WQX");

    Archive* archive = openArchive(write("hand.dat", a).c_str());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(readAll(*archive, "one"), bytesOf("hello"));
    EXPECT_EQ(readAll(*archive, "two/b"), bytesOf("moths"));
    // The position is that of the block's length field, not of its first data byte.
    EXPECT_EQ(archive->entryPosition("one"), 12u);
    EXPECT_EQ(archive->entryPosition("two/b"), 21u);
    // The entry list holds the entry created last first: parsing meets the
    // newest record first, so the list comes out in block order.
    const ArchiveEntry* first = archive->firstEntry();
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->name, "one");
    ASSERT_NE(first->next, nullptr);
    EXPECT_STREQ(first->next->name, "two/b");
    EXPECT_EQ(first->next->next, nullptr);
    delete archive;
}

TEST_F(ReaderTest, LookupsAndDescriptions) {
    // The trailing `{1}` initializes `directoryWord` to 1, so this directory is stored with ZLIB.
    const ByteVector a = handArchive({{"data/2t1.png", zlibRecord(text), 2000, 1},
                                      {"data/2t3.png", picture, 300, 0},
                                      {"odd", zlibRecord(text), 2000, 0x00000101}},
                                     {1});
    Archive* archive = openArchive(write("a.dat", a).c_str());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(readAll(*archive, "data/2t1.png"), text);
    EXPECT_EQ(readAll(*archive, "data/2t3.png"), picture);
    EXPECT_EQ(readAll(*archive, "odd"), text);  // 0x0101: bits 0-7 select ZLIB

    EXPECT_EQ(archive->hasEntry("data/2t1.png"), 1);
    EXPECT_EQ(archive->entrySize("data/2t1.png"), 2000u);
    // Lookup is an exact byte match. A different case, a backslash, a trailing space, a leading
    // slash or a missing extension each misses.
    for (const char* other : {"Data/2t1.png", "data\\2t1.png", "data/2t1.png ", "/data/2t1.png", "data/2t1"}) {
        EXPECT_EQ(archive->hasEntry(other), 0) << other;
        EXPECT_EQ(archive->findEntry(other), nullptr) << other;
    }

    // The description of word 1 comes from codecDescription. Both filter descriptions read "No
    // compression" for it.
    EXPECT_STREQ(archive->compressorDescription("data/2t1.png"), codecDescription(1));
    EXPECT_STREQ(archive->innerFilterDescription("data/2t1.png"), "No compression");
    EXPECT_STREQ(archive->outerFilterDescription("data/2t1.png"), "No compression");
    EXPECT_STREQ(archive->compressorDescription("odd"), "Unknown");  // no fallback here
    // An unknown name gives null rather than "Unknown".
    EXPECT_EQ(archive->compressorDescription("missing"), nullptr);
    EXPECT_EQ(archive->innerFilterDescription("missing"), nullptr);
    EXPECT_EQ(archive->outerFilterDescription("missing"), nullptr);
    delete archive;
}

TEST_F(ReaderTest, MissingNames) {
    Archive* archive = openArchive(write("a.dat", handArchive({{"x", picture, 300, 0}})).c_str());
    ASSERT_NE(archive, nullptr);
    // 77 is a sentinel: the check after it shows that a missing name clears the size to 0.
    std::int32_t size = 77;
    EXPECT_EQ(archive->readEntry("y", size), nullptr);
    EXPECT_EQ(size, 0);
    EXPECT_EQ(archive->readEntry("y"), nullptr);
    EXPECT_EQ(archive->hasEntry("y"), 0);
    EXPECT_EQ(archive->entrySize("y"), 0u);
    EXPECT_EQ(archive->entryPosition("y"), 0u);
    EXPECT_EQ(archive->openEntryStream("y"), nullptr);
    unsigned char buffer[8];
    EXPECT_EQ(archive->readEntryInto("y", buffer, 8), 0);
    delete archive;
}

TEST_F(ReaderTest, ReadEntryIntoCopiesTheSmallerOfSizeAndCapacity) {
    Archive* archive = openArchive(write("a.dat", handArchive({{"x", picture, 300, 0}})).c_str());
    ASSERT_NE(archive, nullptr);
    const struct {
        std::int32_t capacity;
        std::int32_t copied;
    } cases[] = {{0, 0}, {1, 1}, {299, 299}, {300, 300}, {1000, 300}, {-5, 0}};
    for (const auto& c : cases) {
        // The 0xEE fill shows that no byte past the copied count is written. `buffer[c.copied]` is
        // at most index 300, inside the 1000 bytes.
        ByteVector buffer(1000, 0xEE);
        EXPECT_EQ(archive->readEntryInto("x", buffer.data(), c.capacity), c.copied) << c.capacity;
        EXPECT_TRUE(std::equal(buffer.begin(), buffer.begin() + c.copied, picture.begin()));
        EXPECT_EQ(buffer[c.copied], 0xEE) << c.capacity;
    }
    delete archive;
}

TEST_F(ReaderTest, FindsHeaderThroughFooter) {
    const ByteVector archiveBytes = handArchive({{"data/2t1.png", zlibRecord(text), 2000, 1}}, {1});
    ByteVector executable = sampleNoise(5000, 99);
    putBytes(executable, archiveBytes);
    const std::string path = write("program", executable);

    // 5000 noise bytes come before the header, so the header is reached through the footer.
    Archive* archive = openArchive(path.c_str(), 0);
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(readAll(*archive, "data/2t1.png"), text);
    // Positions are absolute file offsets: the prefix of 5000 plus the header's 12.
    EXPECT_EQ(archive->entryPosition("data/2t1.png"), 5000u + 12u);
    delete archive;

    // The header is also found where the caller says it is.
    Archive direct;
    // Here the header offset is given outright as 5000.
    ASSERT_EQ(direct.addSource(path.c_str(), 5000), 1);
    EXPECT_EQ(readAll(direct, "data/2t1.png"), text);

    // A stand-alone archive is found at offset 0.
    archive = openArchive(write("alone.dat", archiveBytes).c_str());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->entryPosition("data/2t1.png"), 12u);
    delete archive;
}

TEST_F(ReaderTest, NoArchiveWithoutHeaderOrFooter) {
    ByteVector badFooter = sampleNoise(100);
    putLE32(badFooter, 50);  // points into noise
    putBytes(badFooter, "3WQX");
    ByteVector hugeFooter;
    putLE32(hugeFooter, 0xFFFFFFF0u);
    putBytes(hugeFooter, "3WQX");
    // The cases are: no bytes, the magic cut to three bytes, pure noise, a footer whose length
    // puts the header inside the noise, and a footer length far past the file's size.
    const ByteVector cases[] = {ByteVector{}, bytesOf("WQX"), sampleNoise(4000), badFooter, hugeFooter};
    int i = 0;
    for (const ByteVector& bytes : cases) {
        const std::string path = write("case" + std::to_string(i++), bytes);
        EXPECT_EQ(openArchive(path.c_str()), nullptr) << i;
    }
    EXPECT_EQ(openArchive(dir.file("does-not-exist").c_str()), nullptr);
    EXPECT_EQ(openArchiveFile(nullptr), nullptr);
}

TEST_F(ReaderTest, EmptyArchive) {
    ByteVector a;
    putBytes(a, "WQX3");
    // The directory comes straight after the header, at 12, with an unpacked length of 0.
    putLE32(a, 12);
    putLE32(a, 0);
    putLE32(a, 0);  // directory codec word
    putLE32(a, 0);  // no packed bytes
    // Seven 4-byte fields give 28 bytes, which is also the footer's value.
    putLE32(a, 28);
    putBytes(a, "3WQX");
    // Checks that handArchive lays out exactly the format's bytes, which ties the helper to the
    // layout.
    EXPECT_EQ(a, handArchive({}));
    Archive* archive = openArchive(write("empty.dat", a).c_str());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->firstEntry(), nullptr);
    EXPECT_EQ(archive->hasEntry(""), 0);
    delete archive;
}

TEST_F(ReaderTest, DuplicateInOneDirectoryReadsTheLaterRecord) {
    // Records are newest first, so the later record is the block added first.
    const ByteVector a = handArchive({{"same", bytesOf("first"), 5, 0}, {"same", zlibRecord(text), 2000, 1}});
    Archive* archive = openArchive(write("dup.dat", a).c_str());
    ASSERT_NE(archive, nullptr);
    // Both the data and the size of 5 come from the same surviving record.
    EXPECT_EQ(readAll(*archive, "same"), bytesOf("first"));
    EXPECT_EQ(archive->entrySize("same"), 5u);
    ASSERT_NE(archive->firstEntry(), nullptr);
    // The duplicate name leaves a single list entry.
    EXPECT_EQ(archive->firstEntry()->next, nullptr);
    delete archive;
}

TEST_F(ReaderTest, LaterSourceWinsAndKeepsListPlace) {
    const std::string older = write("older.dat", handArchive({{"a", bytesOf("old-a"), 5, 0}, {"b", bytesOf("bb"), 2, 0}}));
    const std::string newer = write("newer.dat", handArchive({{"a", zlibRecord(text), 2000, 1}, {"c", bytesOf("c"), 1, 0}}));
    Archive* archive = openArchive(older.c_str());
    ASSERT_NE(archive, nullptr);
    ASSERT_EQ(archive->addSource(newer.c_str()), 1);
    EXPECT_EQ(readAll(*archive, "a"), text);
    EXPECT_EQ(archive->entrySize("a"), 2000u);
    // Codec word 1 shows the entry now comes from the newer source's record.
    EXPECT_EQ(archive->findEntry("a")->codecWord, 1u);
    EXPECT_EQ(readAll(*archive, "b"), bytesOf("bb"));

    std::vector<std::string> order;
    for (const ArchiveEntry* e = archive->firstEntry(); e; e = e->next) order.push_back(e->name);
    // The older source gives a, b. The newer source puts c in front and replaces a where it
    // already stood, giving c, a, b.
    EXPECT_EQ(order, (std::vector<std::string>{"c", "a", "b"}));
    delete archive;
}

TEST_F(ReaderTest, StreamSourceOwnsItsStream) {
    ByteVector prefixed = sampleNoise(64, 3);
    putBytes(prefixed, handArchive({{"x", picture, 300, 0}}));
    std::FILE* stream = std::fopen(write("s.dat", prefixed).c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    Archive* archive = openArchiveFile(stream);  // header through the footer
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(readAll(*archive, "x"), picture);

    std::FILE* entry = archive->openEntryStream("x");
    // A stream source hands out its own stream rather than opening another.
    EXPECT_EQ(entry, stream);
    // The stream sits at the entry's data: 64 prefix bytes plus the 12-byte header plus the 4-byte
    // length field.
    EXPECT_EQ(std::ftell(entry), 64 + 12 + 4);
    ByteVector head(10);
    ASSERT_EQ(std::fread(head.data(), 1, 10, entry), 10u);
    EXPECT_TRUE(std::equal(head.begin(), head.end(), picture.begin()));
    archive->closeEntryStream(entry);  // must leave the source's stream open
    // A second read still works, showing that closeEntryStream left the source's stream open.
    EXPECT_EQ(readAll(*archive, "x"), picture);
    delete archive;  // closes the stream
}

TEST_F(ReaderTest, StreamSourceStartsAtCurrentPosition) {
    ByteVector bytes = sampleNoise(40, 4);
    putBytes(bytes, handArchive({{"x", picture, 300, 0}}));
    bytes.resize(bytes.size() - 8);  // no footer: only the position finds it
    std::FILE* stream = std::fopen(write("s.dat", bytes).c_str(), "rb");
    ASSERT_NE(stream, nullptr);
    // The header sits at 40, and addSourceFile takes the stream's current position as the header.
    ASSERT_EQ(std::fseek(stream, 40, SEEK_SET), 0);
    Archive archive;
    ASSERT_EQ(archive.addSourceFile(stream), 1);
    EXPECT_EQ(readAll(archive, "x"), picture);
    // 40 plus the 12-byte header.
    EXPECT_EQ(archive.entryPosition("x"), 52u);
}

TEST_F(ReaderTest, PathSourceEntryStreamIsNew) {
    Archive* archive = openArchive(write("p.dat", handArchive({{"x", picture, 300, 0}})).c_str());
    ASSERT_NE(archive, nullptr);
    std::FILE* entry = archive->openEntryStream("x");
    ASSERT_NE(entry, nullptr);
    // A new stream is opened at 16: the 12-byte header plus the block's 4-byte length field.
    EXPECT_EQ(std::ftell(entry), 12 + 4);
    ByteVector all(300);
    ASSERT_EQ(std::fread(all.data(), 1, 300, entry), 300u);
    EXPECT_EQ(all, picture);
    archive->closeEntryStream(entry);  // closes it: a leak would show under the sanitizers
    delete archive;
}

TEST_F(ReaderTest, PathSourceReopensForEveryRead) {
    const std::string path = write("gone.dat", handArchive({{"x", picture, 300, 0}}));
    Archive* archive = openArchive(path.c_str());
    ASSERT_NE(archive, nullptr);
    // The file is gone once the archive holds its directory.
    ASSERT_EQ(std::remove(path.c_str()), 0);
    std::int32_t size = 0;
    EXPECT_EQ(archive->readEntry("x", size), nullptr);
    // The size and hasEntry come from the in-memory directory. Only reading the data needs the
    // file.
    EXPECT_EQ(size, 300);
    EXPECT_EQ(archive->hasEntry("x"), 1);
    delete archive;
}

TEST_F(ReaderTest, DecodedLengthMustMatchRecordedSize) {
    // "short" records 301 over 300 stored bytes, "long" records 299, and "zshort" records 2001
    // over 2000 inflated bytes.
    const ByteVector a = handArchive({{"short", picture, 301, 0},
                                      {"long", picture, 299, 0},
                                      {"zshort", zlibRecord(text), 2001, 1},
                                      {"ok", picture, 300, 0}});
    Archive* archive = openArchive(write("m.dat", a).c_str());
    ASSERT_NE(archive, nullptr);
    for (const char* name : {"short", "long", "zshort"}) {
        std::int32_t size = 0;
        EXPECT_EQ(archive->readEntry(name, size), nullptr) << name;
        // On failure the size still reports the recorded size.
        EXPECT_EQ(size, static_cast<std::int32_t>(archive->entrySize(name))) << name;
        unsigned char buffer[4];
        // Nothing is copied even for a 4-byte buffer, so the size check comes before any partial
        // copy.
        EXPECT_EQ(archive->readEntryInto(name, buffer, 4), 0) << name;
    }
    EXPECT_EQ(readAll(*archive, "ok"), picture);
    delete archive;
}

TEST_F(ReaderTest, DamagedEntryBlocksFailToRead) {
    ByteVector a = handArchive({{"x", picture, 300, 0}, {"y", bytesOf("y"), 1, 0x00000042}});
    // Bytes 12 to 15 are the first block's length field, set here to 0x7FFFFFFF.
    a[12] = 0xFF, a[13] = 0xFF, a[14] = 0xFF, a[15] = 0x7F;  // x's packed length runs past the file
    Archive* archive = openArchive(write("d.dat", a).c_str());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->readEntry("x"), nullptr);
    EXPECT_EQ(archive->readEntry("y"), nullptr);  // no codec 0x42
    delete archive;
}

struct RefusedCase {
    const char* what;
    ByteVector bytes;
};

std::vector<RefusedCase> refusedDirectories() {
    // The plain directory is 35 bytes: the "defg" record (18) first, then the "abc" record (17).
    const std::vector<HandRecord> records = {{"abc", bytesOf("abc"), 3, 0}, {"defg", bytesOf("defg"), 4, 0}};
    std::vector<RefusedCase> cases;
    HandOptions longer;
    longer.overrideDirectoryLength = true;
    // The header claims 36, one byte more than the 35 that decode.
    longer.directoryLength = 14 + 3 + 14 + 4 + 1;
    cases.push_back({"directory length above the decoded bytes", handArchive(records, longer)});
    HandOptions zlibLonger = longer;
    zlibLonger.directoryWord = 1;
    cases.push_back({"same, directory stored with ZLIB", handArchive(records, zlibLonger)});
    HandOptions cut;
    cut.cutRecordBytes = 2;
    cut.overrideDirectoryLength = true;
    // Cutting 2 bytes leaves 1 of abc's 3 name bytes. The header says 33 to match, so only the
    // overrunning name shows the damage.
    cut.directoryLength = 14 + 3 + 14 + 4 - 2;
    cases.push_back({"last record's name runs past the bytes", handArchive(records, cut)});
    HandOptions cutFixed;
    // Cutting 16 bytes leaves 19: defg's 18 plus 1 byte of abc's 14-byte fixed part. The header
    // says 19 to match.
    cutFixed.cutRecordBytes = 3 + 14 + 4 - 5;
    cutFixed.overrideDirectoryLength = true;
    cutFixed.directoryLength = 14 + 4 + 1;
    cases.push_back({"last record's fixed part runs past the bytes", handArchive(records, cutFixed)});

    ByteVector unknownWord = handArchive(records);
    // The header's directory offset. It is also the file position here, because the header is at
    // 0.
    const std::size_t directoryAt = getLE32(unknownWord, 4);
    // The low byte of the directory's codec word.
    unknownWord[directoryAt] = 0x42;
    cases.push_back({"directory codec nobody has", unknownWord});

    ByteVector hugeBlock = handArchive(records);
    // directoryAt + 7 is the high byte of the directory block's stored length.
    hugeBlock[directoryAt + 7] = 0x7F;
    cases.push_back({"directory block longer than the file", hugeBlock});

    ByteVector badOffset = handArchive(records);
    // Byte 7 is the high byte of the header's directory offset, which adds 0x40000000 to it.
    badOffset[7] = 0x40;
    cases.push_back({"directory offset past the end", badOffset});

    ByteVector truncated = handArchive(records);
    // 20 bytes: the 12-byte header, abc's 7-byte block, and one more byte.
    truncated.resize(20);
    cases.push_back({"file cut after the first block", truncated});
    return cases;
}

TEST_F(ReaderTest, RefusesBrokenDirectoriesAndLeavesArchiveUnchanged) {
    const std::string good = write("good.dat", handArchive({{"keep", bytesOf("kept"), 4, 0}}));
    for (const RefusedCase& c : refusedDirectories()) {
        Archive* archive = openArchive(good.c_str());
        ASSERT_NE(archive, nullptr);
        const std::string path = write("broken.dat", c.bytes);
        // The same bytes are refused as an added source, as a new archive, and as a stream.
        EXPECT_EQ(archive->addSource(path.c_str()), 0) << c.what;
        EXPECT_EQ(openArchive(path.c_str()), nullptr) << c.what;
        std::FILE* stream = std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        EXPECT_EQ(archive->addSourceFile(stream), 0) << c.what;  // closes the stream
        // After each refusal the archive still holds only its original entry.
        EXPECT_STREQ(archive->firstEntry()->name, "keep") << c.what;
        EXPECT_EQ(archive->firstEntry()->next, nullptr) << c.what;
        EXPECT_EQ(readAll(*archive, "keep"), bytesOf("kept"));
        delete archive;
    }
}

TEST_F(ReaderTest, ZeroByteEndsAName) {
    // The explicit length keeps the zero byte, so the record's name length is 5.
    const ByteVector a = handArchive({{std::string("ab\0cd", 5), bytesOf("z"), 1, 0}});
    Archive* archive = openArchive(write("z.dat", a).c_str());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(readAll(*archive, "ab"), bytesOf("z"));
    delete archive;
}

// The bytes of a ZLIB record that claims `claimed` bytes over a stream of
// `streamLength` bytes that is no deflate stream at all.
ByteVector claimingRecord(std::uint32_t claimed, std::size_t streamLength) {
    ByteVector record;
    putLE32(record, claimed);
    // resize fills the stream with zero bytes.
    record.resize(4 + streamLength, 0);
    return record;
}

TEST_F(ReaderTest, LimitsBoundWhatAnEntryMayDecodeTo) {
    const ByteVector big = sampleText(100000);
    // "big" sits exactly at the 100000 limit set below. "wide" uses word 0x00010001, whose low
    // byte 1 selects ZLIB, and records 200000.
    const ByteVector a = handArchive({{"big", zlibRecord(big), 100000, 1},
                                      {"plain", picture, 300, 0},
                                      {"liar", claimingRecord(200000, 1000), 100000, 1},
                                      {"wide", claimingRecord(200000, 1000), 200000, 0x00010001}});
    const std::string path = write("l.dat", a);
    Archive archive;
    // The defaults are 256 MiB per entry and 16 MiB per directory.
    EXPECT_EQ(archive.limits().entrySize, 256u << 20);
    EXPECT_EQ(archive.limits().directorySize, 16u << 20);
    ArchiveLimits limits;
    limits.entrySize = 100000;
    archive.setLimits(limits);
    ASSERT_EQ(archive.addSource(path.c_str()), 1);
    EXPECT_EQ(readAll(archive, "big"), big);  // exactly at the limit

    const struct {
        const char* name;
        std::int32_t size;
        ArchiveStatus status;
    } refused[] = {
        {"wide", 200000, ArchiveStatus::tooLarge},      // the recorded size is over the limit
        {"liar", 100000, ArchiveStatus::undecodable},   // the stream claims more than the record says
        {"missing", 0, ArchiveStatus::missing},
    };
    for (const auto& r : refused) {
        // -1 is a sentinel. A refused read still reports the recorded size, and a missing name
        // reports 0.
        std::int32_t size = -1;
        ArchiveStatus status = ArchiveStatus::ok;
        EXPECT_EQ(archive.readEntry(r.name, size, &status), nullptr) << r.name;
        EXPECT_EQ(size, r.size) << r.name;
        EXPECT_EQ(status, r.status) << r.name;
    }
    // One byte below big's size.
    limits.entrySize = 99999;
    archive.setLimits(limits);
    ArchiveStatus status = ArchiveStatus::ok;
    std::int32_t size = 0;
    EXPECT_EQ(archive.readEntry("big", size, &status), nullptr);
    EXPECT_EQ(status, ArchiveStatus::tooLarge);
    EXPECT_EQ(readAll(archive, "plain"), picture);
}

TEST_F(ReaderTest, LimitsBoundWhatADirectoryMayDecodeTo) {
    const std::vector<HandRecord> records = {{"abc", bytesOf("abc"), 3, 0}, {"defg", bytesOf("defg"), 4, 0}};
    HandOptions zlib;
    zlib.directoryWord = 1;
    const std::string path = write("d.dat", handArchive(records, zlib));
    // The unpacked length of the two-record directory.
    const std::uint32_t length = 14 + 3 + 14 + 4;
    // The limit exactly at the directory's length, then one byte below it.
    for (std::uint32_t limit : {length, length - 1}) {
        ArchiveLimits limits;
        limits.directorySize = limit;
        Archive archive;
        archive.setLimits(limits);
        ArchiveStatus status = ArchiveStatus::ok;
        EXPECT_EQ(archive.addSource(path.c_str(), 0, &status), limit == length ? 1 : 0);
        EXPECT_EQ(status, limit == length ? ArchiveStatus::ok : ArchiveStatus::tooLarge);
        std::FILE* stream = std::fopen(path.c_str(), "rb");
        ASSERT_NE(stream, nullptr);
        // The same file is added again as a stream, and the status is written afresh.
        EXPECT_EQ(archive.addSourceFile(stream, &status), limit == length ? 1 : 0);
        EXPECT_EQ(status, limit == length ? ArchiveStatus::ok : ArchiveStatus::tooLarge);
    }

    // A directory whose header is honest but whose stream claims more than
    // the limit is refused before anything is inflated.
    ByteVector a = handArchive(records, zlib);
    const std::size_t directoryAt = getLE32(a, 4);
    const ByteVector record = claimingRecord(0xFFFFFFF0u, 5000000);
    // Keeps the word 1 and drops the old stored length and block. The header's offset and its
    // length of 35 stay as they were.
    a.resize(directoryAt + 4);
    putLE32(a, static_cast<std::uint32_t>(record.size()));
    putBytes(a, record);
    putLE32(a, static_cast<std::uint32_t>(a.size() + 8));
    putBytes(a, "3WQX");
    Archive archive;
    ArchiveStatus status = ArchiveStatus::ok;
    EXPECT_EQ(archive.addSource(write("claims.dat", a).c_str(), 0, &status), 0);
    // The header's 35 lies within the default limit, so the refusal is reported as undecodable
    // rather than tooLarge.
    EXPECT_EQ(status, ArchiveStatus::undecodable);
}

TEST_F(ReaderTest, StatusSaysWhyASourceOrAReadFailed) {
    const std::string good = write("good.dat", handArchive({{"x", picture, 300, 0},
                                                            {"short", picture, 301, 0},
                                                            {"nocodec", picture, 300, 0x42},
                                                            {"outside", picture, 300, 0}}));
    ByteVector outsideBytes = readFile(good);
    // 924: the 12-byte header plus three blocks of 304 bytes each, which lands on "outside"'s
    // length field.
    const std::uint32_t outsideAt = 12 + 3 * (4 + 300);
    // Sets the high byte of that length field.
    outsideBytes[outsideAt + 3] = 0x70;  // its packed length runs past the file
    const std::string path = write("s.dat", outsideBytes);

    const struct {
        const char* file;
        ArchiveStatus status;
    } sources[] = {
        {"s.dat", ArchiveStatus::ok},
        {"does-not-exist", ArchiveStatus::cannotOpen},
        {"noise", ArchiveStatus::notArchive},
    };
    write("noise", sampleNoise(100));
    for (const auto& c : sources) {
        Archive archive;
        // Starting from `missing` shows the call really writes `ok` on success.
        ArchiveStatus status = ArchiveStatus::missing;
        EXPECT_EQ(archive.addSource(dir.file(c.file).c_str(), 0, &status), c.status == ArchiveStatus::ok ? 1 : 0);
        EXPECT_EQ(status, c.status) << c.file;
    }
    for (const auto& c : refusedDirectories()) {
        Archive archive;
        ArchiveStatus status = ArchiveStatus::ok;
        EXPECT_EQ(archive.addSource(write("broken.dat", c.bytes).c_str(), 0, &status), 0);
        EXPECT_NE(status, ArchiveStatus::ok) << c.what;
        // With the default limits, no broken directory is reported as tooLarge.
        EXPECT_NE(status, ArchiveStatus::tooLarge) << c.what;
    }

    Archive archive;
    ASSERT_EQ(archive.addSource(path.c_str()), 1);
    const struct {
        const char* name;
        ArchiveStatus status;
    } reads[] = {
        {"x", ArchiveStatus::ok},
        {"short", ArchiveStatus::wrongSize},
        {"nocodec", ArchiveStatus::undecodable},
        {"outside", ArchiveStatus::unreadable},
        {"missing", ArchiveStatus::missing},
    };
    for (const auto& r : reads) {
        std::int32_t size = 0;
        ArchiveStatus status = ArchiveStatus::missing;
        void* data = archive.readEntry(r.name, size, &status);
        EXPECT_EQ(data != nullptr, r.status == ArchiveStatus::ok) << r.name;
        EXPECT_EQ(status, r.status) << r.name;
        // std::free accepts null, so this also holds for the failed reads.
        std::free(data);
    }

    std::uint32_t packed = 9;
    EXPECT_EQ(archive.packedLength("x", packed), 1);
    // The stored block length, without its 4-byte length field.
    EXPECT_EQ(packed, 300u);
    EXPECT_EQ(archive.packedLength("outside", packed), 0);
    // A failure resets the output to 0.
    EXPECT_EQ(packed, 0u);
    EXPECT_EQ(archive.packedLength("missing", packed), 0);

    ASSERT_EQ(std::remove(path.c_str()), 0);
    std::int32_t size = 0;
    ArchiveStatus status = ArchiveStatus::ok;
    EXPECT_EQ(archive.readEntry("x", size, &status), nullptr);
    // Once the file is removed, a path source cannot reopen it.
    EXPECT_EQ(status, ArchiveStatus::cannotOpen);
    EXPECT_EQ(archive.packedLength("x", packed), 0);
}

TEST_F(ReaderTest, EntryPositionDoesNotWrap) {
    // Header 100 bytes into the file; a record 2^32 - 90 bytes past it, which
    // wrapped at 32 bits would be position 10.
    ByteVector file = sampleNoise(100, 5);
    putBytes(file, handArchive({{"x", picture, 300, 0}}));
    // The header is at 100. Bytes 104 to 107 hold the directory offset relative to the header, and
    // + 8 skips the directory's word and stored length, reaching the first record.
    const std::size_t recordAt = 100 + getLE32(file, 104) + 8;
    // + 4 skips the record's size field. The offset written is 2^32 - 90, little-endian.
    for (int i = 0; i < 4; ++i) file[recordAt + 4 + i] = static_cast<unsigned char>((0xFFFFFFFFu - 89) >> (8 * i));
    Archive* archive = openArchive(write("wrap.dat", file).c_str());
    ASSERT_NE(archive, nullptr);
    EXPECT_EQ(archive->findEntry("x")->offset, 0xFFFFFFFFu - 89);
    // The position is 0 rather than the wrapped value 10.
    EXPECT_EQ(archive->entryPosition("x"), 0u);
    EXPECT_EQ(archive->readEntry("x"), nullptr);
    EXPECT_EQ(archive->openEntryStream("x"), nullptr);
    std::uint32_t packed = 0;
    EXPECT_EQ(archive->packedLength("x", packed), 0);
    delete archive;
}

// A stream over memory that records whether it was closed.
struct TrackedStream {
    ByteVector bytes;
    // The read offset into `bytes`. The struct must outlive the FILE that points at it.
    long position = 0;
    bool closed = false;
};

// The fopencookie read hook. It copies min(size, bytes left), and returns 0 at the end, which
// stdio takes as end of file.
ssize_t trackedRead(void* cookie, char* buffer, size_t size) {
    auto* s = static_cast<TrackedStream*>(cookie);
    const size_t left = s->bytes.size() - static_cast<size_t>(s->position);
    const size_t n = size < left ? size : left;
    std::memcpy(buffer, s->bytes.data() + s->position, n);
    s->position += static_cast<long>(n);
    return static_cast<ssize_t>(n);
}

// The fopencookie seek hook. `whence` picks the base, and a target outside 0 to size fails with
// -1. On success the new position goes back through `offset`, as fopencookie requires.
int trackedSeek(void* cookie, off64_t* offset, int whence) {
    auto* s = static_cast<TrackedStream*>(cookie);
    long base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s->position : static_cast<long>(s->bytes.size());
    const long target = base + static_cast<long>(*offset);
    if (target < 0 || target > static_cast<long>(s->bytes.size())) return -1;
    s->position = target;
    *offset = target;
    return 0;
}

// Only marks the stream closed. The bytes belong to the test, so `closed` can still be checked
// after the FILE is gone.
int trackedClose(void* cookie) {
    static_cast<TrackedStream*>(cookie)->closed = true;
    return 0;
}

std::FILE* openTracked(TrackedStream& s) {
    // No write hook: the stream is opened read-only.
    cookie_io_functions_t io = {trackedRead, nullptr, trackedSeek, trackedClose};
    return fopencookie(&s, "rb", io);
}

TEST(AddSourceFile, ClosesTheStreamOnEveryFailureAndOwnsItAfterSuccess) {
    ByteVector unknownDirectoryWord;
    putBytes(unknownDirectoryWord, "WQX3");
    putLE32(unknownDirectoryWord, 12);
    putLE32(unknownDirectoryWord, 0);
    // A directory codec word nobody decodes. Otherwise these are the EmptyArchive bytes.
    putLE32(unknownDirectoryWord, 0x42);
    putLE32(unknownDirectoryWord, 0);
    putLE32(unknownDirectoryWord, 28);
    putBytes(unknownDirectoryWord, "3WQX");
    ByteVector unreadable = unknownDirectoryWord;
    // Byte 16 is the low byte of the directory block's stored length, which now claims 255 bytes
    // where none follow.
    unreadable[16] = 0xFF;  // the directory block's length runs past the end
    // Restores word 0, so only the length is wrong.
    unreadable[12] = 0;
    const ByteVector failures[] = {sampleNoise(100), unknownDirectoryWord, unreadable};
    for (const ByteVector& bytes : failures) {
        TrackedStream s{bytes};
        std::FILE* f = openTracked(s);
        ASSERT_NE(f, nullptr);
        Archive archive;
        EXPECT_EQ(archive.addSourceFile(f), 0);
        EXPECT_TRUE(s.closed);
    }

    ByteVector good = unknownDirectoryWord;
    // Restoring word 0 gives a valid empty archive.
    good[12] = 0;
    TrackedStream s{good};
    Archive* archive = openArchiveFile(openTracked(s));
    ASSERT_NE(archive, nullptr);
    // After success the stream stays open until the archive is deleted.
    EXPECT_FALSE(s.closed);
    delete archive;
    EXPECT_TRUE(s.closed);
}

}  // namespace
