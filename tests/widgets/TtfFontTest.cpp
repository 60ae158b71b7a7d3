// The SDL_ttf font: its glyphs drawn one by one from the cache make exactly
// the line SDL_ttf renders in one piece, in any colour and alignment.
#include "widgets/TtfFont.h"

#include <SDL/SDL.h>
#include <SDL/SDL_ttf.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace {

// fonts-dejavu-core, a dependency of the project.
const char* const kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
// Each test clears a 640 by 120 software screen to black, draws with TtfFont, then compares a
// snapshot of every pixel with another one: SDL_ttf's own rendering, the same text at another
// alignment, or an all-black screen. SetUp sets the 32-bit video mode that pixel, snapshot and
// reference all read, so it must come before any drawing. It also loads the font at kSize, the
// size reference opens. TearDown drops the font before SDL_Quit.
constexpr int kSize = 22;

class TtfFontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
        screen = SDL_SetVideoMode(640, 120, 32, SDL_SWSURFACE);
        ASSERT_NE(screen, nullptr) << SDL_GetError();
        font.reset(new TtfFont(kDejaVuSans, kSize));
        ASSERT_TRUE(font->isLoaded()) << "DejaVu Sans is missing: install fonts-dejavu-core";
    }
    void TearDown() override
    {
        font.reset();
        SDL_Quit();
    }

    // Pitch is in bytes, so dividing it by 4 gives the row length in 32-bit pixels; this holds
    // only for the 32 bits per pixel chosen in SetUp.
    Uint32 pixel(int x, int y) const { return static_cast<const Uint32*>(screen->pixels)[y * screen->pitch / 4 + x]; }

    // SDL_ttf's own rendering of the whole line, unkerned, blitted with its
    // top-left corner at (x, top) on a black screen, then what is there.
    std::vector<Uint32> reference(const char* text, SDL_Color colour, int x, int top)
    {
        SDL_FillRect(screen, nullptr, 0);
        TTF_Font* raw = TTF_OpenFont(kDejaVuSans, kSize);
        EXPECT_NE(raw, nullptr);
        TTF_SetFontKerning(raw, 0);
        SDL_Surface* line = TTF_RenderText_Blended(raw, text, colour);
        EXPECT_NE(line, nullptr);
        int left = 0, ignored = 0;
        // Only the first character's minimum x is wanted; the other metrics go into one throwaway
        // variable.
        TTF_GlyphMetrics(raw, static_cast<unsigned char>(text[0]), &left, &ignored, &ignored, &ignored, &ignored);
        // When that left bearing is negative, the line is blitted that many pixels further left; a
        // bearing of zero or more leaves it at x.
        SDL_Rect at{static_cast<Sint16>(x + std::min(0, left)), static_cast<Sint16>(top), 0, 0};
        SDL_BlitSurface(line, nullptr, screen, &at);
        SDL_FreeSurface(line);
        TTF_CloseFont(raw);
        return snapshot();
    }

    std::vector<Uint32> snapshot() const
    {
        const auto* p = static_cast<const Uint32*>(screen->pixels);
        // The copy runs to the end of the pitch, so any padding at the end of each row is compared
        // too.
        return std::vector<Uint32>(p, p + screen->h * screen->pitch / 4);
    }

    // Takes the largest gap over the low three bytes of each pixel, ignoring the top byte, and
    // compares only as far as the shorter vector goes.
    static int largestDifference(const std::vector<Uint32>& a, const std::vector<Uint32>& b)
    {
        int worst = 0;
        for (std::size_t i = 0; i < a.size() && i < b.size(); ++i)
            for (int shift : {0, 8, 16})
                worst = std::max(worst, std::abs(int((a[i] >> shift) & 0xff) - int((b[i] >> shift) & 0xff)));
        return worst;
    }

    SDL_Surface* screen = nullptr;
    std::unique_ptr<TtfFont> font;
};

TEST_F(TtfFontTest, GlyphByGlyphIsTheLineSdlTtfRenders)
{
    const float amber[4] = {1.0f, 0.7f, 0.25f, 1.0f};
    struct Case {
        const char* text;
        const float* colour;
        SDL_Color sdl;
    };
    const Case cases[] = {
        {"Walk your fingers over the top of the case", nullptr, {255, 255, 255, 0}},
        {"jig-saw, \xe9t\xe9 \xc5 (quoted) \"tiny\"!", nullptr, {255, 255, 255, 0}},
        {"Warm. Smooth.", amber, {255, 179, 64, 0}},
    };
    for (const Case& c : cases) {
        const std::vector<Uint32> expected = reference(c.text, c.sdl, 20, 40);
        SDL_FillRect(screen, nullptr, 0);
        // The reference has its top at y 40, and half the font's height is added to match it. This
        // works only if drawText's y is the line's vertical middle.
        font->drawText(20.0f, 40.0f + font->getHeight() / 2, TtfFont::AlignLeft, c.text, c.colour);
        const std::vector<Uint32> drawn = snapshot();
        // A difference of at most 1 in any channel still counts as the same line.
        EXPECT_LE(largestDifference(drawn, expected), 1) << c.text;
        // Without this check, a TtfFont that drew nothing would pass against a reference that was
        // also blank.
        EXPECT_NE(drawn, std::vector<Uint32>(drawn.size(), 0)) << c.text;
    }
}

TEST_F(TtfFontTest, AlignmentMovesTheLineByItsWidth)
{
    const char* text = "Cold metal";
    const std::int32_t width = font->textWidth(text);
    EXPECT_GT(width, 80);
    SDL_FillRect(screen, nullptr, 0);
    font->drawText(100.0f, 60.0f, TtfFont::AlignLeft, text, nullptr);
    const std::vector<Uint32> left = snapshot();
    for (auto alignment : {TtfFont::AlignCentre, TtfFont::AlignRight}) {
        SDL_FillRect(screen, nullptr, 0);
        // Centre is placed half the width to the right and Right the whole width, so each should
        // land exactly where AlignLeft at 100 did. For an odd width, width / 2 rounds down.
        const float x = 100.0f + static_cast<float>(alignment == TtfFont::AlignCentre ? width / 2 : width);
        font->drawText(x, 60.0f, alignment, text, nullptr);
        EXPECT_EQ(snapshot(), left) << alignment;
    }
}

TEST_F(TtfFontTest, WidthsAreTheAdvancesAndUnknownCharactersAreBlanks)
{
    EXPECT_EQ(font->getGlyphCount(), 191u);
    EXPECT_EQ(font->getHeight(), 27);  // DejaVu Sans at 22 points
    EXPECT_EQ(font->textWidth(""), 0);
    EXPECT_EQ(font->textWidth("ab"), font->charWidth('a') + font->charWidth('b'));
    // Codes outside the set take glyph 0, the blank: they advance like one
    // and draw nothing.
    for (unsigned char outside : {1, 127, 128, 159}) {
        EXPECT_EQ(font->charWidth(outside), font->charWidth(' ')) << int(outside);
        SDL_FillRect(screen, nullptr, 0);
        const char text[2] = {static_cast<char>(outside), '\0'};
        font->drawText(10.0f, 60.0f, TtfFont::AlignLeft, text, nullptr);
        EXPECT_EQ(snapshot(), std::vector<Uint32>(snapshot().size(), 0)) << int(outside);
    }
}

TEST_F(TtfFontTest, AMissingFileGivesAnEmptyFontThatDrawsNothing)
{
    TtfFont missing("/nonexistent/font.ttf", kSize);
    EXPECT_FALSE(missing.isLoaded());
    EXPECT_EQ(missing.textWidth("Hello"), 0);
    SDL_FillRect(screen, nullptr, 0);
    missing.drawText(10.0f, 60.0f, TtfFont::AlignLeft, "Hello", nullptr);
    EXPECT_EQ(snapshot(), std::vector<Uint32>(snapshot().size(), 0));
    // And the working font beside it is unharmed.
    font->drawText(10.0f, 60.0f, TtfFont::AlignLeft, "Hello", nullptr);
    EXPECT_NE(snapshot(), std::vector<Uint32>(snapshot().size(), 0));
}

}  // namespace
