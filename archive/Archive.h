// The archive reader: one or more sources (a file by path and header
// offset, or an open stream) merged into one directory of named entries,
// each decoded whole through its codec chain on demand.
#pragma once

#include <cstdint>
#include <cstdio>

struct ArchiveSource;

// One directory record in memory.
struct ArchiveEntry {
    char* name = nullptr;          // owned, zero-terminated
    std::uint32_t codecWord = 0;
    std::uint32_t size = 0;        // unpacked size
    std::uint32_t offset = 0;      // of the entry's block, relative to the header
    std::int32_t hash = 0;         // nameHash(name)
    ArchiveSource* source = nullptr;
    ArchiveEntry* next = nullptr;
};

std::int32_t nameHash(const char* name);

// What decoding may cost: the bytes one entry, or one source's directory,
// may decode to. The show's pictures are under 100 KB each and its
// directory about 500 bytes; the defaults leave room for any real archive
// while a forged size (zlib inflates up to about a thousand to one) can no
// longer ask for gigabytes.
struct ArchiveLimits {
    std::uint32_t entrySize = 256u << 20;
    std::uint32_t directorySize = 16u << 20;
};

// Why adding a source or reading an entry failed, for tools that explain
// it; the show needs only the result.
enum class ArchiveStatus {
    ok,
    cannotOpen,   // the file cannot be opened
    notArchive,   // no header at the offset, nor through a footer
    missing,      // no entry of that name
    tooLarge,     // the recorded size (or directory length) is above the limit
    unreadable,   // the block lies outside the file
    undecodable,  // the codec chain fails on the stored bytes, or would grow them past the recorded size
    wrongSize,    // decodes to another length than recorded (for a directory: too short for its records)
};

class Archive {
public:
    Archive() = default;
    ~Archive();
    Archive(const Archive&) = delete;
    Archive& operator=(const Archive&) = delete;

    // Apply to the sources added and the entries read from then on.
    void setLimits(const ArchiveLimits& newLimits) { limits_ = newLimits; }
    const ArchiveLimits& limits() const { return limits_; }

    // 1 on success, 0 on failure (the archive is then unchanged); status,
    // when given, says why.
    int addSource(const char* path, std::int32_t headerOffset = 0, ArchiveStatus* status = nullptr);
    // The header is looked for at the stream's position, then through the
    // footer. The stream is closed on failure and owned after success.
    int addSourceFile(std::FILE* stream, ArchiveStatus* status = nullptr);

    ArchiveEntry* findEntry(const char* name) const;
    int hasEntry(const char* name) const;
    std::uint32_t entrySize(const char* name) const;
    // A new buffer (release with free) or null; size gets the recorded size,
    // status, when given, the reason for a null.
    void* readEntry(const char* name, std::int32_t& size, ArchiveStatus* status = nullptr) const;
    void* readEntry(const char* name) const;
    // The packed length in front of the entry's block, read where readEntry
    // reads it. 1 on success; 0 when the name is missing or the block lies
    // outside the file.
    int packedLength(const char* name, std::uint32_t& length) const;
    std::int32_t readEntryInto(const char* name, void* destination, std::int32_t capacity) const;
    std::FILE* openEntryStream(const char* name) const;
    void closeEntryStream(std::FILE* stream) const;
    // 0 also when the position does not fit 32 bits (no read reaches it).
    std::uint32_t entryPosition(const char* name) const;
    const char* compressorDescription(const char* name) const;
    const char* outerFilterDescription(const char* name) const;
    const char* innerFilterDescription(const char* name) const;

    // The merged entry list, the entry created last first.
    const ArchiveEntry* firstEntry() const { return entries; }

private:
    ArchiveSource* sources = nullptr;
    ArchiveEntry* entries = nullptr;
    ArchiveLimits limits_;
};

Archive* openArchive(const char* path, std::int32_t headerOffset = 0);
Archive* openArchiveFile(std::FILE* stream);
