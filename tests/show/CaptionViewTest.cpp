// The caption's drawing: readable over any picture (the contrast of its
// text against its band meets WCAG's 4.5:1 on white as on black), and the
// conversion of its words to the font's Latin-1.
#include "show/CaptionView.h"

#include <SDL/SDL.h>
#include <gtest/gtest.h>

#include <cmath>

namespace {

// WCAG relative luminance of an sRGB colour.
double luminance(Uint8 r, Uint8 g, Uint8 b) {
    // WCAG's sRGB linearisation: the channel is scaled to 0..1, then a dark value is divided
    // linearly and a brighter one goes through the gamma curve, so 0 gives 0 and 255 gives 1.
    auto linear = [](Uint8 c) {
        const double s = c / 255.0;
        return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
    };
    // The weights add up to 1, so white has luminance 1 and black 0.
    return 0.2126 * linear(r) + 0.7152 * linear(g) + 0.0722 * linear(b);
}

// The ratio doesn't depend on argument order; white against black gives 1.05 / 0.05 = 21, the
// highest possible.
double contrast(double a, double b) { return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05); }

class CaptionViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE), 0) << SDL_GetError();
        // A 32-bit software surface, so each pixel is one Uint32, which pixel() relies on.
        screen = SDL_SetVideoMode(640, 480, 32, SDL_SWSURFACE);
        ASSERT_NE(screen, nullptr);
        view.reset(new CaptionView);
        ASSERT_TRUE(view->ready()) << "DejaVu Sans is missing: install fonts-dejavu-core";
    }
    void TearDown() override {
        // The view goes before SDL shuts down, the reverse of the order SetUp made them in.
        view.reset();
        SDL_Quit();
    }

    void pixel(int x, int y, Uint8& r, Uint8& g, Uint8& b) const {
        // Pitch is in bytes, so a quarter of it is the number of Uint32s in a row; with a pitch of
        // 2560, pixel (10, 2) is index 1290.
        SDL_GetRGB(static_cast<const Uint32*>(screen->pixels)[y * screen->pitch / 4 + x], screen->format, &r, &g, &b);
    }

    SDL_Surface* screen = nullptr;
    std::unique_ptr<CaptionView> view;
};

TEST_F(CaptionViewTest, TextStandsOutOfItsBandOverAnyPicture) {
    // Twelve words 300 ms apart, long enough that the cue wraps to two lines.
    const SpokenPassage passage{0, 4000, "Walk your fingers over the top of the case and down its back,", {0, 300, 600, 900, 1200, 1500, 1800, 2100, 2400, 2700, 3000, 3300}};
    const Cue cue = passageCues(passage).front();
    ASSERT_EQ(cue.lines.size(), 2u);
    const SDL_Rect band = view->bandArea(cue.lines);
    // The band must sit in the bottom quarter of the screen and be centred to within a pixel.
    EXPECT_GE(band.y, 360);
    EXPECT_LE(band.y + band.h, 480);
    EXPECT_NEAR(band.x + band.w / 2.0, 320.0, 1.0);

    // White and black are the extremes; the others fall between them, and alpha is unused.
    const SDL_Color pictures[] = {{255, 255, 255, 0}, {0, 0, 0, 0}, {255, 179, 64, 0}, {77, 255, 136, 0}, {128, 128, 128, 0}};
    for (const SDL_Color& under : pictures) {
        SCOPED_TRACE(std::to_string(under.r) + "," + std::to_string(under.g) + "," + std::to_string(under.b));
        SDL_FillRect(screen, nullptr, SDL_MapRGB(screen->format, under.r, under.g, under.b));
        view->draw(cue, 5);  // "the" in amber
        // The band just inside its corner, and the brightest text and amber within it.
        Uint8 r, g, b;
        pixel(band.x + 2, band.y + 2, r, g, b);
        const double background = luminance(r, g, b);
        double text = 0, amber = 0;
        for (int y = band.y; y < band.y + band.h; ++y) {
            for (int x = band.x; x < band.x + band.w; ++x) {
                pixel(x, y, r, g, b);
                // Antialiased edges are dimmer, so only the brightest near-white and amber pixels
                // count.
                if (r > 200 && g > 200 && b > 200) text = std::max(text, luminance(r, g, b));
                if (r > 200 && g > 120 && g < 215 && b < 130) amber = std::max(amber, luminance(r, g, b));
            }
        }
        // Plain text must reach 7:1, while the highlighted word only needs 4.5:1.
        EXPECT_GE(contrast(text, background), 7.0);
        EXPECT_GE(contrast(amber, background), 4.5);
        // Outside the band the picture is untouched.
        pixel(band.x - 1, band.y + band.h / 2, r, g, b);
        // One channel is checked at a point left of the band and one above it.
        EXPECT_EQ(r, under.r);
        pixel(band.x + band.w / 2, band.y - 1, r, g, b);
        EXPECT_EQ(g, under.g);
    }
}

TEST(CaptionLatin1, PlainFormsForTypographyAndAQuestionMarkForTheRest) {
    struct Case {
        const char* utf8;
        const char* latin1;
    };
    const Case cases[] = {
        {"Cool. Smooth.", "Cool. Smooth."},
        {"caf\xc3\xa9 \xc3\x85", "caf\xe9 \xc5"},
        {"\xe2\x80\x9cit\xe2\x80\x99s\xe2\x80\x9d \xe2\x80\x94 then\xe2\x80\xa6", "\"it's\" - then..."},
        {"\xe2\x82\xac \xf0\x9f\x98\x80", "? ?"},
        {"bad \xff byte \x01", "bad \xff byte ?"},
        {"\xc3", "\xc3"},  // not UTF-8: taken as Latin-1
    };
    // The cases have no names, so a failure prints the input.
    for (const Case& c : cases) EXPECT_EQ(CaptionView::toLatin1(c.utf8), c.latin1) << c.utf8;
}

}  // namespace
