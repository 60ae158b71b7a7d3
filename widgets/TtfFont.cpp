#include "widgets/TtfFont.h"

#include <SDL/SDL_ttf.h>

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

namespace {

// One character: its metrics, and its picture in each colour drawn so far.
class TtfGlyph : public Glyph {
public:
    ~TtfGlyph() override
    {
        for (auto& made : surfaces)
            SDL_FreeSurface(made.second);
    }

    std::int32_t advance = 0;
    std::int32_t left = 0;  // where its picture starts, from the pen: at or left of it
    bool blank = true;      // nothing to draw
    std::vector<std::pair<Uint32, SDL_Surface*>> surfaces;
};

Uint8 channel(const float* colour, int i)
{
    float f = colour ? colour[i] : 1.0f;
    f = f < 0.0f ? 0.0f : f > 1.0f ? 1.0f : f;
    return static_cast<Uint8>(f * 255.0f + 0.5f);
}

const char* buildLatin1Set()
{
    static char set[95 + 96 + 1];
    int n = 0;
    for (int c = 32; c <= 126; ++c)
        set[n++] = static_cast<char>(c);
    for (int c = 160; c <= 255; ++c)
        set[n++] = static_cast<char>(c);
    set[n] = '\0';
    return set;
}

}  // namespace

const char* TtfFont::latin1CharacterSet()
{
    static const char* set = buildLatin1Set();
    return set;
}

TtfFont::TtfFont(const char* path, int pointSize) : BitmapFont(path, latin1CharacterSet())
{
    ttfStarted = TTF_Init() == 0;
    if (ttfStarted)
        font = TTF_OpenFont(path, pointSize);
    if (font) {
        // Glyphs are drawn one by one from the cache, so no pair is kerned:
        // a line is then exactly what SDL_ttf makes of it unkerned.
        TTF_SetFontKerning(font, 0);
        height = TTF_FontHeight(font);
        lineSkip = TTF_FontLineSkip(font);
    }
    loadGlyphs();
}

TtfFont::~TtfFont()
{
    releaseGlyphs();
    if (font)
        TTF_CloseFont(font);
    if (ttfStarted)
        TTF_Quit();
}

bool TtfFont::loadGlyphs()
{
    if (glyphs || !font)
        return loaded;
    glyphs = new (std::nothrow) Glyph*[glyphCount];
    if (!glyphs)
        return false;
    const char* set = latin1CharacterSet();
    for (std::uint32_t i = 0; i < glyphCount; ++i) {
        auto* glyph = new (std::nothrow) TtfGlyph;
        glyphs[i] = glyph;
        int minX = 0, maxX = 0, minY = 0, maxY = 0, advance = 0;
        if (!glyph || TTF_GlyphMetrics(font, static_cast<unsigned char>(set[i]), &minX, &maxX, &minY, &maxY, &advance) != 0)
            continue;
        glyph->advance = advance;
        glyph->left = std::min(0, minX);
        glyph->blank = maxX <= minX || maxY <= minY;
    }
    loaded = true;
    return true;
}

std::int32_t TtfFont::charWidth(unsigned char character)
{
    if (!glyphs)
        return 0;
    const auto* glyph = static_cast<const TtfGlyph*>(glyphs[glyphIndex[character]]);
    return glyph ? glyph->advance : 0;
}

std::int32_t TtfFont::textWidth(const char* text)
{
    std::int32_t width = 0;
    for (const char* c = text; c && *c; ++c)
        width += charWidth(static_cast<unsigned char>(*c));
    return width;
}

void TtfFont::drawText(float x, float y, std::int32_t alignment, const char* text, const float* colour)
{
    if (!text)
        return;
    float pen = x;
    if (alignment == AlignCentre)
        pen -= static_cast<float>(textWidth(text) / 2);
    else if (alignment == AlignRight)
        pen -= static_cast<float>(textWidth(text));
    const float top = y - static_cast<float>(height / 2);
    for (const char* c = text; *c; ++c) {
        const auto character = static_cast<unsigned char>(*c);
        drawChar(pen, top, character, colour);
        pen += static_cast<float>(charWidth(character));
    }
}

void TtfFont::drawChar(float x, float y, unsigned char character, const float* colour)
{
    SDL_Surface* screen = SDL_GetVideoSurface();
    SDL_Surface* picture = screen ? glyphSurface(character, colour) : nullptr;
    if (!picture)
        return;
    const auto* glyph = static_cast<const TtfGlyph*>(glyphs[glyphIndex[character]]);
    SDL_Rect at;
    at.x = static_cast<Sint16>(static_cast<int>(x) + glyph->left);
    at.y = static_cast<Sint16>(static_cast<int>(y));
    SDL_BlitSurface(picture, nullptr, screen, &at);
}

SDL_Surface* TtfFont::glyphSurface(unsigned char character, const float* colour)
{
    if (!glyphs || !font)
        return nullptr;
    auto* glyph = static_cast<TtfGlyph*>(glyphs[glyphIndex[character]]);
    if (!glyph || glyph->blank)
        return nullptr;
    const SDL_Color tint = {channel(colour, 0), channel(colour, 1), channel(colour, 2), 0};
    const Uint32 key = static_cast<Uint32>(tint.r) << 16 | static_cast<Uint32>(tint.g) << 8 | tint.b;
    for (const auto& made : glyph->surfaces)
        if (made.first == key)
            return made.second;

    // The character the glyph stands for (a character outside the set is
    // drawn with glyph 0), rendered as a line of its own: full height, the
    // baseline where a whole line has it.
    const char text[2] = {latin1CharacterSet()[glyphIndex[character]], '\0'};
    SDL_Surface* rendered = TTF_RenderText_Blended(font, text, tint);
    if (!rendered)
        return nullptr;
    // In the screen's format the blit needs no conversion.
    SDL_Surface* ready = SDL_GetVideoSurface() ? SDL_DisplayFormatAlpha(rendered) : nullptr;
    if (ready) {
        SDL_FreeSurface(rendered);
        rendered = ready;
    }
    glyph->surfaces.emplace_back(key, rendered);
    return rendered;
}
