// The presentation's caption track against a timeline written by hand: a
// passage's words land at its hand-over time plus the voice's delay, a
// passage still being rendered stays up, one not yet heard shows nothing.
#include "show/CaptionTrack.h"

#include <gtest/gtest.h>

namespace {

// Passage `number` of the voice: its words, how late it is heard, its words'
// offsets, its length (0: still rendering).
void write(WordTimeline& timeline, std::size_t number, const char* words, std::uint32_t delay,
           std::vector<std::uint32_t> wordMs, std::uint32_t length) {
    timeline.begin(number, words);
    timeline.place(number, delay);
    for (std::uint32_t ms : wordMs) timeline.word(number, ms);
    if (length) timeline.length(number, length, true);
}

std::size_t wordAt(const CaptionTrack& track, std::uint32_t ms) {
    std::size_t word = kNoWord;
    track.at(ms, &word);
    return word;
}

TEST(CaptionTrack, WordsLandAtTheHandOverPlusTheVoicesDelay) {
    WordTimeline timeline;
    timeline.begin(0, "");  // the voice's settings: no words
    timeline.length(0, 0, true);
    write(timeline, 1, "Lean in to the monitor.", 200, {0, 300, 500, 600, 700}, 900);
    CaptionTrack track;
    track.handedOver(0, 0);
    track.handedOver(1, 32800);
    EXPECT_EQ(track.at(33000), nullptr);  // nothing read yet
    track.update(&timeline);

    EXPECT_EQ(track.at(32999), nullptr);
    const Cue* cue = track.at(33000);
    ASSERT_NE(cue, nullptr);
    EXPECT_EQ(cue->lines, std::vector<std::string>{"Lean in to the monitor."});
    EXPECT_EQ(wordAt(track, 33000), 0u);
    EXPECT_EQ(wordAt(track, 33299), 0u);
    EXPECT_EQ(wordAt(track, 33300), 1u);
    EXPECT_EQ(wordAt(track, 33500), 2u);
    EXPECT_EQ(wordAt(track, 33700), 4u);
    // The voice is done at 33900; the cue stays until it has been read.
    EXPECT_EQ(wordAt(track, 33899), 4u);
    ASSERT_GT(33000 + readingMs(23), 33900u);
    EXPECT_NE(track.at(33900), nullptr);
    EXPECT_EQ(wordAt(track, 33900), kNoWord);
    EXPECT_NE(track.at(33000 + readingMs(23) - 1), nullptr);
    EXPECT_EQ(track.at(33000 + readingMs(23)), nullptr);
}

TEST(CaptionTrack, APassageStillRenderingStaysUpUntilTheNextOneIsHeard) {
    WordTimeline timeline;
    timeline.begin(0, "Past the edge, glass turns to plastic.");
    timeline.place(0, 0);
    timeline.word(0, 0);
    timeline.word(0, 400);
    CaptionTrack track;
    track.handedOver(0, 81800);
    track.update(&timeline);
    EXPECT_EQ(wordAt(track, 90000), 1u);  // as far as the voice has told

    // More words come; the next passage is handed over but not yet heard.
    timeline.word(0, 900);
    timeline.begin(1, "Hold your face to the vents.");
    track.handedOver(1, 93200);
    track.update(&timeline);
    EXPECT_EQ(wordAt(track, 93300), 2u);

    // Once the next passage is heard, it takes over.
    timeline.place(1, 150);
    timeline.word(1, 0);
    track.update(&timeline);
    EXPECT_EQ(track.at(93349)->lines.front(), "Past the edge, glass turns to plastic.");
    EXPECT_EQ(track.at(93350)->lines.front(), "Hold your face to the vents.");
}

TEST(CaptionTrack, WithoutATimelineNothingShows) {
    CaptionTrack track;
    track.handedOver(0, 1000);
    track.update(nullptr);
    EXPECT_EQ(track.at(2000), nullptr);
    EXPECT_EQ(track.passageCount(), 1u);
    // A passage the voice never began (it was stopped) shows nothing either.
    WordTimeline timeline;
    track.update(&timeline);
    EXPECT_EQ(track.at(2000), nullptr);
}

}  // namespace
