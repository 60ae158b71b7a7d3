// The live voice on SDL's dummy sound driver (it asks for samples at the
// pace of a real device and plays them nowhere): what it records of each
// passage and how it sizes the device. When the voice is heard against its
// cues is measured through a real sound server (tests/sound).
#include <gtest/gtest.h>

#include <SDL.h>

#include <chrono>
#include <cmath>
#include <thread>

#include "show/Speech.h"
#include "show/SpeechBackend.h"
#include "show/SpeechLive.h"

namespace {

// Polls until `done` or five seconds have passed.
template <typename Done>
bool eventually(Done done) {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

class SpeechLive : public ::testing::Test {
protected:
    void SetUp() override {
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        if (!driver || std::string(driver) != "dummy") GTEST_SKIP() << "needs SDL_AUDIODRIVER=dummy";
    }
    void TearDown() override { stopSpeech(); }
};

TEST_F(SpeechLive, RecordsWhenEachPassageWasHandedOverAndReachedTheDevice) {
    ASSERT_TRUE(startSpeechWith(std::make_unique<LiveSpeechBackend>()));
    auto* live = dynamic_cast<LiveSpeechBackend*>(speechBackend());
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(live->playing());
    speak(u"<rate absspeed=\"-3\"/>");  // nothing to hear
    speak(u"Hi.");
    ASSERT_TRUE(eventually([&] {
        std::vector<LivePassage> p = live->passages();
        return p.size() == 2 && !std::isnan(p[1].deviceMs) && p[1].rendered;
    }));
    std::vector<LivePassage> p = live->passages();
    EXPECT_EQ(p[0].number, 1u);
    EXPECT_TRUE(p[0].rendered);
    EXPECT_EQ(p[0].samples, 0u);
    EXPECT_TRUE(std::isnan(p[0].deviceMs));

    EXPECT_EQ(p[1].number, 2u);
    EXPECT_GT(p[1].samples, uint64_t(live->sampleRate() / 10));  // "Hi." lasts longer than 0.1 s
    EXPECT_GE(p[1].deviceMs, p[1].handedMs);
    EXPECT_DOUBLE_EQ(p[1].plannedMs, p[1].handedMs + live->marginMs());
    // Never before its plan (it is late only behind another passage or a
    // renderer that fell behind).
    EXPECT_GE(p[1].paceMs, p[1].plannedMs - 1000.0 / live->sampleRate());
    // A sample's place in the stream maps to the moment the device takes it,
    // at the device's pace, and it is heard after that.
    double taken = live->deviceTimeOfSample(p[1].firstSample);
    EXPECT_FALSE(std::isnan(taken));
    EXPECT_NEAR(live->deviceTimeOfSample(p[1].firstSample + uint64_t(live->sampleRate())), taken + 1000, 1e-6);
    EXPECT_GT(live->heardTimeOfSample(p[1].firstSample), taken);
}

// Captions place each word at its passage's first sample plus the word's
// position in the passage's audio: the record is numbered as the passages
// are, and counts the samples the device plays.
TEST_F(SpeechLive, TellsWhereEachPassagesWordsLieInItsAudio) {
    ASSERT_TRUE(startSpeechWith(std::make_unique<LiveSpeechBackend>()));
    auto* live = dynamic_cast<LiveSpeechBackend*>(speechBackend());
    ASSERT_NE(live, nullptr);
    const SpokenWords* record = live->spokenWords();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->sampleRate(), live->sampleRate());
    speak(u"<rate absspeed=\"-3\"/>");
    speak(u"Closer. <silence msec=\"100\" /> Put it.");
    PassageWords words;
    ASSERT_TRUE(eventually([&] {
        std::vector<LivePassage> p = live->passages();
        return p.size() == 2 && p[1].rendered && record->read(2, words) && words.complete;
    }));
    EXPECT_EQ(words.words, "Closer. Put it.");
    ASSERT_EQ(words.wordSamples.size(), 3u);
    EXPECT_EQ(words.samples, live->passages()[1].samples);
    // "Closer" opens with the closure of its k, which the voice does not
    // play: the word starts with the passage's first sample.
    EXPECT_LT(words.wordSamples[0], uint64_t(live->sampleRate() / 100));
    EXPECT_GE(words.wordSamples[1], words.wordSamples[0] + uint64_t(live->sampleRate() / 10));
    EXPECT_GT(words.wordSamples[2], words.wordSamples[1]);
    EXPECT_LT(words.wordSamples[2], words.samples);

    ASSERT_TRUE(record->read(1, words));
    EXPECT_EQ(words.words, "");
    EXPECT_TRUE(words.wordSamples.empty());
    EXPECT_EQ(words.samples, 0u);
}

// The dummy driver hands the callback all it asked for: twice the 23 ms aim,
// so the voice opens it again asking for half.
TEST_F(SpeechLive, SizesTheDeviceToTheCallbackItAimsFor) {
    ASSERT_TRUE(startSpeechWith(std::make_unique<LiveSpeechBackend>()));
    auto* live = dynamic_cast<LiveSpeechBackend*>(speechBackend());
    ASSERT_NE(live, nullptr);
    speak(u"<rate absspeed=\"-3\"/>");
    ASSERT_TRUE(eventually([&] { return live->passages().size() == 1 && live->passages()[0].rendered; }));
    ASSERT_TRUE(eventually([&] { return live->deviceStats().largestCallback > 0; }));
    EXPECT_EQ(live->deviceStats().largestCallback, 512u);
    EXPECT_NEAR(live->marginMs(), 15 + 512 * 1000.0 / 22050, 0.01);
    EXPECT_TRUE(live->playing());
}

// Setting SDL_AUDIODRIVER is how a user asks for SDL's own drivers, even
// where a PulseAudio server would answer; asked for PulseAudio alone with no
// server there, the voice is silent rather than wrong, and says so.
TEST_F(SpeechLive, ChoosesItsOutput) {
    {
        LiveSpeechBackend voice;
        ASSERT_TRUE(voice.open());
        EXPECT_STREQ(voice.output(), "SDL");
        EXPECT_TRUE(voice.playing());
        voice.stop();
    }
    const char* before = std::getenv("PULSE_SERVER");
    std::string saved = before ? before : "";
    setenv("PULSE_SERVER", "unix:/nonexistent/glowmoth-test/native", 1);
    LiveSpeechBackend::Options options;
    options.output = LiveSpeechBackend::Output::PulseAudio;
    LiveSpeechBackend voice(options);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(voice.open());
    std::string said = testing::internal::GetCapturedStderr();
    if (before) setenv("PULSE_SERVER", saved.c_str(), 1);
    else unsetenv("PULSE_SERVER");
    EXPECT_STREQ(voice.output(), "");
    EXPECT_FALSE(voice.playing());
    EXPECT_NE(said.find("no usable sound device"), std::string::npos) << said;
    voice.speak(u"Nobody hears this.");
    voice.stop();
}

TEST_F(SpeechLive, AChosenBufferIsKept) {
    LiveSpeechBackend::Options options;
    options.bufferSamples = 2048;
    ASSERT_TRUE(startSpeechWith(std::make_unique<LiveSpeechBackend>(options)));
    auto* live = dynamic_cast<LiveSpeechBackend*>(speechBackend());
    speak(u"<rate absspeed=\"-3\"/>");
    ASSERT_TRUE(eventually([&] { return live->passages().size() == 1 && live->passages()[0].rendered; }));
    ASSERT_TRUE(eventually([&] { return live->deviceStats().largestCallback > 0; }));
    EXPECT_EQ(live->deviceStats().largestCallback, 2048u);
}

TEST_F(SpeechLive, TheBackendIsReachableOnlyWhileTheVoiceIsStarted) {
    EXPECT_EQ(speechBackend(), nullptr);
    ASSERT_TRUE(startSpeechWith(makeSilentSpeechBackend()));
    EXPECT_NE(speechBackend(), nullptr);
    EXPECT_EQ(dynamic_cast<LiveSpeechBackend*>(speechBackend()), nullptr);
    stopSpeech();
    EXPECT_EQ(speechBackend(), nullptr);
}

}  // namespace
