// A picture's size read from its header before anything is decoded, where
// the decoder itself would find it, and the budget it is held to.
#include "image/PictureSize.h"
#include "tests/image/ImageTestSupport.h"

#include <gtest/gtest.h>

#include <string>

namespace {

std::string be32(std::uint32_t v)
{
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
std::string le16(unsigned v) { return {char(v & 0xFF), char(v >> 8)}; }
std::string le32(std::uint32_t v) { return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

std::string iend() { return be32(0) + "IEND" + be32(0xAE426082); }

std::string pngHeader(std::uint32_t width, std::uint32_t height, const char* first = "IHDR")
{
    return std::string("\x89PNG\r\n\x1a\n", 8) + be32(13) + first + be32(width) + be32(height) +
           std::string("\x08\x02\x00\x00\x00", 5) + be32(0);
}

// File header, then a 40-byte info header (or the 12-byte one).
std::string bmpHeader(std::int32_t width, std::int32_t height, unsigned bits, bool core = false)
{
    std::string h = "BM" + le32(0) + le32(0) + le32(core ? 26 : 54);
    if (core)
        return h + le32(12) + le16(unsigned(width)) + le16(unsigned(height)) + le16(1) + le16(bits) + "\0\0\0\0";
    return h + le32(40) + le32(std::uint32_t(width)) + le32(std::uint32_t(height)) + le16(1) + le16(bits) +
           std::string(24, '\0');
}

// A screen of 1x1 with a two-colour table, an extension, a stray byte, then
// the image descriptor (with a local table of four when asked) and its LZW
// code size.
std::string gif(unsigned width, unsigned height, int codeSize = 8, bool localTable = false)
{
    return std::string("GIF89a") + le16(1) + le16(1) + "\x80\0\0" + std::string(6, '\x33') +
           std::string("!\xF9\x04\x01\0\0\0\0", 8) + "!\xFE\x03" + "abc" + std::string(1, '\0') + "x" + "," +
           le16(0) + le16(0) + le16(width) + le16(height) + (localTable ? "\x81" + std::string(12, '\x11') : std::string(1, '\0')) +
           char(codeSize) + "\x02\x02\x44\x01" + std::string(1, '\0') + ";";
}

// SOI, an APP0 segment, stray bytes and fill bytes, a stuffed zero, then the
// frame: length, precision, height, width.
std::string jpeg(unsigned width, unsigned height, const std::string& beforeFrame = "")
{
    return std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 20) + "junk" +
           std::string("\xFF\x00", 2) + beforeFrame + std::string("\xFF\xFF\xC2\x00\x11\x08", 6) +
           char(height >> 8) + char(height & 0xFF) + char(width >> 8) + char(width & 0xFF) + "\x03";
}

struct SizeCase {
    const char* name;
    std::string bytes;
    bool known;
    long width, height;
};

TEST(PictureSize, ReadsTheSizeTheDecoderWillFind)
{
    const SizeCase cases[] = {
        {"png", makeGreyPng(3, 2), true, 3, 2},
        {"png bomb", pngHeader(16383, 16383) + be32(1) + "IDAT" + "x" + be32(0) + iend(), true, 16383, 16383},
        {"png without its end", pngHeader(4, 4) + be32(1) + "IDAT" + "x" + be32(0), false, 0, 0},
        {"png without IHDR first", pngHeader(4, 4, "tEXt"), false, 0, 0},
        {"png cut short", pngHeader(4, 4).substr(0, 20), false, 0, 0},
        {"png chunk past the end", pngHeader(4, 4) + be32(0x05000009) + "pHYs" + std::string(9, '\0'), false, 0, 0},
        {"png with trailing bytes", makeGreyPng(4, 4) + "after the end", true, 4, 4},
        {"png without image data", pngHeader(4, 4) + be32(4) + "gAMA" + be32(45455) + be32(0) + iend(), false, 0, 0},
        {"bmp top-down", bmpHeader(5, -7, 24), true, 5, 7},
        {"bmp core header", bmpHeader(4, 3, 8, true), true, 4, 3},
        {"bmp bomb", bmpHeader(30000, 30000, 32), true, 30000, 30000},
        {"bmp of a made-up depth", bmpHeader(4, 4, 64), false, 0, 0},
        {"bmp cut short", bmpHeader(4, 4, 8).substr(0, 25), false, 0, 0},
        {"gif", gif(300, 200), true, 300, 200},
        {"gif with a local table", gif(65535, 65535, 8, true), true, 65535, 65535},
        {"gif whose image never decodes", gif(300, 200, 13), false, 0, 0},
        {"gif with no image", std::string("GIF87a") + le16(1) + le16(1) + std::string(3, '\0') + ";", false, 0, 0},
        {"jpeg", jpeg(400, 300), true, 400, 300},
        {"jpeg with restart markers first", jpeg(65535, 1, std::string("\xFF\xD0\xFF\x01", 4)), true, 65535, 1},
        {"jpeg scan before any frame", jpeg(4, 4, std::string("\xFF\xDA\x00\x02", 4)), false, 0, 0},
        {"jpeg unknown marker", jpeg(4, 4, std::string("\xFF\xF0\x00\x02", 4)), false, 0, 0},
        {"tiff", std::string("II*\0\x08\0\0\0", 8), false, 0, 0},
        {"icon", std::string("\0\0\x01\0\x01\0", 6) + std::string(16, '\0'), false, 0, 0},
        {"pnm", "P6\n4 4\n255\n", false, 0, 0},
        {"text", "not a picture", false, 0, 0},
        {"one byte", "B", false, 0, 0},
        {"nothing", "", false, 0, 0},
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(c.name);
        // Behind a few bytes of something else, as an entry sits in a file.
        std::string bytes = "xyz" + c.bytes;
        SDL_RWops* stream = SDL_RWFromMem(&bytes[0], static_cast<int>(bytes.size()));
        ASSERT_NE(nullptr, stream);
        ASSERT_EQ(3, SDL_RWseek(stream, 3, RW_SEEK_SET));
        PictureSize size;
        EXPECT_EQ(c.known, readPictureSize(stream, size));
        if (c.known) {
            EXPECT_EQ(c.width, size.width);
            EXPECT_EQ(c.height, size.height);
        }
        EXPECT_EQ(3, SDL_RWtell(stream));
        SDL_RWclose(stream);
    }
}

TEST(PictureSize, TheBudgetIsSixteenScreensAndSidesSdlCanHold)
{
    struct Case {
        long width, height;
        int screenWidth, screenHeight;
        bool within;
    };
    const Case cases[] = {
        {640, 480, 640, 480, true},
        {2560, 1920, 640, 480, true},   // sixteen screens exactly
        {2561, 1920, 640, 480, false},
        {8192, 600, 640, 480, true},
        {8193, 1, 640, 480, false},
        {1, 8193, 4000, 4000, false},
        {2560, 1920, 0, 0, true},       // no screen yet: the show's
        {2560, 1920, 320, 200, true},   // never less than the show's
        {5120, 3840, 1280, 960, true},  // a larger screen, a larger budget
        {5121, 3840, 1280, 960, false},
        {16383, 16383, 640, 480, false},
        {0, 10, 640, 480, false},
        {10, -1, 640, 480, false},
    };
    for (const Case& c : cases) {
        PictureSize size;
        size.width = c.width;
        size.height = c.height;
        EXPECT_EQ(c.within, pictureWithinBudget(size, c.screenWidth, c.screenHeight))
            << c.width << "x" << c.height << " on " << c.screenWidth << "x" << c.screenHeight;
    }
}

}  // namespace
