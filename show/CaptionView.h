// Draws a caption on the lower part of the screen: the cue's lines in DejaVu
// Sans, light on a dark translucent band that keeps them readable over any
// picture, the word being spoken in the show's amber. Made of the widget
// toolkit's labels: one holds the band, the others a run of text each.
#pragma once

#include "show/CaptionCues.h"

#include <SDL/SDL.h>

#include <memory>
#include <string>
#include <vector>

class Image;
class Label;
class TtfFont;

class CaptionView {
public:
    // Opens the font; ready() says whether it was found.
    CaptionView();
    ~CaptionView();
    CaptionView(const CaptionView&) = delete;
    CaptionView& operator=(const CaptionView&) = delete;

    bool ready() const;

    // Draws the cue onto the video surface, the passage word `spoken`
    // (every piece of it) highlighted; kNoWord highlights none.
    void draw(const Cue& cue, std::size_t spoken);

    // Where the band of a cue with these lines lies on the 640x480 screen.
    SDL_Rect bandArea(const std::vector<std::string>& lines);

    // The font file used: DejaVu Sans where the distributions put it; empty
    // when there is none.
    static std::string fontPath();

    // UTF-8 to the font's Latin-1: typographic quotes, dashes and the
    // ellipsis become their plain forms, anything else outside Latin-1 '?'.
    // A byte that is not UTF-8 is taken as Latin-1.
    static std::string toLatin1(const std::string& utf8);

    static constexpr int kPointSize = 22;

private:
    Image* band(int width, int height);

    std::unique_ptr<TtfFont> font;
    std::unique_ptr<Image> bandImage;
    std::unique_ptr<Label> bandLabel;
    std::vector<std::unique_ptr<Label>> runs;  // the runs of text of the current frame
};
