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
                    ArchiveStatus& status) {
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
    // must end within the decoded bytes.
    status = ArchiveStatus::wrongSize;
    if (decodedLength < directoryLength) return nullptr;
    const std::int32_t limit = static_cast<std::int32_t>(directoryLength);
    for (std::int64_t position = 0; position < limit;) {
        if (position + kRecordFixedLength > decodedLength) return nullptr;
        const std::uint16_t nameLength = readLE16(records.get() + position + 12);
        position += kRecordFixedLength + nameLength;
        if (position > decodedLength) return nullptr;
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
    while (entries) {
        ArchiveEntry* entry = entries;
        entries = entry->next;
        std::free(entry->name);
        delete entry;
    }
}

namespace {

// Turns the validated records into entries of `source`. A name met before,
// in this directory or an earlier source, takes the new record's data and
// keeps its place in the list.
void mergeRecords(ArchiveEntry*& entries, const Archive& archive, ArchiveSource* source,
                  const unsigned char* records, std::uint32_t directoryLength) {
    const std::int32_t limit = static_cast<std::int32_t>(directoryLength);
    for (std::int64_t position = 0; position < limit;) {
        const unsigned char* record = records + position;
        const std::uint16_t nameLength = readLE16(record + 12);
        position += kRecordFixedLength + nameLength;

        // A name ends at its first zero byte, wherever the record puts it.
        char* name = static_cast<char*>(std::malloc(nameLength + 1u));
        if (!name) return;
        std::memcpy(name, record + kRecordFixedLength, nameLength);
        name[nameLength] = '\0';

        ArchiveEntry* existing = archive.findEntry(name);
        ArchiveEntry* entry = existing ? existing : new (std::nothrow) ArchiveEntry;
        if (!entry) {
            std::free(name);
            return;
        }
        if (existing) std::free(existing->name);
        entry->name = name;
        entry->size = readLE32(record);
        entry->offset = readLE32(record + 4);
        entry->codecWord = readLE32(record + 8);
        entry->hash = nameHash(name);
        entry->source = source;
        if (!existing) {
            entry->next = entries;
            entries = entry;
        }
    }
}

}  // namespace

int Archive::addSource(const char* path, std::int32_t headerOffset, ArchiveStatus* status) {
    if (!path) return sourceFailure(status, ArchiveStatus::cannotOpen);
    FileHandle file(std::fopen(path, "rb"));
    if (!file) return sourceFailure(status, ArchiveStatus::cannotOpen);
    const long long header = locateHeader(file.get(), headerOffset);
    if (header < 0 || header > 0x7FFFFFFF) return sourceFailure(status, ArchiveStatus::notArchive);
    std::uint32_t directoryLength = 0;
    ArchiveStatus loaded = ArchiveStatus::ok;
    Bytes records = loadDirectory(file.get(), header, limits_.directorySize, directoryLength, loaded);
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
    mergeRecords(entries, *this, source, records.get(), directoryLength);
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
    ArchiveStatus loaded = ArchiveStatus::ok;
    Bytes records = loadDirectory(stream, header, limits_.directorySize, directoryLength, loaded);
    if (!records) return sourceFailure(status, loaded);

    ArchiveSource* source = new (std::nothrow) ArchiveSource;
    if (!source) return sourceFailure(status, ArchiveStatus::tooLarge);
    source->file = file.release();
    source->headerPosition = static_cast<std::int32_t>(header);
    source->next = sources;
    sources = source;
    mergeRecords(entries, *this, source, records.get(), directoryLength);
    if (status) *status = ArchiveStatus::ok;
    return 1;
}

ArchiveEntry* Archive::findEntry(const char* name) const {
    if (!name) return nullptr;
    const std::int32_t hash = nameHash(name);
    for (ArchiveEntry* entry = entries; entry; entry = entry->next) {
        if (entry->hash == hash && std::strcmp(entry->name, name) == 0) return entry;
    }
    return nullptr;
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
