// Caption lines and cues: how a passage is split, and when each cue and
// word shows, from the voice's word times or, without them, its span.
#include "show/CaptionCues.h"

#include <gtest/gtest.h>

namespace {

TEST(WrapText, BreaksAtBlanksWithinTheLimit)
{
    const std::string text = "The quick brown fox jumps over the lazy dog and keeps on running far away";
    const std::vector<std::string> lines = wrapText(text);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "The quick brown fox jumps over the lazy");  // 39; "dog" would make 43
    EXPECT_EQ(lines[1], "dog and keeps on running far away");
    for (const std::string& line : lines) EXPECT_LE(characterCount(line), kCaptionLineLength);
}

TEST(WrapText, ExactlyFortyTwoCharactersFitOnOneLine)
{
    const std::string exact = std::string(20, 'a') + " " + std::string(21, 'b');
    ASSERT_EQ(exact.size(), 42u);
    EXPECT_EQ(wrapText(exact), std::vector<std::string>{exact});
    EXPECT_EQ(wrapText(exact + "c").size(), 2u);
}

TEST(WrapText, CountsCharactersNotBytes)
{
    // 42 two-byte characters with a blank: one line although 83 bytes long.
    std::string word;
    for (int i = 0; i < 20; ++i) word += "\xc3\xa9";
    const std::string text = word + " " + word + "\xc3\xa9";
    EXPECT_EQ(characterCount(text), 42u);
    EXPECT_EQ(wrapText(text).size(), 1u);
}

TEST(WrapText, MalformedUtf8IsCountedAsItIsCut)
{
    // A truncated sequence ("\xe2\x80" then 'x') and a stray continuation
    // byte are characters of their own: no line may exceed the limit.
    const std::string word = std::string(36, 'x') + "\xe2\x80" + std::string(10, 'x') + "\x80" + std::string(10, 'y');
    EXPECT_EQ(characterCount(word), 36u + 1 + 10 + 1 + 10);
    const std::vector<std::string> lines = wrapText(word);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(characterCount(lines[0]), 42u);
    EXPECT_EQ(lines[0] + lines[1], word);
}

TEST(WrapText, CutsWordsLongerThanALine)
{
    const std::string longWord(100, 'x');
    const std::vector<std::string> lines = wrapText("a " + longWord + " b");
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "a");
    EXPECT_EQ(lines[1], std::string(42, 'x'));
    EXPECT_EQ(lines[2], std::string(42, 'x'));
    EXPECT_EQ(lines[3], std::string(16, 'x') + " b");
}

TEST(WrapText, NothingToWrap)
{
    EXPECT_TRUE(wrapText("").empty());
    EXPECT_TRUE(wrapText("    ").empty());
}

TEST(CaptionBlocks, CuesEndAtSentencesWhereTheyCan)
{
    using Blocks = std::vector<std::vector<std::string>>;
    // Short sentences share a cue while they fit in two lines.
    EXPECT_EQ(captionBlocks("Lean in. Closer. Nearer."), (Blocks{{"Lean in. Closer. Nearer."}}));
    // A sentence that would spill into a third line starts the next cue
    // rather than being split across two.
    EXPECT_EQ(captionBlocks("Demos have never been kind to disabled people. They flash, they boom, and they never "
                            "ask who was left outside. We are tired of that."),
              (Blocks{{"Demos have never been kind to disabled", "people."},
                      {"They flash, they boom, and they never ask", "who was left outside."},
                      {"We are tired of that."}}));
    EXPECT_EQ(captionBlocks("If you cannot see, the door is shut. If you cannot hear, it is shut, and bolted. "
                            "Eyes optional."),
              (Blocks{{"If you cannot see, the door is shut. If", "you cannot hear, it is shut, and bolted."},
                      {"Eyes optional."}}));
    // A sentence longer than a cue fills whole cues; its tail shares the
    // next cue with the sentence after it.
    EXPECT_EQ(captionBlocks("One. Two three four five six seven eight nine ten eleven twelve thirteen fourteen "
                            "fifteen sixteen seventeen. Done."),
              (Blocks{{"One."},
                      {"Two three four five six seven eight nine", "ten eleven twelve thirteen fourteen"},
                      {"fifteen sixteen seventeen. Done."}}));
    // Punctuation inside a word or before a quote is handled.
    EXPECT_EQ(captionBlocks("He said \"stop.\" Then 3.5 seconds passed."),
              (Blocks{{"He said \"stop.\" Then 3.5 seconds passed."}}));
    EXPECT_TRUE(captionBlocks("").empty());
    for (const auto& block : captionBlocks(std::string(200, 'x') + ". " + std::string(50, 'y'))) {
        EXPECT_LE(block.size(), kCaptionLinesPerCue);
        for (const std::string& line : block) EXPECT_LE(characterCount(line), kCaptionLineLength);
    }
}

TEST(PassageCues, TwoLinesPerCueTimedOverTheAudioSpan)
{
    SpokenPassage passage;
    passage.startMs = 10000;
    passage.endMs = 16000;
    // Five lines of 41 characters: three cues of 82, 82 and 41 characters.
    std::string text;
    for (int i = 0; i < 5; ++i) text += (i ? " " : "") + std::string(20, char('a' + i)) + " " + std::string(20, 'z');
    passage.text = text;
    const std::vector<Cue> cues = passageCues(passage);
    ASSERT_EQ(cues.size(), 3u);
    EXPECT_EQ(cues[0].lines.size(), 2u);
    EXPECT_EQ(cues[1].lines.size(), 2u);
    EXPECT_EQ(cues[2].lines.size(), 1u);
    EXPECT_EQ(cues[0].startMs, 10000u);
    EXPECT_EQ(cues[0].endMs, 12400u);  // 82 / 205 of 6000 ms
    EXPECT_EQ(cues[1].startMs, 12400u);
    EXPECT_EQ(cues[1].endMs, 14800u);
    EXPECT_EQ(cues[2].startMs, 14800u);
    // The voice is done at the passage's end; the 41 characters stay up
    // long enough to be read.
    EXPECT_EQ(cues[2].voiceEndMs, 16000u);
    EXPECT_EQ(cues[2].endMs, 14800u + readingMs(41));
    EXPECT_GT(readingMs(41), 1200u);
}

TEST(PassageCues, NoWordsNoCue)
{
    SpokenPassage passage{0, 1000, ""};
    EXPECT_TRUE(passageCues(passage).empty());
    SpokenPassage blanks{0, 1000, "   "};
    EXPECT_TRUE(passageCues(blanks).empty());
}

TEST(PassageCues, ShortPassageIsOneCueOverTheWholeSpanHeldToBeRead)
{
    const std::vector<Cue> cues = buildCues({{2000, 2600, "Hello"}, {5000, 7000, "there you are"}});
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].startMs, 2000u);
    EXPECT_EQ(cues[0].voiceEndMs, 2600u);
    EXPECT_EQ(cues[0].endMs, 3000u);  // a second at least
    EXPECT_EQ(cues[1].startMs, 5000u);
    EXPECT_EQ(cues[1].endMs, 7000u);
    EXPECT_EQ(cues[1].lines, std::vector<std::string>{"there you are"});
}

// "Lean in to the monitor. Closer." and a second sentence too long to join
// it: two cues, timed by the words the voice reports.
SpokenPassage timedPassage()
{
    SpokenPassage p;
    p.startMs = 10000;
    p.endMs = 16000;
    p.text = "Lean in to the monitor. Closer. Now the glass is warm under your cheek and it hums softly.";
    //          Lean   in     to     the    monitor. Closer. Now    the    glass  is     warm   under
    p.wordMs = {10020, 10300, 10500, 10600, 10700, 11500, 12000, 12200, 12400, 12800, 13000, 13300,
                //  your   cheek  and    it     hums   softly.
                13500, 13800, 14100, 14300, 14500, 14900};
    return p;
}

TEST(TimedCues, EachCueComesWithItsFirstWordAndGoesWithTheNext)
{
    const std::vector<Cue> cues = passageCues(timedPassage());
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].lines, (std::vector<std::string>{"Lean in to the monitor. Closer."}));
    EXPECT_EQ(cues[1].lines, (std::vector<std::string>{"Now the glass is warm under your cheek and", "it hums softly."}));
    EXPECT_EQ(cues[0].startMs, 10020u);
    EXPECT_EQ(cues[0].endMs, 12000u);
    EXPECT_EQ(cues[0].voiceEndMs, 12000u);
    EXPECT_EQ(cues[1].startMs, 12000u);
    EXPECT_EQ(cues[1].voiceEndMs, 16000u);
    EXPECT_EQ(cues[1].endMs, 16000u);  // spoken longer than it takes to read

    // Each word is found in its line with its own time.
    ASSERT_EQ(cues[1].words.size(), 12u);
    const CueWord& hums = cues[1].words[10];
    EXPECT_EQ(hums.line, 1u);
    EXPECT_EQ(cues[1].lines[1].substr(hums.begin, hums.end - hums.begin), "hums");
    EXPECT_EQ(hums.word, 16u);
    EXPECT_EQ(hums.startMs, 14500u);
}

TEST(TimedCues, TheWordBeingSpokenIsTheLastOneHeard)
{
    const std::vector<Cue> cues = passageCues(timedPassage());
    ASSERT_EQ(cues.size(), 2u);
    struct Case {
        std::uint32_t ms;
        std::size_t cue;
        std::size_t word;
    };
    const Case cases[] = {
        {10019, 0, kNoWord}, {10020, 0, 0}, {10299, 0, 0}, {10300, 0, 1}, {11999, 0, 5},
        {12000, 1, 6},       {14899, 1, 16}, {14900, 1, 17}, {15999, 1, 17}, {16000, 1, kNoWord},
    };
    for (const Case& c : cases) EXPECT_EQ(spokenWord(cues[c.cue], c.ms), c.word) << c.ms;
}

TEST(TimedCues, WordsNotHeardYetKeepTheirCueWaitingAndTheLastOneOpen)
{
    SpokenPassage p = timedPassage();
    p.endMs = kNotYetMs;
    p.wordMs.resize(3);
    std::vector<Cue> cues = passageCues(p);
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].startMs, 10020u);
    EXPECT_EQ(cues[0].endMs, kNotYetMs);
    EXPECT_EQ(spokenWord(cues[0], 20000), 2u);
    EXPECT_EQ(cues[1].startMs, kNotYetMs);

    // Heard out of order or before the passage began: never earlier than the
    // word before, nor than the passage.
    p.wordMs = {9000, 10400, 10100};
    cues = passageCues(p);
    EXPECT_EQ(cues[0].words[0].startMs, 10000u);
    EXPECT_EQ(cues[0].words[2].startMs, 10400u);

    // Without word times and without an end nothing can be timed yet.
    p.wordMs.clear();
    for (const Cue& cue : passageCues(p)) EXPECT_EQ(cue.startMs, kNotYetMs);
}

TEST(TimedCues, AHeldCueGivesWayToTheNextPassage)
{
    SpokenPassage first{1000, 1400, "Warm.", {1010}};
    SpokenPassage second{1700, 3000, "Smooth, then ridged.", {1750, 2300, 2600}};
    const std::vector<Cue> cues = buildCues({first, second});
    ASSERT_EQ(cues.size(), 2u);
    EXPECT_EQ(cues[0].voiceEndMs, 1400u);
    EXPECT_EQ(cues[0].endMs, 1750u);  // not the second it would need, but never past the next cue
    EXPECT_EQ(cues[1].startMs, 1750u);

    // With room enough, it stays its second.
    second.wordMs = {2500, 2600, 2700};
    second.startMs = 2500;
    EXPECT_EQ(buildCues({first, second})[0].endMs, 2010u);
}

TEST(TimedCues, PiecesOfAWordTooLongForALineShareItsTime)
{
    const std::string longWord(100, 'x');
    SpokenPassage p{0, 6000, "a " + longWord + " b", {100, 1000, 5000}};
    const std::vector<Cue> cues = passageCues(p);
    std::vector<std::pair<std::size_t, std::uint32_t>> pieces;
    std::string seen;
    for (const Cue& cue : cues)
        for (const CueWord& w : cue.words) {
            pieces.emplace_back(w.word, w.startMs);
            seen += cue.lines[w.line].substr(w.begin, w.end - w.begin);
        }
    EXPECT_EQ(pieces, (std::vector<std::pair<std::size_t, std::uint32_t>>{
                          {0, 100}, {1, 1000}, {1, 1000}, {1, 1000}, {2, 5000}}));
    EXPECT_EQ(seen, "a" + longWord + "b");
}

}  // namespace
