// Where the voice's words are heard: the engine's word positions checked
// against the sound itself, and the timeline every backend keeps of them.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <thread>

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

TEST_F(SpeechTiming, EveryWordIsToldOnceInOrderWhereItIsHeard) {
    std::vector<int16_t> pcm;
    const std::vector<Told> told = wordsOf(u"Warm. <silence msec=\"1000\" /> Now slide slowly.", &pcm);
    ASSERT_EQ(told.size(), 4u);
    for (size_t k = 0; k < told.size(); ++k) EXPECT_EQ(told[k].word, k);
    for (size_t k = 1; k < told.size(); ++k) EXPECT_GT(told[k].sample, told[k - 1].sample);
    EXPECT_LT(told.back().sample, pcm.size());
    // "Now" comes after the second of silence, where the sound starts again.
    EXPECT_GE(told[1].sample, told[0].sample + msToSamples(1000));
    EXPECT_NEAR(double(told[1].sample), double(onset(pcm, told[0].sample, msToSamples(900))), double(msToSamples(60)));
    EXPECT_LT(onset(pcm, 0), msToSamples(60));
    EXPECT_LT(told[0].sample, msToSamples(60));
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

// A capture keeps the words' times with its passages, and its timeline says
// the same relative to each hand-over: a passage queued behind a longer one
// is heard late by as much.
TEST_F(SpeechTiming, CaptureTimesWordsOnItsClockAndInItsTimeline) {
    uint32_t now = 0;
    CaptureSpeechBackend capture(onClock(now));
    ASSERT_TRUE(capture.open());
    capture.speak(u"Feel the front of the case.");
    now = 500;
    capture.speak(u"Buttons.");
    const WordTimeline* timeline = capture.wordTimeline();
    ASSERT_NE(timeline, nullptr);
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

    HeardPassage heard;
    ASSERT_TRUE(timeline->read(1, heard));
    EXPECT_EQ(heard.words, "Buttons.");
    EXPECT_TRUE(heard.placed);
    EXPECT_TRUE(heard.complete);
    EXPECT_EQ(heard.delayMs, second.startMs - 500);
    EXPECT_EQ(heard.lengthMs, second.endMs - second.startMs);
    ASSERT_EQ(heard.wordMs.size(), 1u);
    EXPECT_EQ(500 + heard.delayMs + heard.wordMs[0], second.wordMs[0]);
    EXPECT_FALSE(timeline->read(2, heard));
}

// The silent voice starts no engine until its timing is asked for, then
// times what it was handed before as it would have been heard.
TEST_F(SpeechTiming, SilentVoiceTimesItsPassagesOnlyOnceAsked) {
    uint32_t now = 0;
    CaptureSpeechBackend::Options options = onClock(now);
    options.keepAudio = false;
    options.deferred = true;
    CaptureSpeechBackend quiet(options);
    ASSERT_TRUE(quiet.open());
    quiet.speak(u"Hold your face to the vents.");
    now = 200;
    quiet.speak(u"A soft, warm breath.");
    now = 100000;
    EXPECT_TRUE(quiet.capture()->passages.empty());

    const WordTimeline* timeline = quiet.wordTimeline();
    ASSERT_NE(timeline, nullptr);
    HeardPassage first, second;
    ASSERT_TRUE(timeline->read(0, first));
    ASSERT_TRUE(timeline->read(1, second));
    EXPECT_EQ(first.delayMs, 0u);
    EXPECT_EQ(first.wordMs.size(), 6u);
    // Queued behind the first, which lasts well over 200 ms.
    EXPECT_EQ(second.delayMs, first.lengthMs - 200);
    EXPECT_EQ(second.wordMs.size(), 4u);
    EXPECT_TRUE(quiet.capture()->pcm.empty());

    quiet.speak(u"The machine sighs.");
    HeardPassage third;
    ASSERT_TRUE(timeline->read(2, third));
    EXPECT_EQ(third.delayMs, 0u);
    quiet.stop();
}

TEST_F(SpeechTiming, TheLayerNumbersPassagesForTheVoicesTimeline) {
    EXPECT_EQ(passagesSpoken(), 0u);
    EXPECT_EQ(wordTimeline(), nullptr);
    ASSERT_TRUE(startSpeechWith(makeSilentSpeechBackend()));
    speak(u"<rate absspeed=\"-3\"/>");
    speak(nullptr);
    speak(u"Lean in.");
    EXPECT_EQ(passagesSpoken(), 2u);
    const WordTimeline* timeline = wordTimeline();
    ASSERT_NE(timeline, nullptr);
    // The silent voice works in the background once asked.
    HeardPassage heard;
    for (int i = 0; i < 500 && !(timeline->read(1, heard) && heard.complete); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(heard.complete);
    EXPECT_EQ(heard.words, "Lean in.");
    EXPECT_EQ(heard.wordMs.size(), 2u);
    // A new voice counts afresh.
    ASSERT_TRUE(startSpeechWith(makeSilentSpeechBackend()));
    EXPECT_EQ(passagesSpoken(), 0u);
}

// Through SDL's dummy sound driver, which plays in real time: the live
// voice places each passage when its first sample goes to the device.
TEST_F(SpeechTiming, LiveVoicePlacesPassagesAsTheyPlay) {
    ASSERT_TRUE(startSpeechWith(makeLiveSpeechBackend()));
    const auto handed = std::chrono::steady_clock::now();
    speak(u"Lean in. <silence msec=\"100\" /> Closer.");
    const WordTimeline* timeline = wordTimeline();
    ASSERT_NE(timeline, nullptr);
    HeardPassage heard;
    for (int i = 0; i < 1000 && !(timeline->read(0, heard) && heard.placed && heard.complete); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(heard.placed);
    ASSERT_TRUE(heard.complete);
    EXPECT_LT(heard.delayMs, 1000u);
    EXPECT_LE(heard.delayMs, uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now() - handed).count()));
    ASSERT_EQ(heard.wordMs.size(), 3u);
    EXPECT_GE(heard.wordMs[2], heard.wordMs[1] + 100);
    EXPECT_LT(heard.wordMs[2], heard.lengthMs);
}

}  // namespace
