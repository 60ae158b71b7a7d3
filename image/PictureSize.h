// What a picture will cost, known before it is decoded.
//
// A decoder trusts the size its picture's header declares and makes a
// surface of that size before it reads a single pixel: a 16383x16383 PNG of
// under 2 KB asks for a gigabyte. So the bank reads the size first, from the
// same header and along the same path as SDL_image's decoder will, and
// decodes only what costs no more than a generous multiple of the screen.
//
//   PNG   the IHDR chunk, first after the signature: u32 width, u32 height,
//         big-endian, at bytes 16 and 20; and every chunk up to IEND whole
//         within the bytes there are, image data (IDAT) among them
//   BMP   "BM", then after the 14-byte file header the info header: with a
//         12-byte header u16 width and height, else s32 width and s32 height
//         (negative: rows top-down) at bytes 18 and 22; the bit count must be
//         one SDL_image makes a surface of (1, 4, 8, 15, 16, 24, 32)
//   GIF   the first image descriptor (',') after the screen descriptor, its
//         colour table and any extensions, with stray bytes between blocks
//         skipped as the decoder skips them: u16 width, u16 height,
//         little-endian, at bytes 5 and 7 of the descriptor; only that image
//         is ever decoded, and only with an LZW code size up to 12
//   JPEG  the first start-of-frame marker (FFC0..FFCF but C4, C8, CC) met
//         along the markers from FFD8, lengths skipped, fill bytes and stray
//         bytes passed as the decoder passes them: u16 height, u16 width,
//         big-endian, after the marker's length and precision
//
// Other formats SDL_image knows cannot be sized this way (an XCF's layers
// each have a size of their own, a TIFF's directory can sit anywhere), and
// the show's pictures are PNG: they are not decoded at all.
#pragma once

#include <SDL/SDL.h>

struct PictureSize {
    long width = 0;
    long height = 0;
};

// The size of the picture at the stream's position; the position is put
// back. False for any other format, or a header that cannot be read.
bool readPictureSize(SDL_RWops* stream, PictureSize& size);

// The most a side may measure: SDL 1.2 keeps a row's length in 16 bits.
constexpr long kPictureSideLimit = 8192;
// How many times the screen's pixels a picture may have; the screen counts
// as no smaller than the show's 640x480.
constexpr long kPictureScreenMultiple = 16;

// Whether a picture of that size is decoded for a screen of that size.
bool pictureWithinBudget(const PictureSize& size, int screenWidth, int screenHeight);
