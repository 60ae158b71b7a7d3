// Captions in the show, on SDL's dummy screen and the virtual show clock,
// with the real voice timing every word. With captions on, each frame during
// a passage shows its words in a band on the lower part of the screen over
// the same frame without captions, the word being spoken highlighted and
// moving forward through the passage; between passages nothing is added.
// With captions off, every frame is the picture alone.
#include "ShowHarness.h"

#include "image/Image.h"
#include "show/CaptionCues.h"
#include "show/CaptionTrack.h"
#include "show/CaptionView.h"
#include "show/Speech.h"
#include "show/SpeechBackend.h"

#include <SDL/SDL_ttf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace showtest;

namespace {

using Frame = std::vector<Uint32>;

bool sameRows(const Frame& a, const Frame& b, int from, int to) {
    return a.size() == b.size() && std::memcmp(a.data() + from * 640, b.data() + from * 640, (to - from) * 640 * sizeof(Uint32)) == 0;
}
bool same(const Frame& a, const Frame& b) { return sameRows(a, b, 0, 480); }

// Caption changes may lie only below this row.
constexpr int kLowerPart = 360;

Frame snapshot(SDL_Surface* surface) {
    SDL_LockSurface(surface);
    const auto* pixels = static_cast<const Uint32*>(surface->pixels);
    Frame frame(pixels, pixels + surface->h * surface->pitch / 4);
    SDL_UnlockSurface(surface);
    return frame;
}

struct Rgb {
    int r, g, b;
};

Rgb rgb(SDL_Surface* surface, Uint32 pixel) {
    Uint8 r, g, b;
    SDL_GetRGB(pixel, surface->format, &r, &g, &b);
    return {r, g, b};
}

// Caption text: near white. The spoken word: the show's amber.
bool isText(const Rgb& c) { return c.r > 150 && c.g > 150 && c.b > 150; }
bool isAmber(const Rgb& c) { return c.r > 200 && c.g > 120 && c.g < 215 && c.b < 130 && c.r - c.b > 110; }

struct Box {
    int x0 = 640, y0 = 480, x1 = -1, y1 = -1;
    bool empty() const { return x1 < x0; }
    void add(int x, int y) {
        x0 = std::min(x0, x), x1 = std::max(x1, x);
        y0 = std::min(y0, y), y1 = std::max(y1, y);
    }
};

// The widths SDL_ttf itself gives the caption font's text, unkerned: a
// measure of what the show should have drawn that is not the show's own.
class Ruler {
public:
    Ruler() {
        TTF_Init();
        font = TTF_OpenFont(CaptionView::fontPath().c_str(), CaptionView::kPointSize);
        EXPECT_NE(font, nullptr) << "DejaVu Sans is missing: install fonts-dejavu-core";
        if (font) TTF_SetFontKerning(font, 0);
    }
    ~Ruler() {
        if (font) TTF_CloseFont(font);
        TTF_Quit();
    }
    // The pen's advance over the text.
    int advance(const std::string& utf8) const {
        int sum = 0;
        for (char c : CaptionView::toLatin1(utf8)) {
            int minX, maxX, minY, maxY, step = 0;
            TTF_GlyphMetrics(font, static_cast<unsigned char>(c), &minX, &maxX, &minY, &maxY, &step);
            sum += step;
        }
        return sum;
    }

private:
    TTF_Font* font = nullptr;
};

// The show as start-up builds it, over 512x414 cards (the real pictures'
// size) so the caption band lies partly over a picture and partly over black,
// with a voice that renders each passage with espeak-ng as it is handed over,
// timed on the show's own step clock.
class CaptionShow : public ::testing::Test {
protected:
    void SetUp() override {
        CaptureSpeechBackend::Options options;
        options.clock = [this] { return app.app.getStepClock(); };
        options.synchronous = true;
        options.keepAudio = false;
        options.cutAtStop = false;
        auto backend = std::make_unique<CaptureSpeechBackend>(options);
        heard = backend->capture();
        ASSERT_TRUE(startSpeechWith(std::move(backend))) << "espeak-ng did not start";
    }
    void TearDown() override { stopSpeech(); }

    bool start(bool captions) {
        app.app.setCaptions(captions);
        if (!app.init()) return false;
        show = app.presentation();
        return show != nullptr;
    }

    // Runs passes until a frame is drawn at a later step; false once the
    // show has ended.
    bool nextFrame() {
        const Uint32 before = app.app.getStepClock();
        while (app.app.isRunning()) {
            clock.now += 25;
            app.app.runPass();
            if (app.app.getStepClock() != before) return true;
        }
        return false;
    }

    // The frame as it would be with captions off.
    Frame bareFrame() {
        const bool was = show->captionsOn();
        show->setCaptions(false);
        show->draw(screen.surface);
        Frame bare = snapshot(screen.surface);
        show->setCaptions(was);
        show->draw(screen.surface);
        return bare;
    }

    // Today's frame, made without the presentation: black, and the current
    // picture centred.
    Frame pictureAlone() {
        SDL_Surface* expected = SDL_CreateRGBSurface(SDL_SWSURFACE, 640, 480, 32, screen.surface->format->Rmask,
                                                     screen.surface->format->Gmask, screen.surface->format->Bmask, 0);
        SDL_FillRect(expected, nullptr, 0);
        if (Image* picture = show->getCurrentPicture()) {
            SDL_Rect at{static_cast<Sint16>(320 - picture->width() / 2), static_cast<Sint16>(240 - picture->height() / 2), 0, 0};
            SDL_BlitSurface(picture->getSurface(), nullptr, expected, &at);
        }
        Frame frame = snapshot(expected);
        SDL_FreeSurface(expected);
        return frame;
    }

    // The worded passage whose words are being heard at showMs, by the voice.
    const CapturedPassage* passageHeardAt(Uint32 showMs) const {
        for (const CapturedPassage& p : heard->passages)
            if (!p.wordMs.empty() && p.wordMs.front() <= showMs && showMs < p.endMs) return &p;
        return nullptr;
    }
    std::size_t indexOf(const CapturedPassage* p) const { return static_cast<std::size_t>(p - heard->passages.data()); }

    PictureFolder folder{{}, 512, 414};
    DummyScreen screen;
    TestClock clock;
    TestApp app{clock};
    Presentation* show = nullptr;
    std::shared_ptr<const SpeechCapture> heard;
};

std::size_t lastWordHeardBy(const CapturedPassage& p, Uint32 showMs) {
    std::size_t word = kNoWord;
    for (std::size_t k = 0; k < p.wordMs.size() && p.wordMs[k] <= showMs; ++k) word = k;
    return word;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& line : lines) out += (out.empty() ? "" : " ") + line;
    return out;
}

TEST_F(CaptionShow, EveryPassageIsCaptionedWordByWordAndNothingShowsBetween) {
    ASSERT_TRUE(start(true));
    ASSERT_TRUE(show->captionsOn());
    Ruler ruler;

    struct Seen {
        std::size_t passage;
        std::size_t word;
        int amberLeft;
        std::size_t line;
        std::string cue;
    };
    std::vector<Seen> seen;
    int framesWithCaption = 0, framesBetween = 0;
    Uint32 nextSample = 0;
    while (nextFrame()) {
        const Uint32 now = app.app.getStepClock();
        if (now < nextSample) continue;
        nextSample = now + 200;
        SCOPED_TRACE("show time " + std::to_string(now));

        const Frame with = snapshot(screen.surface);
        const Frame bare = bareFrame();
        std::size_t spoken = kNoWord;
        const Cue* cue = show->captionTrack().at(now, &spoken);
        const CapturedPassage* passage = passageHeardAt(now);

        if (!passage) {
            // Between passages, once the last caption has had its time to be
            // read (by the voice's own times), the frame is the picture alone.
            std::vector<SpokenPassage> spokenSoFar;
            for (const CapturedPassage& p : heard->passages)
                if (!p.words.empty()) spokenSoFar.push_back({p.startMs, p.endMs, p.words, p.wordMs});
            const std::vector<Cue> cues = buildCues(spokenSoFar);
            const bool held = std::any_of(cues.begin(), cues.end(), [&](const Cue& c) { return c.startMs <= now && now < c.endMs; });
            if (!held) {
                ++framesBetween;
                EXPECT_EQ(cue, nullptr);
                EXPECT_TRUE(same(with, bare));
            }
            continue;
        }
        ++framesWithCaption;

        // The caption is a run of this passage's words.
        ASSERT_NE(cue, nullptr);
        EXPECT_NE(passage->words.find(joined(cue->lines)), std::string::npos) << joined(cue->lines);
        const std::size_t expectedWord = lastWordHeardBy(*passage, now);
        EXPECT_EQ(spoken, expectedWord);

        // Only the lower part of the screen changed, centred; the band darkens
        // what lies under it, and the text is light.
        EXPECT_TRUE(sameRows(with, bare, 0, kLowerPart));
        Box changed, text, amber;
        for (int y = kLowerPart; y < 480; ++y) {
            for (int x = 0; x < 640; ++x) {
                const std::size_t i = static_cast<std::size_t>(y) * 640 + x;
                if (with[i] == bare[i]) continue;
                changed.add(x, y);
                const Rgb c = rgb(screen.surface, with[i]);
                if (isText(c)) text.add(x, y);
                if (isAmber(c)) amber.add(x, y);
            }
        }
        ASSERT_FALSE(changed.empty());
        ASSERT_FALSE(text.empty());
        EXPECT_LE(changed.y1, 470);
        EXPECT_NEAR((changed.x0 + changed.x1) / 2.0, 320.0, 2.0);
        // The band's top edge lies over the picture, above the text: darker.
        EXPECT_LT(changed.y0, text.y0);
        for (int x = changed.x0; x <= changed.x1; ++x) {
            const std::size_t i = static_cast<std::size_t>(changed.y0) * 640 + x;
            const Rgb c = rgb(screen.surface, with[i]), under = rgb(screen.surface, bare[i]);
            EXPECT_LE(c.r + c.g + c.b, under.r + under.g + under.b) << x;
        }

        // Its lines, one under the other, each as wide as SDL_ttf makes it.
        std::vector<Box> lines;
        int lastInkRow = -10;
        for (int y = changed.y0; y <= changed.y1; ++y) {
            for (int x = 0; x < 640; ++x) {
                const Rgb c = rgb(screen.surface, with[static_cast<std::size_t>(y) * 640 + x]);
                const std::size_t i = static_cast<std::size_t>(y) * 640 + x;
                if (with[i] == bare[i] || !(isText(c) || isAmber(c))) continue;
                // Lines lie four rows or more apart; an i's dot, a row or two above it.
                if (y > lastInkRow + 3) lines.emplace_back();
                lastInkRow = y;
                lines.back().add(x, y);
            }
        }
        ASSERT_EQ(lines.size(), cue->lines.size()) << joined(cue->lines);
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const int width = ruler.advance(cue->lines[l]);
            EXPECT_NEAR(lines[l].x1 - lines[l].x0 + 1, width, 6) << cue->lines[l];
            EXPECT_NEAR(lines[l].x0, 320 - width / 2, 3) << cue->lines[l];
        }

        // The word being spoken, and only it, is in amber, where it stands.
        ASSERT_NE(expectedWord, kNoWord);
        ASSERT_FALSE(amber.empty());
        const auto piece = std::find_if(cue->words.begin(), cue->words.end(), [&](const CueWord& w) { return w.word == expectedWord; });
        ASSERT_NE(piece, cue->words.end());
        const std::string& line = cue->lines[piece->line];
        const int left = 320 - ruler.advance(line) / 2 + ruler.advance(line.substr(0, piece->begin));
        EXPECT_NEAR(amber.x0, left, 3) << line.substr(piece->begin, piece->end - piece->begin);
        EXPECT_LE(amber.x1, left + ruler.advance(line.substr(piece->begin, piece->end - piece->begin)) + 2);
        EXPECT_GE(amber.y0, lines[piece->line].y0);
        EXPECT_LE(amber.y1, lines[piece->line].y1);
        seen.push_back({indexOf(passage), expectedWord, amber.x0, piece->line, joined(cue->lines)});
    }
    EXPECT_EQ(app.app.getStepClock(), 179000u);

    // Every worded passage was captioned, its highlight going forward from
    // its first word to its last.
    std::size_t worded = 0;
    for (const CapturedPassage& p : heard->passages) {
        if (p.words.empty()) continue;
        ++worded;
        SCOPED_TRACE(p.words);
        std::vector<Seen> mine;
        for (const Seen& s : seen)
            if (s.passage == indexOf(&p)) mine.push_back(s);
        ASSERT_GE(mine.size(), 5u);
        EXPECT_LE(mine.front().word, 1u);
        EXPECT_EQ(mine.back().word, p.wordMs.size() - 1);
        for (std::size_t i = 1; i < mine.size(); ++i) {
            EXPECT_GE(mine[i].word, mine[i - 1].word);
            // Along one line of one cue, the highlight moves to the right.
            if (mine[i].word > mine[i - 1].word && mine[i].line == mine[i - 1].line && mine[i].cue == mine[i - 1].cue) {
                EXPECT_GT(mine[i].amberLeft, mine[i - 1].amberLeft);
            }
        }
    }
    EXPECT_EQ(worded, 20u);
    EXPECT_GT(framesWithCaption, 500);
    EXPECT_GT(framesBetween, 25);
}

TEST_F(CaptionShow, WithoutCaptionsEveryFrameIsThePictureAlone) {
    ASSERT_TRUE(start(false));
    int frames = 0;
    while (nextFrame()) {
        if (app.app.getStepClock() % 500 != 0) continue;
        ++frames;
        ASSERT_TRUE(same(snapshot(screen.surface), pictureAlone())) << "show time " << app.app.getStepClock();
    }
    EXPECT_EQ(app.app.getStepClock(), 179000u);
    EXPECT_GT(frames, 300);
    // Nothing asked the voice where its words fall.
    EXPECT_EQ(show->captionTrack().at(10000), nullptr);
}

TEST_F(CaptionShow, TheKeyCTurnsCaptionsOnAndOff) {
    ASSERT_TRUE(start(false));
    auto pressC = [] {
        SDL_Event event{};
        event.type = SDL_KEYDOWN;
        event.key.keysym.sym = SDLK_c;
        SDL_PushEvent(&event);
    };
    while (nextFrame() && app.app.getStepClock() < 5000) {
    }
    EXPECT_TRUE(same(snapshot(screen.surface), pictureAlone()));

    // On in the middle of the first passage: its caption shows at once.
    pressC();
    ASSERT_TRUE(nextFrame());
    EXPECT_TRUE(show->captionsOn());
    EXPECT_FALSE(same(snapshot(screen.surface), bareFrame()));
    EXPECT_NE(show->captionTrack().at(app.app.getStepClock()), nullptr);

    // Off again: the picture alone, while the voice goes on.
    pressC();
    ASSERT_TRUE(nextFrame());
    EXPECT_FALSE(show->captionsOn());
    EXPECT_TRUE(same(snapshot(screen.surface), pictureAlone()));
    EXPECT_NE(passageHeardAt(app.app.getStepClock()), nullptr);
}

}  // namespace
