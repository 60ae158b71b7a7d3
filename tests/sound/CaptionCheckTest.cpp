// glowmoth-listen --captions: the show's caption trace read back, and each
// cue and highlighted word set against its word heard, on passages the
// test lays out by hand.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tools/listen/CaptionCheck.h"

namespace {

TEST(CaptionTrace, ReadsTheShowsLines) {
    CaptionChange c;
    ASSERT_TRUE(parseCaptionChange("glowmoth: caption at 2050 ms, tick 3101: passage 3 cue 2 words 7-15 spoken 8", c));
    EXPECT_TRUE(c.shown);
    EXPECT_EQ(c.tick, 3101);
    EXPECT_EQ(c.passage, 3u);
    EXPECT_EQ(c.cue, 2u);
    EXPECT_EQ(c.firstWord, 7u);
    EXPECT_EQ(c.lastWord, 15u);
    EXPECT_EQ(c.spoken, 8);
    ASSERT_TRUE(parseCaptionChange("glowmoth: caption at 2050 ms, tick 3101: passage 3 cue 2 words 7-15 spoken -1", c));
    EXPECT_EQ(c.spoken, -1);
    ASSERT_TRUE(parseCaptionChange("glowmoth: caption at 9000 ms, tick 10050: none", c));
    EXPECT_FALSE(c.shown);
    EXPECT_EQ(c.tick, 10050);
    for (const char* other : {"glowmoth: passage 3 handed to speak at 4101 ms, first sample to the device at 4140 ms",
                              "glowmoth: caption at 9000 ms, tick 10050: something else",
                              "glowmoth: caption at 9000 ms: none", ""})
        EXPECT_FALSE(parseCaptionChange(other, c)) << other;
}

// Two passages at 1 kHz, each starting with 5 ms of its own quiet: the
// first heard from 1000 ms (its first sound at 1005), words at 0, 300 and
// 600 ms, last sound at 1900; the second from 3000, words at 0 and 200.
class CaptionJudge : public ::testing::Test {
protected:
    static ListenPassage passage(std::vector<double> words) {
        ListenPassage p;
        p.sampleRate = 1000;
        p.pcm.assign(5, 0);
        p.pcm.resize(900, 1000);
        p.wordMs = std::move(words);
        return p;
    }
    static HeardPassage found(double first, double last) {
        HeardPassage h;
        h.found = true;
        h.firstMs = first;
        h.lastMs = last;
        return h;
    }
    static CaptionChange shown(double ms, size_t passage, size_t cue, size_t first, size_t last, long spoken) {
        CaptionChange c;
        c.showMs = ms;
        c.shown = true;
        c.passage = passage;
        c.cue = cue;
        c.firstWord = first;
        c.lastWord = last;
        c.spoken = spoken;
        return c;
    }
    static CaptionChange none(double ms) {
        CaptionChange c;
        c.showMs = ms;
        return c;
    }

    std::vector<ListenPassage> passages = {passage({0, 300, 600}), passage({0, 200})};
    std::vector<HeardPassage> heard = {found(1005, 1900), found(3005, 3600)};
};

TEST_F(CaptionJudge, SetsEachCueAndWordAgainstItsWordHeard) {
    const std::vector<CaptionChange> changes = {
        none(900),
        shown(1010, 1, 1, 0, 1, 0),  // 10 ms after its first word
        shown(1320, 1, 1, 0, 1, 1),  // the highlight moves 20 ms late
        shown(1640, 1, 2, 2, 2, 2),  // 40 ms late; cue 1 gives way 40 ms after word 2 began
        none(2000),                  // 100 ms after the passage's last sound
        shown(2990, 2, 1, 0, 1, 0),  // 10 ms early
        shown(3210, 2, 1, 0, 1, 1),
        none(3700),
    };
    CaptionVerdict v = judgeCaptions(changes, passages, heard, CaptionLimits());
    EXPECT_EQ(v.cueLagMs, (std::vector<double>{10, 40, -10}));
    EXPECT_EQ(v.wordLagMs, (std::vector<double>{10, 20, 40, -10, 10}));
    EXPECT_EQ(v.leftAfterMs, (std::vector<double>{40, 100, 100}));
    EXPECT_TRUE(v.failures.empty());
    const std::string report = captionReport(changes, passages, heard, v);
    EXPECT_NE(report.find("3 cues shown -10..40 ms after their first word was heard (median 10)"), std::string::npos)
        << report;
}

TEST_F(CaptionJudge, FailsACueFarFromItsWordOrGoneBeforeItIsOver) {
    struct Case {
        const char* what;
        std::vector<CaptionChange> changes;
        size_t failures;
    };
    const Case cases[] = {
        {"a cue 150 ms late", {shown(1150, 1, 1, 0, 2, 0), none(2000)}, 2},  // and its highlight
        {"a cue 80 ms early", {shown(920, 1, 1, 0, 2, 0), none(2000)}, 2},  // and its highlight
        {"a cue gone before its last word", {shown(1000, 1, 1, 0, 2, 0), none(1700)}, 1},
        {"nothing shown while heard", {none(1000)}, 1},
        {"a passage not heard is not judged", {shown(5000, 3, 1, 0, 2, 0), none(9000)}, 1},
    };
    for (const Case& c : cases) {
        CaptionVerdict v = judgeCaptions(c.changes, passages, heard, CaptionLimits());
        EXPECT_EQ(v.failures.size(), c.failures) << c.what;
    }
}

}  // namespace
