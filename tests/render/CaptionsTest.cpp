// The caption files: SubRip as plain cues, WebVTT with every later word's
// time inline.
#include "tools/render/Captions.h"

#include <gtest/gtest.h>

namespace {

TEST(Timestamps, Formats)
{
    struct Case {
        std::uint32_t ms;
        const char* srt;
        const char* vtt;
    };
    const Case cases[] = {
        {0, "00:00:00,000", "00:00:00.000"},
        {1, "00:00:00,001", "00:00:00.001"},
        {59999, "00:00:59,999", "00:00:59.999"},
        {60000, "00:01:00,000", "00:01:00.000"},
        {179000, "00:02:59,000", "00:02:59.000"},
        {3600000 + 61001, "01:01:01,001", "01:01:01.001"},
        {100u * 3600000u, "100:00:00,000", "100:00:00.000"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(formatTimestamp(c.ms, ','), c.srt);
        EXPECT_EQ(formatTimestamp(c.ms, '.'), c.vtt);
    }
}

TEST(CaptionFiles, SubRipAndWebVtt)
{
    std::vector<Cue> cues(2);
    cues[0] = {1953, 4500, {"first line", "second <line> & more"}};
    cues[1] = {62000, 63250, {"last"}};
    EXPECT_EQ(formatSrt(cues),
              "1\n00:00:01,953 --> 00:00:04,500\nfirst line\nsecond <line> & more\n\n"
              "2\n00:01:02,000 --> 00:01:03,250\nlast\n\n");
    EXPECT_EQ(formatVtt(cues),
              "WEBVTT\n\n"
              "00:00:01.953 --> 00:00:04.500\nfirst line\nsecond &lt;line&gt; &amp; more\n\n"
              "00:01:02.000 --> 00:01:03.250\nlast\n\n");
    EXPECT_EQ(formatSrt({}), "");
    EXPECT_EQ(formatVtt({}), "WEBVTT\n\n");
}

TEST(CaptionFiles, WebVttCarriesEachWordsTime)
{
    SpokenPassage passage{2000, 5000, "Do you feel that? A <tingle> & more.", {2000, 2300, 2300, 2900, 3500, 3600, 3900, 4200}};
    const std::vector<Cue> cues = passageCues(passage);
    ASSERT_EQ(cues.size(), 1u);
    ASSERT_EQ(cues[0].lines.size(), 1u);
    // The first word has the cue's own time and the third the same as the
    // second: neither gets a stamp, which must be later than the last.
    EXPECT_EQ(formatVtt(cues), "WEBVTT\n\n"
                               "00:00:02.000 --> 00:00:05.000\n"
                               "Do <00:00:02.300>you feel <00:00:02.900>that? <00:00:03.500>A <00:00:03.600>&lt;tingle&gt; "
                               "<00:00:03.900>&amp; <00:00:04.200>more.\n\n");
    // SubRip has no such stamps.
    EXPECT_EQ(formatSrt(cues), "1\n00:00:02,000 --> 00:00:05,000\nDo you feel that? A <tingle> & more.\n\n");

    // Stamps stay inside the cue: a word heard at or after its end gets none.
    std::vector<Cue> cut = cues;
    cut[0].endMs = 3600;
    const std::string vtt = formatVtt(cut);
    EXPECT_NE(vtt.find("<00:00:03.500>A "), std::string::npos) << vtt;
    EXPECT_EQ(vtt.find("<00:00:03.600>"), std::string::npos) << vtt;
}

TEST(CaptionFiles, AWordBrokenOverTwoLinesIsOneWord)
{
    const std::string longWord(50, 'x');
    SpokenPassage passage{0, 3000, longWord + " end", {0, 2000}};
    const std::vector<Cue> cues = passageCues(passage);
    ASSERT_EQ(cues.size(), 1u);
    EXPECT_EQ(formatVtt(cues), "WEBVTT\n\n00:00:00.000 --> 00:00:03.000\n" + std::string(42, 'x') + "\n" +
                                   std::string(8, 'x') + " <00:00:02.000>end\n\n");
}

}  // namespace
