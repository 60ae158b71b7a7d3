// Where the voice's words are heard: the engine's word positions checked
// against the sound itself, and the record of them a capture keeps.
#include <gtest/gtest.h>

#include <cstdlib>

#include "show/Speech.h"
#include "show/SpeechBackend.h"
#include "show/SpeechEngine.h"
#include "show/SpeechMarkup.h"

namespace {

struct Told {
    size_t word;
    size_t sample;
};

std::vector<Told> wordsOf(const char16_t* text, std::vector<int16_t>* pcm = nullptr) {
    VoiceSettings voice;
    SpeechPassage passage = readSpeechMarkup(text, voice);
    std::vector<Told> told;
    SpeechEngine::get()->render(
        passage,
        [&](const int16_t* samples, size_t count) {
            if (pcm) pcm->insert(pcm->end(), samples, samples + count);
            return true;
        },
        [&](size_t word, size_t sample) { told.push_back({word, sample}); });
    return told;
}

// The first sample at or after `from` clearly above the noise floor, after
// at least `quiet` samples below it.
size_t onset(const std::vector<int16_t>& pcm, size_t from, size_t quiet = 0) {
    size_t still = 0;
    for (size_t i = from; i < pcm.size(); ++i) {
        if (std::abs(int(pcm[i])) <= 800) {
            ++still;
        } else if (still >= quiet) {
            return i;
        } else {
            still = 0;
        }
    }
    return pcm.size();
}

// A capture that renders each passage as it comes, on a clock the test moves.
CaptureSpeechBackend::Options onClock(uint32_t& now) {
    CaptureSpeechBackend::Options options;
    options.clock = [&now] { return now; };
    options.synchronous = true;
    options.cutAtStop = false;
    return options;
}

class SpeechTiming : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_NE(SpeechEngine::get(), nullptr) << "espeak-ng did not start"; }
    void TearDown() override { stopSpeech(); }
    static size_t msToSamples(int ms) { return size_t(ms) * size_t(SpeechEngine::get()->sampleRate()) / 1000; }
};

// "Put" opens with the closure of its p, about 50 ms of digital silence that
// the voice does not play: the words are told where they lie in what it
// plays, to the few ms an onset takes.
TEST_F(SpeechTiming, EveryWordIsToldOnceInOrderWhereItIsHeard) {
    std::vector<int16_t> pcm;
    const std::vector<Told> told = wordsOf(u"Put it. <silence msec=\"1000\" /> Now slide slowly.", &pcm);
    ASSERT_EQ(told.size(), 5u);
    for (size_t k = 0; k < told.size(); ++k) EXPECT_EQ(told[k].word, k);
    for (size_t k = 1; k < told.size(); ++k) EXPECT_GT(told[k].sample, told[k - 1].sample);
    EXPECT_LT(told.back().sample, pcm.size());
    ASSERT_FALSE(pcm.empty());
    EXPECT_NE(pcm[0], 0);
    EXPECT_EQ(told[0].sample, 0u);
    EXPECT_LT(onset(pcm, 0), msToSamples(5));
    // "Now" comes after the second of silence, where the sound starts again.
    EXPECT_GE(told[2].sample, told[1].sample + msToSamples(1000));
    EXPECT_NEAR(double(told[2].sample), double(onset(pcm, told[1].sample, msToSamples(900))), double(msToSamples(5)));
}

// Numbers and hyphenated words are spoken as several, punctuation can stand
// alone after a tag, and a tag can split a word: the words are still the
// passage's own, each told once.
TEST_F(SpeechTiming, WordsAreThePassagesWordsWhateverTheEngineSays) {
    struct Case {
        const char16_t* text;
        size_t words;
    };
    const Case cases[] = {
        {u"Code by 179 tiny-letters, it.", 5},
        {u"Connectors<silence msec=\"10\" />: round<silence msec=\"20\" />, flat.", 3},
        {u"Remem<rate absspeed=\"-6\"/>ber it.", 2},
        {u"<rate absspeed=\"-3\"/><pitch absmiddle=\"-8\"/>", 0},
        {u"&amp; \u2014 caf\u00e9 au lait", 5},
    };
    for (const Case& c : cases) {
        const std::vector<Told> told = wordsOf(c.text);
        ASSERT_EQ(told.size(), c.words) << utf16ToUtf8(c.text);
        for (size_t k = 0; k < told.size(); ++k) {
            EXPECT_EQ(told[k].word, k) << utf16ToUtf8(c.text);
            if (k > 0) {
                EXPECT_GE(told[k].sample, told[k - 1].sample) << utf16ToUtf8(c.text);
            }
        }
    }
}

// A capture keeps the words' times with its passages, on its clock, and
// its record of words says where each lies in its passage's audio: a passage
// queued behind a longer one is heard late by as much.
TEST_F(SpeechTiming, CaptureTimesWordsOnItsClockAndInItsRecord) {
    uint32_t now = 0;
    CaptureSpeechBackend capture(onClock(now));
    ASSERT_TRUE(capture.open());
    capture.speak(u"Feel the front of the case.");
    now = 500;
    capture.speak(u"Buttons.");
    const SpokenWords* record = capture.spokenWords();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->sampleRate(), SpeechEngine::get()->sampleRate());
    capture.stop();
    const auto result = capture.capture();
    ASSERT_EQ(result->passages.size(), 2u);

    const CapturedPassage& first = result->passages[0];
    const CapturedPassage& second = result->passages[1];
    ASSERT_EQ(first.wordMs.size(), 6u);
    ASSERT_EQ(second.wordMs.size(), 1u);
    EXPECT_GE(first.wordMs.front(), first.startMs);
    EXPECT_LT(first.wordMs.back(), first.endMs);
    EXPECT_GE(second.startMs, first.endMs);
    EXPECT_GT(second.startMs, 500u);

    // The first starts at sample 0 and the second right behind it.
    PassageWords words;
    EXPECT_FALSE(record->read(0, words));
    ASSERT_TRUE(record->read(1, words));
    EXPECT_TRUE(words.complete);
    const uint64_t start = words.samples;
    auto ms = [&](uint64_t sample) { return uint32_t(sample * 1000 / uint64_t(result->sampleRate)); };
    EXPECT_EQ(ms(start), first.endMs);
    ASSERT_TRUE(record->read(2, words));
    EXPECT_EQ(words.words, "Buttons.");
    EXPECT_TRUE(words.complete);
    EXPECT_EQ(ms(start + words.samples), second.endMs);
    ASSERT_EQ(words.wordSamples.size(), 1u);
    EXPECT_EQ(ms(start + words.wordSamples[0]), second.wordMs[0]);
    EXPECT_FALSE(record->read(3, words));
}

TEST_F(SpeechTiming, TheLayerNumbersThePassagesItHandsOver) {
    EXPECT_EQ(passagesSpoken(), 0u);
    ASSERT_TRUE(startSpeechWith(makeSilentSpeechBackend()));
    speak(u"<rate absspeed=\"-3\"/>");
    speak(nullptr);
    speak(u"Lean in.");
    EXPECT_EQ(passagesSpoken(), 2u);
    // The silent voice renders nothing, so it can tell nothing of words.
    EXPECT_EQ(speechBackend()->spokenWords(), nullptr);
    // A new voice counts afresh.
    ASSERT_TRUE(startSpeechWith(makeSilentSpeechBackend()));
    EXPECT_EQ(passagesSpoken(), 0u);
    stopSpeech();
    EXPECT_EQ(passagesSpoken(), 0u);
}

}  // namespace
