// Arbitrary bytes as one of the show's pictures: stored as an archive entry,
// loaded through ArchiveImageBank (the size read from the header, the budget
// checked, SDL_image decoding), and drawn centred on a 640x480 screen.
//
// It runs under a malloc limit (fuzz/fuzz_picture.options), so a decoder
// asked for more than the budget allows is a finding, as are crashes, leaks
// and a picture that keeps the decoder busy for seconds. And what decodes has
// exactly the size its header promised: the bank's reading of the header
// follows the decoder's own path.
#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"
#include "archive/Codec.h"
#include "image/Image.h"
#include "image/ImageBank.h"
#include "image/PictureSize.h"

#include <SDL/SDL.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

const char kName[] = "data/2t1.png";

// In memory where the machine has it: the archive is rewritten per input.
const std::string& scratchPath() {
    static const std::string path = std::string(access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") +
                                    "/glowmoth-fuzz-picture-" + std::to_string(getpid()) + ".dat";
    return path;
}

bool writeArchive(const std::uint8_t* data, std::size_t size) {
    ArchiveWriter* writer = createArchive(scratchPath().c_str());
    if (!writer) return false;
    // Stored plainly: the codecs have fuzz targets of their own.
    if (writer->addEntry(kName, data, static_cast<std::uint32_t>(size), kCodecNone) == 0 && writer->entryCount() == 0) {
        delete writer;
        return false;
    }
    if (writer->finish(kCodecNone) != 1) {
        delete writer;
        return false;
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // SDL turns SIGINT and SIGTERM into quit events; libFuzzer then leaves
    // them alone and could not be stopped. They go back to their defaults,
    // and libFuzzer takes them.
    setenv("SDL_VIDEODRIVER", "dummy", 1);
    if (SDL_Init(SDL_INIT_VIDEO) < 0 || !SDL_SetVideoMode(640, 480, 32, SDL_SWSURFACE)) {
        std::fprintf(stderr, "fuzz_picture: no screen: %s\n", SDL_GetError());
        std::abort();
    }
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!writeArchive(data, size)) return 0;
    std::unique_ptr<Archive> archive(openArchive(scratchPath().c_str()));
    if (!archive) std::abort();  // the writer's own archive must open

    ArchiveImageBank bank(archive.get());
    std::unique_ptr<Image> image(bank.load(kName));
    if (image) {
        std::vector<std::uint8_t> bytes(data, data + size);
        SDL_RWops* stream = SDL_RWFromMem(bytes.data(), static_cast<int>(bytes.size()));
        PictureSize declared;
        const bool known = readPictureSize(stream, declared);
        SDL_RWclose(stream);
        if (!known || !pictureWithinBudget(declared, 640, 480) || image->width() != declared.width ||
            image->height() != declared.height)
            std::abort();
        SDL_Surface* screen = SDL_GetVideoSurface();
        SDL_FillRect(screen, nullptr, 0);
        image->draw(0, 10, 320, 240);
    }
    std::remove(scratchPath().c_str());
    return 0;
}
