#include "image/PictureSize.h"

#include <algorithm>
#include <cstring>

namespace {

// The stream's bytes in order, read ahead a block at a time.
class ByteReader {
public:
    explicit ByteReader(SDL_RWops* stream) : stream(stream) {}

    // The next byte, or -1 at the end.
    int next()
    {
        if (at == have && !fill())
            return -1;
        return buffer[at++];
    }

    bool read(Uint8* out, std::size_t count)
    {
        for (std::size_t i = 0; i < count; ++i) {
            const int c = next();
            if (c < 0)
                return false;
            out[i] = static_cast<Uint8>(c);
        }
        return true;
    }

    bool skip(std::size_t count)
    {
        while (count > 0) {
            if (at == have && !fill())
                return false;
            const std::size_t step = std::min(count, have - at);
            at += step;
            count -= step;
        }
        return true;
    }

private:
    bool fill()
    {
        const int got = SDL_RWread(stream, buffer, 1, sizeof buffer);
        if (got <= 0)
            return false;
        have = static_cast<std::size_t>(got);
        at = 0;
        return true;
    }

    SDL_RWops* stream;
    Uint8 buffer[4096];
    std::size_t have = 0;
    std::size_t at = 0;
};

long be16(const Uint8* p) { return (long(p[0]) << 8) | p[1]; }
long le16(const Uint8* p) { return (long(p[1]) << 8) | p[0]; }
long be32(const Uint8* p) { return (long(p[0]) << 24) | (long(p[1]) << 16) | (long(p[2]) << 8) | p[3]; }
Uint32 le32(const Uint8* p) { return Uint32(p[0]) | (Uint32(p[1]) << 8) | (Uint32(p[2]) << 16) | (Uint32(p[3]) << 24); }
long le32s(const Uint8* p) { return static_cast<long>(static_cast<Sint32>(le32(p))); }

bool pngSize(ByteReader& in, PictureSize& size)
{
    static const Uint8 signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Uint8 head[24];
    // libpng reads nothing before IHDR; anything else first is an error.
    if (!in.read(head, sizeof head) || std::memcmp(head, signature, 8) != 0 || be32(head + 8) != 13 ||
        std::memcmp(head + 12, "IHDR", 4) != 0 || !in.skip(13 - 8 + 4))
        return false;
    size.width = be32(head + 16);
    size.height = be32(head + 20);
    // SDL_image hands libpng whatever its reads leave in the buffer when the
    // data runs out, and libpng reads on until it has its image data: with a
    // chunk that claims more bytes than there are, no image data, or too
    // little of it and no IEND to stop at, it reads stale bytes as if they
    // were there (gigabytes of them, or for ever).
    bool imageData = false;
    for (;;) {
        Uint8 chunk[8];
        if (!in.read(chunk, 8))
            return false;
        const long length = be32(chunk);
        if (length > 0x7FFFFFFFL || !in.skip(static_cast<std::size_t>(length) + 4))
            return false;
        if (std::memcmp(chunk + 4, "IEND", 4) == 0)
            return imageData;
        imageData = imageData || std::memcmp(chunk + 4, "IDAT", 4) == 0;
    }
}

bool bmpSize(ByteReader& in, PictureSize& size)
{
    Uint8 head[30];
    if (!in.read(head, 26))
        return false;
    long bits;
    if (le32(head + 14) == 12) {
        size.width = le16(head + 18);
        size.height = le16(head + 20);
        bits = le16(head + 24);
    } else {
        if (!in.read(head + 26, 4))
            return false;
        size.width = le32s(head + 18);
        size.height = le32s(head + 22);
        if (size.height < 0)
            size.height = -size.height;
        bits = le16(head + 28);
    }
    // Any other count would be a surface of a made-up depth.
    return bits == 1 || bits == 4 || bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
}

bool gifSize(ByteReader& in, PictureSize& size)
{
    Uint8 head[13];
    if (!in.read(head, sizeof head) || std::memcmp(head, "GIF", 3) != 0 ||
        (std::memcmp(head + 3, "87a", 3) != 0 && std::memcmp(head + 3, "89a", 3) != 0))
        return false;
    if ((head[10] & 0x80) && !in.skip(3u * (2u << (head[10] & 0x07))))
        return false;
    // A data block: its length, then that many bytes; -1 at the end.
    auto dataBlock = [&in]() {
        const int length = in.next();
        return length < 0 || !in.skip(static_cast<std::size_t>(length)) ? -1 : length;
    };
    for (;;) {
        const int c = in.next();
        if (c < 0 || c == ';')
            return false;
        if (c == '!') {
            const int label = in.next();
            if (label < 0)
                return false;
            if (label == 0xF9)
                dataBlock();
            while (dataBlock() > 0) {
            }
            continue;
        }
        if (c != ',')
            continue;  // not a block: the decoder passes it by
        Uint8 image[9];
        if (!in.read(image, sizeof image))
            return false;
        if ((image[8] & 0x80) && !in.skip(3u * (1u << ((image[8] & 0x07) + 1))))
            return false;
        // With a larger code size the first image fails before its surface
        // is made, and no later image is ever decoded.
        const int codeSize = in.next();
        if (codeSize < 0 || codeSize > 12)
            return false;
        size.width = le16(image + 4);
        size.height = le16(image + 6);
        return true;
    }
}

bool jpegSize(ByteReader& in, PictureSize& size)
{
    if (in.next() != 0xFF || in.next() != 0xD8)
        return false;
    for (;;) {
        // As the decoder finds a marker: stray bytes up to an FF, fill FFs,
        // and FF 00 (a stuffed zero) passed over.
        int c = in.next();
        while (c >= 0 && c != 0xFF)
            c = in.next();
        do {
            c = in.next();
        } while (c == 0xFF);
        if (c < 0)
            return false;
        if (c == 0x00 || (c >= 0xD0 && c <= 0xD7) || c == 0x01)
            continue;  // no length follows
        const bool frame = c >= 0xC0 && c <= 0xCF && c != 0xC4 && c != 0xC8 && c != 0xCC;
        const bool segment = c == 0xC4 || c == 0xCC || c == 0xDB || c == 0xDC || c == 0xDD || c == 0xFE ||
                             (c >= 0xE0 && c <= 0xEF);
        if (!frame && !segment)
            return false;  // SOI again, SOS or EOI before a frame, or unknown
        Uint8 length[2];
        if (!in.read(length, 2))
            return false;
        if (frame) {
            Uint8 header[5];
            if (!in.read(header, sizeof header))
                return false;
            size.height = be16(header + 1);
            size.width = be16(header + 3);
            return true;
        }
        if (!in.skip(static_cast<std::size_t>(std::max(be16(length) - 2, 0L))))
            return false;
    }
}

}  // namespace

bool readPictureSize(SDL_RWops* stream, PictureSize& size)
{
    if (!stream)
        return false;
    const int start = SDL_RWtell(stream);
    Uint8 magic[4] = {};
    const int got = SDL_RWread(stream, magic, 1, sizeof magic);
    bool known = false;
    if (got >= 2 && SDL_RWseek(stream, start, RW_SEEK_SET) == start) {
        ByteReader in(stream);
        size = PictureSize();
        if (got == 4 && std::memcmp(magic, "\x89PNG", 4) == 0)
            known = pngSize(in, size);
        else if (magic[0] == 'B' && magic[1] == 'M')
            known = bmpSize(in, size);
        else if (got == 4 && std::memcmp(magic, "GIF8", 4) == 0)
            known = gifSize(in, size);
        else if (magic[0] == 0xFF && magic[1] == 0xD8)
            known = jpegSize(in, size);
    }
    SDL_RWseek(stream, start, RW_SEEK_SET);
    return known;
}

bool pictureWithinBudget(const PictureSize& size, int screenWidth, int screenHeight)
{
    if (size.width <= 0 || size.height <= 0 || size.width > kPictureSideLimit || size.height > kPictureSideLimit)
        return false;
    const long screen = std::max(long(screenWidth) * long(screenHeight), 640L * 480L);
    return size.width * size.height <= kPictureScreenMultiple * screen;
}
