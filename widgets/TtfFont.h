// A font whose glyphs come from a TrueType file through SDL_ttf. Each
// character of its set is rendered once per colour asked for, anti-aliased
// and of the font's full height, and from then on a line of text is a few
// dozen small blits onto the screen.
#pragma once

#include "widgets/BitmapFont.h"

#include <SDL/SDL.h>

typedef struct _TTF_Font TTF_Font;

class TtfFont : public BitmapFont {
public:
    // Alignments understood by drawText: the anchor is the left end, the
    // centre or the right end of the line, always at the line's middle height.
    enum { AlignLeft = 0, AlignCentre = 1, AlignRight = 2 };

    // Opens the file at the given size and makes the glyphs of the printable
    // Latin-1 characters. isLoaded() tells whether that worked.
    TtfFont(const char* path, int pointSize);
    ~TtfFont() override;

    bool loadGlyphs() override;
    // The pen's advance over the character.
    std::int32_t charWidth(unsigned char character) override;
    std::int32_t textWidth(const char* text) override;
    // Text in Latin-1. The colour factors (red, green, blue; null for white)
    // tint the glyphs; the fourth factor is not used.
    void drawText(float x, float y, std::int32_t alignment, const char* text, const float* colour) override;
    // The pen at (x, y), the top of the line.
    void drawChar(float x, float y, unsigned char character, const float* colour) override;

    // Distance from one line's top to the next's.
    std::int32_t getLineSkip() const { return lineSkip; }

    // The codes 32 to 126 and 160 to 255, in that order.
    static const char* latin1CharacterSet();

private:
    SDL_Surface* glyphSurface(unsigned char character, const float* colour);

    TTF_Font* font = nullptr;
    bool ttfStarted = false;
    std::int32_t lineSkip = 0;
};
