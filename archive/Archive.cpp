// The archive reader. Each source's directory is read and decoded once, when
// the source is added; entries are decoded whole, on demand, every time.
#include "archive/Archive.h"

#include "archive/BuiltinCodecs.h"
#include "archive/Codec.h"
#include "archive/Format.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

struct ArchiveSource {
    std::FILE* file = nullptr;  // a stream source's own stream
    char* path = nullptr;       // a path source's file name
    std::int32_t headerPosition = 0;
    ArchiveSource* next = nullptr;
};

// Where an archive's entries live. Each directory merged gets one block of
// entries and one of name bytes, sized for all its records, so that a
// record costs no allocation of its own and the archive frees a few blocks,
// not two allocations per entry. The index finds an entry by its name: open
// addressing over slots that hold a 64-bit hash of the name beside the
// entry, at most half full, so a lookup usually reads one slot and compares
// one name.
struct ArchiveStorage {
    struct Block {
        ArchiveEntry* entries = nullptr;
        std::size_t used = 0;
        char* names = nullptr;
        std::size_t namesUsed = 0;
        Block* next = nullptr;
    };
    struct Slot {
        std::uint64_t hash;
        ArchiveEntry* entry;  // null: empty
    };

    Block* blocks = nullptr;
    Slot* slots = nullptr;
    std::size_t capacity = 0;  // a power of two, or 0
    std::size_t indexed = 0;

    ArchiveStorage() = default;
    ArchiveStorage(const ArchiveStorage&) = delete;
    ArchiveStorage& operator=(const ArchiveStorage&) = delete;
    ~ArchiveStorage() {
        while (blocks) {
            Block* block = blocks;
            blocks = block->next;
            std::free(block->entries);
            std::free(block->names);
            delete block;
        }
        std::free(slots);
    }

    // A block for `records` more entries with `nameBytes` bytes of names
    // (terminators included), and room in the index for them all. Null when
    // memory runs out; nothing is changed then.
    Block* newBlock(std::size_t records, std::size_t nameBytes) {
        if (!reserve(indexed + records)) return nullptr;
        Block* block = new (std::nothrow) Block;
        if (!block) return nullptr;
        block->entries = static_cast<ArchiveEntry*>(std::malloc(sizeof(ArchiveEntry) * (records ? records : 1)));
        block->names = static_cast<char*>(std::malloc(nameBytes ? nameBytes : 1));
        if (!block->entries || !block->names) {
            std::free(block->entries);
            std::free(block->names);
            delete block;
            return nullptr;
        }
        block->next = blocks;
        blocks = block;
        return block;
    }

    ArchiveEntry* find(const char* name, std::size_t length, std::uint64_t hash) const {
        if (!capacity) return nullptr;
        for (std::size_t i = hash & (capacity - 1);; i = (i + 1) & (capacity - 1)) {
            const Slot& slot = slots[i];
            if (!slot.entry) return nullptr;
            if (slot.hash == hash && std::strncmp(slot.entry->name, name, length) == 0 &&
                slot.entry->name[length] == '\0') {
                return slot.entry;
            }
        }
    }

    // The name must not be in the index, and newBlock must have made room.
    void insert(ArchiveEntry* entry, std::uint64_t hash) {
        place(slots, capacity, Slot{hash, entry});
        ++indexed;
    }

private:
    static void place(Slot* table, std::size_t size, const Slot& slot) {
        std::size_t i = slot.hash & (size - 1);
        while (table[i].entry) i = (i + 1) & (size - 1);
        table[i] = slot;
    }

    bool reserve(std::size_t entries) {
        if (entries * 2 <= capacity) return true;
        std::size_t size = 16;
        while (size < entries * 2) {
            if (size > (std::size_t(-1) / sizeof(Slot)) / 4) return false;
            size *= 2;
        }
        Slot* table = static_cast<Slot*>(std::calloc(size, sizeof(Slot)));
        if (!table) return false;
        for (std::size_t i = 0; i < capacity; ++i) {
            if (slots[i].entry) place(table, size, slots[i]);
        }
        std::free(slots);
        slots = table;
        capacity = size;
        return true;
    }
};

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Bytes = std::unique_ptr<unsigned char, FreeDeleter>;

bool readExact(std::FILE* f, void* destination, std::size_t length) {
    return length == 0 || std::fread(destination, 1, length, f) == length;
}

bool seekTo(std::FILE* f, long long position) {
    if (position < 0 || position > 0x7FFFFFFFLL) return false;
    return std::fseek(f, static_cast<long>(position), SEEK_SET) == 0;
}

long long streamLength(std::FILE* f) {
    if (std::fseek(f, 0, SEEK_END) != 0) return -1;
    return std::ftell(f);
}

bool magicAt(std::FILE* f, long long position, const char (&magic)[4]) {
    char bytes[4];
    return seekTo(f, position) && readExact(f, bytes, 4) && std::memcmp(bytes, magic, 4) == 0;
}

// The header is at the given position, or else where the footer at the very
// end of the file says: L bytes before the end. -1 when neither holds one.
long long locateHeader(std::FILE* f, long long headerOffset) {
    if (magicAt(f, headerOffset, kArchiveMagic)) return headerOffset;
    const long long length = streamLength(f);
    if (length < kFooterLength) return -1;
    unsigned char footer[kFooterLength];
    if (!seekTo(f, length - kFooterLength) || !readExact(f, footer, kFooterLength)) return -1;
    if (std::memcmp(footer + 4, kFooterMagic, 4) != 0) return -1;
    const long long header = length - readLE32(footer);
    if (header < 0 || !magicAt(f, header, kArchiveMagic)) return -1;
    return header;
}

// Reads the u32 packed length at the stream's position. A length larger
// than what the file still holds is refused, before anything is allocated
// for it.
bool readBlockLength(std::FILE* f, long long fileLength, std::uint32_t& length) {
    unsigned char lengthBytes[4];
    if (!readExact(f, lengthBytes, 4)) return false;
    length = readLE32(lengthBytes);
    const long long here = std::ftell(f);
    return here >= 0 && length <= fileLength - here;
}

// Reads the u32 length and that many bytes at the stream's position.
bool readPackedBlock(std::FILE* f, long long fileLength, PackedBlock& block) {
    std::uint32_t length = 0;
    if (!readBlockLength(f, fileLength, length)) return false;
    unsigned char* data = allocateBytes(length);
    if (!data) return false;
    block.data = data;
    block.length = length;
    return readExact(f, data, length);
}

// Reads and decodes the directory of the archive whose header is at
// `header`. The decoded records are checked to lie wholly inside what
// unpacking produced before the caller touches them.
Bytes loadDirectory(std::FILE* f, long long header, std::uint32_t directoryLimit, std::uint32_t& directoryLength,
                    RecordTally& tally, ArchiveStatus& status) {
    status = ArchiveStatus::unreadable;
    unsigned char fields[8];
    if (!seekTo(f, header + 4) || !readExact(f, fields, 8)) return nullptr;
    const std::uint32_t directoryOffset = readLE32(fields);
    directoryLength = readLE32(fields + 4);
    if (directoryLength > directoryLimit) {
        status = ArchiveStatus::tooLarge;
        return nullptr;
    }

    const long long fileLength = streamLength(f);
    unsigned char wordBytes[4];
    PackedBlock block;
    if (fileLength < 0 || !seekTo(f, header + directoryOffset) || !readExact(f, wordBytes, 4) ||
        !readPackedBlock(f, fileLength, block)) {
        return nullptr;
    }
    // Bytes decoded beyond the header's length are never parsed, but have
    // always been accepted; the limit still bounds what they may cost.
    std::uint32_t decodedLength = 0;
    Bytes records(unpackChain(block, readLE32(wordBytes), &decodedLength, directoryLimit));
    if (!records) {
        status = ArchiveStatus::undecodable;
        return nullptr;
    }

    // Records follow one another while the position is below the directory
    // length (compared signed, so a length with bit 31 set holds none); each
    // must end within the decoded bytes, so the last may end past the
    // directory length.
    status = ArchiveStatus::wrongSize;
    if (decodedLength < directoryLength) return nullptr;
    const std::int32_t limit = static_cast<std::int32_t>(directoryLength);
    tally = RecordTally{};
    for (std::int64_t position = 0; position < limit; ++tally.count) {
        if (position + kRecordFixedLength > decodedLength) return nullptr;
        const std::uint16_t nameLength = readLE16(records.get() + position + 12);
        position += kRecordFixedLength + nameLength;
        if (position > decodedLength) return nullptr;
        tally.nameBytes += nameLength + 1u;
    }
    status = ArchiveStatus::ok;
    return records;
}

// The stream of the entry's source, positioned at the entry's block (its
// packed length): the source's own stream, or its file opened afresh into
// `opened`. Null when the file cannot be opened or the position is out of
// reach.
std::FILE* seekToBlock(const ArchiveEntry& entry, FileHandle& opened, long long& fileLength,
                       ArchiveStatus& status) {
    const ArchiveSource* source = entry.source;
    std::FILE* f = source->file;
    if (!f) {
        opened.reset(std::fopen(source->path, "rb"));
        f = opened.get();
        if (!f) {
            status = ArchiveStatus::cannotOpen;
            return nullptr;
        }
    }
    fileLength = streamLength(f);
    if (fileLength < 0 || !seekTo(f, static_cast<long long>(source->headerPosition) + entry.offset)) {
        status = ArchiveStatus::unreadable;
        return nullptr;
    }
    return f;
}

// Tell the caller why, when it asked, and give the failure result.
int sourceFailure(ArchiveStatus* status, ArchiveStatus why) {
    if (status) *status = why;
    return 0;
}

void* readFailure(ArchiveStatus* status, ArchiveStatus why) {
    if (status) *status = why;
    return nullptr;
}

// The index's hash of a name: eight bytes at a time, each word mixed in by
// a multiplication, so that names differing anywhere spread over the whole
// table. (nameHash, the format's own, is a rotation of every byte into 32
// bits: names that differ in a few digits often share it.)
std::uint64_t indexHash(const char* name, std::size_t length) {
    constexpr std::uint64_t kMultiplier = 0x9E3779B97F4A7C15u;
    std::uint64_t h = length * kMultiplier;
    std::size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, name + i, 8);
        h = (h ^ word) * kMultiplier;
        h ^= h >> 29;
    }
    if (i < length) {
        std::uint64_t word = 0;
        std::memcpy(&word, name + i, length - i);
        h = (h ^ word) * kMultiplier;
        h ^= h >> 29;
    }
    h *= 0xD6E8FEB86659FD93u;
    return h ^ (h >> 32);
}

}  // namespace

std::int32_t nameHash(const char* name) {
    std::uint32_t h = 0;
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p; ++p) {
        // The right shift copies the sign bit in, as on a signed 32-bit value.
        const std::uint32_t shifted = (h >> 11) | ((h & 0x80000000u) ? 0xFFE00000u : 0u);
        h = (h << 21) + shifted;
        h ^= *p;
    }
    return static_cast<std::int32_t>(h);
}

Archive::~Archive() {
    while (sources) {
        ArchiveSource* source = sources;
        sources = source->next;
        if (source->file) std::fclose(source->file);
        std::free(source->path);
        delete source;
    }
    delete storage_;
}

// Turns the validated records into entries of `source`. A name met before,
// in this directory or an earlier source, takes the new record's data and
// keeps its place in the list (and its name's bytes, which are the same).
void Archive::mergeRecords(ArchiveSource* source, const unsigned char* records, std::uint32_t directoryLength,
                           const RecordTally& tally) {
    if (tally.count == 0) return;
    // Out of memory for the records ends the parse before the first.
    if (!storage_) storage_ = new (std::nothrow) ArchiveStorage;
    if (!storage_) return;
    ArchiveStorage::Block* block = storage_->newBlock(tally.count, tally.nameBytes);
    if (!block) return;

    const std::int32_t limit = static_cast<std::int32_t>(directoryLength);
    for (std::int64_t position = 0; position < limit;) {
        const unsigned char* record = records + position;
        const std::uint16_t nameLength = readLE16(record + 12);
        position += kRecordFixedLength + nameLength;

        // A name ends at its first zero byte, wherever the record puts it.
        const char* stored = reinterpret_cast<const char*>(record + kRecordFixedLength);
        const void* zero = std::memchr(stored, 0, nameLength);
        const std::size_t length = zero ? static_cast<std::size_t>(static_cast<const char*>(zero) - stored) : nameLength;
        const std::uint64_t hash = indexHash(stored, length);
        ArchiveEntry* entry = storage_->find(stored, length, hash);
        if (!entry) {
            entry = new (block->entries + block->used++) ArchiveEntry;
            entry->name = block->names + block->namesUsed;
            block->namesUsed += length + 1;
            std::memcpy(entry->name, stored, length);
            entry->name[length] = '\0';
            entry->hash = nameHash(entry->name);
            entry->next = entries;
            entries = entry;
            storage_->insert(entry, hash);
        }
        entry->size = readLE32(record);
        entry->offset = readLE32(record + 4);
        entry->codecWord = readLE32(record + 8);
        entry->source = source;
    }
}

int Archive::addSource(const char* path, std::int32_t headerOffset, ArchiveStatus* status) {
    if (!path) return sourceFailure(status, ArchiveStatus::cannotOpen);
    FileHandle file(std::fopen(path, "rb"));
    if (!file) return sourceFailure(status, ArchiveStatus::cannotOpen);
    const long long header = locateHeader(file.get(), headerOffset);
    if (header < 0 || header > 0x7FFFFFFF) return sourceFailure(status, ArchiveStatus::notArchive);
    std::uint32_t directoryLength = 0;
    RecordTally tally;
    ArchiveStatus loaded = ArchiveStatus::ok;
    Bytes records = loadDirectory(file.get(), header, limits_.directorySize, directoryLength, tally, loaded);
    file.reset();
    if (!records) return sourceFailure(status, loaded);

    // Out of memory even for the source's record: too large for this machine.
    ArchiveSource* source = new (std::nothrow) ArchiveSource;
    if (!source) return sourceFailure(status, ArchiveStatus::tooLarge);
    source->path = static_cast<char*>(std::malloc(std::strlen(path) + 1));
    if (!source->path) {
        delete source;
        return sourceFailure(status, ArchiveStatus::tooLarge);
    }
    std::strcpy(source->path, path);
    source->headerPosition = static_cast<std::int32_t>(header);
    source->next = sources;
    sources = source;
    mergeRecords(source, records.get(), directoryLength, tally);
    if (status) *status = ArchiveStatus::ok;
    return 1;
}

int Archive::addSourceFile(std::FILE* stream, ArchiveStatus* status) {
    if (!stream) return sourceFailure(status, ArchiveStatus::cannotOpen);
    // From here on every failure closes the stream: the caller handed it over.
    FileHandle file(stream);
    const long long start = std::ftell(stream);
    const long long header = start < 0 ? -1 : locateHeader(stream, start);
    if (header < 0 || header > 0x7FFFFFFF) return sourceFailure(status, ArchiveStatus::notArchive);
    std::uint32_t directoryLength = 0;
    RecordTally tally;
    ArchiveStatus loaded = ArchiveStatus::ok;
    Bytes records = loadDirectory(stream, header, limits_.directorySize, directoryLength, tally, loaded);
    if (!records) return sourceFailure(status, loaded);

    ArchiveSource* source = new (std::nothrow) ArchiveSource;
    if (!source) return sourceFailure(status, ArchiveStatus::tooLarge);
    source->file = file.release();
    source->headerPosition = static_cast<std::int32_t>(header);
    source->next = sources;
    sources = source;
    mergeRecords(source, records.get(), directoryLength, tally);
    if (status) *status = ArchiveStatus::ok;
    return 1;
}

// The list holds at most one entry per name, so the index finds the entry a
// walk from the front would.
ArchiveEntry* Archive::findEntry(const char* name) const {
    if (!name || !storage_) return nullptr;
    const std::size_t length = std::strlen(name);
    return storage_->find(name, length, indexHash(name, length));
}

int Archive::hasEntry(const char* name) const {
    return findEntry(name) ? 1 : 0;
}

std::uint32_t Archive::entrySize(const char* name) const {
    const ArchiveEntry* entry = findEntry(name);
    return entry ? entry->size : 0;
}

void* Archive::readEntry(const char* name, std::int32_t& size, ArchiveStatus* status) const {
    size = 0;
    const ArchiveEntry* entry = findEntry(name);
    if (!entry) return readFailure(status, ArchiveStatus::missing);
    size = static_cast<std::int32_t>(entry->size);
    // Refused before a byte is read: the recorded size is what the caller
    // would have to hold.
    if (entry->size > limits_.entrySize) return readFailure(status, ArchiveStatus::tooLarge);

    FileHandle opened;
    long long fileLength = 0;
    ArchiveStatus found = ArchiveStatus::ok;
    std::FILE* f = seekToBlock(*entry, opened, fileLength, found);
    if (!f) return readFailure(status, found);
    PackedBlock block;
    if (!readPackedBlock(f, fileLength, block)) return readFailure(status, ArchiveStatus::unreadable);
    opened.reset();

    // No stage may grow the data past the recorded size: anything longer
    // would be refused below anyway, after paying for it.
    std::uint32_t decodedLength = 0;
    unsigned char* data = unpackChain(block, entry->codecWord, &decodedLength, entry->size);
    if (!data) return readFailure(status, ArchiveStatus::undecodable);
    // The caller trusts the recorded size; a damaged entry that decodes to
    // any other length would let it read past the buffer.
    if (decodedLength != entry->size) {
        std::free(data);
        return readFailure(status, ArchiveStatus::wrongSize);
    }
    if (status) *status = ArchiveStatus::ok;
    return data;
}

int Archive::packedLength(const char* name, std::uint32_t& length) const {
    length = 0;
    const ArchiveEntry* entry = findEntry(name);
    if (!entry) return 0;
    FileHandle opened;
    long long fileLength = 0;
    ArchiveStatus found = ArchiveStatus::ok;
    std::FILE* f = seekToBlock(*entry, opened, fileLength, found);
    std::uint32_t stored = 0;
    if (!f || !readBlockLength(f, fileLength, stored)) return 0;
    length = stored;
    return 1;
}

void* Archive::readEntry(const char* name) const {
    std::int32_t size = 0;
    return readEntry(name, size);
}

std::int32_t Archive::readEntryInto(const char* name, void* destination, std::int32_t capacity) const {
    std::int32_t size = 0;
    void* data = readEntry(name, size);
    if (!data) return 0;
    std::int32_t copied = size < capacity ? size : capacity;
    if (copied < 0 || !destination) copied = 0;
    if (copied) std::memcpy(destination, data, static_cast<std::size_t>(copied));
    std::free(data);
    return copied;
}

std::FILE* Archive::openEntryStream(const char* name) const {
    const ArchiveEntry* entry = findEntry(name);
    if (!entry) return nullptr;
    const ArchiveSource* source = entry->source;
    const long long position = static_cast<long long>(source->headerPosition) + entry->offset + 4;
    if (source->file) {
        return seekTo(source->file, position) ? source->file : nullptr;
    }
    FileHandle f(std::fopen(source->path, "rb"));
    if (!f || !seekTo(f.get(), position)) return nullptr;
    return f.release();
}

void Archive::closeEntryStream(std::FILE* stream) const {
    if (!stream) return;
    for (const ArchiveSource* source = sources; source; source = source->next) {
        if (source->file == stream) return;
    }
    std::fclose(stream);
}

std::uint32_t Archive::entryPosition(const char* name) const {
    const ArchiveEntry* entry = findEntry(name);
    if (!entry) return 0;
    const std::uint64_t position = std::uint64_t(std::uint32_t(entry->source->headerPosition)) + entry->offset;
    return position > 0xFFFFFFFFu ? 0 : static_cast<std::uint32_t>(position);
}

const char* Archive::compressorDescription(const char* name) const {
    const ArchiveEntry* entry = findEntry(name);
    return entry ? codecDescription(entry->codecWord & kCompressorMask) : nullptr;
}

const char* Archive::outerFilterDescription(const char* name) const {
    const ArchiveEntry* entry = findEntry(name);
    return entry ? codecDescription(entry->codecWord & kOuterFilterMask) : nullptr;
}

const char* Archive::innerFilterDescription(const char* name) const {
    const ArchiveEntry* entry = findEntry(name);
    return entry ? codecDescription(entry->codecWord & kInnerFilterMask) : nullptr;
}

Archive* openArchive(const char* path, std::int32_t headerOffset) {
    Archive* archive = new (std::nothrow) Archive;
    if (!archive) return nullptr;
    if (!archive->addSource(path, headerOffset)) {
        delete archive;
        return nullptr;
    }
    return archive;
}

Archive* openArchiveFile(std::FILE* stream) {
    Archive* archive = new (std::nothrow) Archive;
    if (!archive) {
        if (stream) std::fclose(stream);
        return nullptr;
    }
    if (!archive->addSourceFile(stream)) {
        delete archive;
        return nullptr;
    }
    return archive;
}
