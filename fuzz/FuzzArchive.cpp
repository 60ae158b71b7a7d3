// Arbitrary bytes as an archive: opened as a path source and as a stream
// source (also both in one Archive, so names merge), with every entry read
// every way the reader offers. Nothing may crash, leak or read out of bounds,
// and no allocation may grow past the limits: scripts/run-fuzzers.sh runs
// this target with -malloc_limit_mb above them and -max_len large enough
// for long directories and large entries.
#include "archive/Archive.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <unistd.h>

namespace {

// In memory where the machine has it: the file is rewritten for every input.
const std::string& scratchPath() {
    static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                    "/glowmoth-fuzz-archive-" + std::to_string(getpid()) + ".dat";
    return path;
}

bool writeScratch(const std::uint8_t* data, std::size_t size) {
    // A new file each time (the last one is removed after its run) rather
    // than a truncated one: some file systems flush a truncated-and-rewritten
    // file to disk on close.
    std::FILE* f = std::fopen(scratchPath().c_str(), "wb");
    if (!f) return false;
    const bool ok = size == 0 || std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

// A stream over a private copy of the bytes; the Archive owns it once added.
std::FILE* memoryStream(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return nullptr;
    return fmemopen(const_cast<std::uint8_t*>(data), size, "rb");
}

// The same paths as the show's defaults, at sizes that keep each run fast:
// a forged size above them must be refused before it is paid for.
Archive* newArchive() {
    Archive* archive = new Archive;
    ArchiveLimits limits;
    limits.entrySize = 1u << 20;
    limits.directorySize = 64u << 10;
    archive->setLimits(limits);
    return archive;
}

// Every record is merged, but only the first entries are read: thousands of
// records may all point at one block that decodes to the limit, and reading
// each of them again would only repeat the same paths ever more slowly.
constexpr int kEntriesRead = 32;

void readEverything(const Archive& archive) {
    int read = 0;
    for (const ArchiveEntry* e = archive.firstEntry(); e && read < kEntriesRead; e = e->next, ++read) {
        std::int32_t size = 0;
        ArchiveStatus status = ArchiveStatus::ok;
        void* data = archive.readEntry(e->name, size, &status);
        if ((data != nullptr) != (status == ArchiveStatus::ok)) std::abort();
        if (status == ArchiveStatus::tooLarge && e->size <= archive.limits().entrySize) std::abort();
        if (data) {
            // The reader promises exactly the recorded size: touch every byte.
            volatile unsigned char sink = 0;
            for (std::int32_t i = 0; i < size; ++i) sink = sink ^ static_cast<unsigned char*>(data)[i];
            (void)sink;
            std::free(data);
        }
        unsigned char small[16];
        archive.readEntryInto(e->name, small, sizeof small);
        archive.entrySize(e->name);
        archive.entryPosition(e->name);
        std::uint32_t packed = 0;
        archive.packedLength(e->name, packed);
        archive.compressorDescription(e->name);
        archive.innerFilterDescription(e->name);
        archive.outerFilterDescription(e->name);
        if (std::FILE* stream = archive.openEntryStream(e->name)) {
            unsigned char head[8];
            (void)std::fread(head, 1, sizeof head, stream);
            archive.closeEntryStream(stream);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (writeScratch(data, size)) {
        Archive* archive = newArchive();
        if (archive->addSource(scratchPath().c_str(), 0)) {
            readEverything(*archive);
            // A second source with the same directory: every name merges.
            if (archive->addSourceFile(memoryStream(data, size))) readEverything(*archive);
        }
        delete archive;
        std::remove(scratchPath().c_str());
    }
    Archive* archive = newArchive();
    if (archive->addSourceFile(memoryStream(data, size))) readEverything(*archive);
    delete archive;
    return 0;
}
