/*
 * Draws a Cue as a centred text block on a translucent band near the bottom of a 640x480 screen.
 * bandArea sizes the band from the widest line, and band keeps one image and label, rebuilding
 * them only when the size changes. Each line is drawn in up to three runs (before, on and after
 * the spoken word's bytes), each converted to Latin-1 and drawn by a Label taken from a pool that
 * grows as needed and is reused every frame. draw does nothing until the font has loaded.
 */
#include "show/CaptionView.h"

#include "image/Image.h"
#include "widgets/Label.h"
#include "widgets/TtfFont.h"

#include <unistd.h>

#include <algorithm>

namespace {

constexpr int kScreenWidth = 640;
constexpr int kScreenHeight = 480;
constexpr int kBandBottomMargin = 18;  // from the band to the screen's bottom edge
constexpr int kPadX = 14;
constexpr int kPadY = 6;
constexpr Uint8 kBandOpacity = 192;  // of 255: pictures show through, text stands out

const float kTextColour[4] = {0.95f, 0.95f, 0.95f, 1.0f};
// The amber of the show's pictures (#ffb340).
const float kSpokenColour[4] = {1.0f, 179.0f / 255.0f, 64.0f / 255.0f, 1.0f};

// One code point from utf8 at i, moving i past it; a malformed byte stands
// for itself.
std::uint32_t nextCodePoint(const std::string& utf8, std::size_t& i)
{
    const auto lead = static_cast<unsigned char>(utf8[i]);
    // Lead bytes below 0xC0 (ASCII and stray continuation bytes) take one byte; the others take 2,
    // 3 or 4.
    const std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut short at the end of the string yields its lead byte alone.
    if (length == 1 || i + length > utf8.size()) {
        ++i;
        return lead;
    }
    // The mask keeps the lead's payload bits: 0x1F for 2 bytes, 0x0F for 3 and 0x07 for 4. For
    // example, C3 A9 gives 0x03 << 6 | 0x29 = 0xE9.
    std::uint32_t cp = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const auto next = static_cast<unsigned char>(utf8[i + k]);
        // On a bad continuation byte only the lead is consumed, and the following bytes are read
        // afresh.
        if ((next & 0xC0) != 0x80) {
            ++i;
            return lead;
        }
        cp = cp << 6 | (next & 0x3F);
    }
    i += length;
    return cp;
}

}  // namespace

std::string CaptionView::fontPath()
{
    // Debian and Ubuntu (fonts-dejavu-core), then Fedora and Arch.
    static const char* const candidates[] = {
        "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf",
        "/usr/share/fonts/dejavu-sans-fonts/DejaVuSans.ttf",
        "/usr/share/fonts/TTF/DejaVuSans.ttf",
    };
    // The first readable path wins.
    for (const char* path : candidates)
        if (::access(path, R_OK) == 0)
            return path;
    return std::string();
}

std::string CaptionView::toLatin1(const std::string& utf8)
{
    std::string out;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::uint32_t cp = nextCodePoint(utf8, i);
        if (cp == 0x2018 || cp == 0x2019)
            out += '\'';
        else if (cp == 0x201C || cp == 0x201D)
            out += '"';
        else if (cp == 0x2013 || cp == 0x2014)
            out += '-';
        else if (cp == 0x2026)
            out += "...";
        else if (cp >= 0x20 && cp <= 0xFF && !(cp >= 0x7F && cp < 0xA0))
            out += static_cast<char>(cp);
        else
            out += '?';
    }
    return out;
}

CaptionView::CaptionView()
{
    const std::string path = fontPath();
    if (!path.empty())
        font.reset(new TtfFont(path.c_str(), kPointSize));
}

CaptionView::~CaptionView() = default;

bool CaptionView::ready() const { return font && font->isLoaded(); }

SDL_Rect CaptionView::bandArea(const std::vector<std::string>& lines)
{
    int widest = 0;
    for (const std::string& line : lines)
        widest = std::max(widest, static_cast<int>(font ? font->textWidth(toLatin1(line).c_str()) : 0));
    const int skip = font ? font->getLineSkip() : 0;
    // Capped at the screen's width. For example, a widest line of 300 gives a width of 328 at x
    // 156, and the band's bottom is at 462.
    const int width = std::min(kScreenWidth, widest + 2 * kPadX);
    const int height = static_cast<int>(lines.size()) * skip + 2 * kPadY;
    SDL_Rect area;
    area.x = static_cast<Sint16>((kScreenWidth - width) / 2);
    area.y = static_cast<Sint16>(kScreenHeight - kBandBottomMargin - height);
    area.w = static_cast<Uint16>(width);
    area.h = static_cast<Uint16>(height);
    return area;
}

Image* CaptionView::band(int width, int height)
{
    // The label points into the image, so the label is dropped before the image it shows.
    if (bandImage && bandImage->width() == width && bandImage->height() == height)
        return bandImage.get();
    bandLabel.reset();
    bandImage.reset();
    SDL_Surface* surface = SDL_CreateRGBSurface(SDL_SWSURFACE, width, height, 32, 0xFF0000, 0xFF00, 0xFF, 0);
    if (!surface)
        return nullptr;
    // A black fill at per-surface alpha kBandOpacity.
    SDL_FillRect(surface, nullptr, 0);
    SDL_SetAlpha(surface, SDL_SRCALPHA, kBandOpacity);
    bandImage.reset(new Image(surface));
    // Centred on the label's point: the Image centres itself.
    bandLabel.reset(new Label(0, 0, bandImage.get(), nullptr, nullptr, 0, 0, 0));
    return bandImage.get();
}

void CaptionView::draw(const Cue& cue, std::size_t spoken)
{
    if (!ready() || cue.lines.empty())
        return;
    const SDL_Rect area = bandArea(cue.lines);
    // Without a band image the text is still drawn.
    if (band(area.w, area.h)) {
        bandLabel->setX(area.x + area.w / 2);
        bandLabel->setY(area.y + area.h / 2);
        bandLabel->draw();
    }

    // The number of pooled labels taken this frame; labels past it stay idle.
    std::size_t used = 0;
    auto run = [&](const std::string& utf8, const float* colour, int& x, int y) {
        // Empty runs take no label.
        if (utf8.empty())
            return;
        const std::string text = toLatin1(utf8);
        if (used == runs.size())
            runs.emplace_back(new Label(0, 0, nullptr, font.get(), nullptr, TtfFont::AlignLeft, 0, 0));
        Label& label = *runs[used++];
        label.setX(x);
        label.setY(y);
        label.setText(text.c_str());
        label.setForegroundColour(colour[0], colour[1], colour[2], colour[3]);
        label.draw();
        // Each run starts where the one before ended.
        x += font->textWidth(text.c_str());
    };

    for (std::size_t l = 0; l < cue.lines.size(); ++l) {
        const std::string& line = cue.lines[l];
        // The spoken word's bytes on this line (its pieces lie side by side).
        std::size_t from = line.size(), to = line.size();
        bool found = false;
        for (const CueWord& w : cue.words) {
            if (spoken == kNoWord || w.line != l || w.word != spoken)
                continue;
            // Covers every piece of the word on this line.
            from = found ? std::min(from, w.begin) : w.begin;
            to = found ? std::max(to, w.end) : w.end;
            found = true;
        }
        const int width = font->textWidth(toLatin1(line).c_str());
        // Starts at the left edge of the whole line centred on the screen.
        int x = kScreenWidth / 2 - width / 2;
        // The line's top plus half the font height.
        const int y = area.y + kPadY + static_cast<int>(l) * font->getLineSkip() + font->getHeight() / 2;
        run(line.substr(0, from), kTextColour, x, y);
        run(line.substr(from, to - from), kSpokenColour, x, y);
        run(line.substr(to), kTextColour, x, y);
    }
}
