// When the caption track has words heard: placed by the live voice's
// passage records and the device's pace, or queued as a capture lays them,
// from word positions written by hand; and the track on a capture voice of
// its own making, with words still being rendered and passages not yet
// heard.
#include "show/CaptionTrack.h"

#include "show/SpeechBackend.h"
#include "show/SpeechLive.h"

#include "show/Speech.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <string>
#include <thread>

namespace {

constexpr int kRate = 22050;

PassageWords words(const char* text, std::vector<std::uint64_t> wordSamples, std::uint64_t samples, bool complete)
{
    PassageWords w;
    w.words = text;
    w.wordSamples = std::move(wordSamples);
    w.samples = samples;
    w.complete = complete;
    return w;
}

std::uint64_t samplesOf(std::uint64_t ms) { return ms * kRate / 1000; }

TEST(PlaceLive, WordsAreHeardWhenTheDevicePlaysTheirSamples)
{
    // Handed to speak at tick 5000 (show time 32800); its first sample went
    // to the device at stream position 100000. The device plays 22.05
    // samples a ms from tick 1000 on, and a sample is heard 46 ms after it
    // is taken.
    LivePassage played;
    played.number = 10;
    played.handedMs = 5000;
    played.deviceMs = 5030;
    played.firstSample = 100000;
    auto heardMs = [](std::uint64_t position) { return 1000.0 + double(position) * 1000.0 / kRate + 46.0; };
    const double firstHeard = heardMs(100000);  // tick 5581.0

    SpokenPassage out;
    ASSERT_TRUE(placeLive(played, words("Lean in to the monitor.", {0, samplesOf(300), samplesOf(500)}, samplesOf(900), true),
                          32800, heardMs, out));
    const auto show = [&](double tick) { return static_cast<std::uint32_t>(std::lround(32800 + tick - 5000)); };
    EXPECT_EQ(out.startMs, show(firstHeard));
    ASSERT_EQ(out.wordMs.size(), 3u);
    EXPECT_EQ(out.wordMs[0], show(firstHeard));
    EXPECT_EQ(out.wordMs[1], show(firstHeard + 300));
    EXPECT_EQ(out.wordMs[2], show(firstHeard + 500));
    EXPECT_EQ(out.endMs, show(firstHeard + 900));
    EXPECT_EQ(out.text, "Lean in to the monitor.");

    // Still rendering: its end is not known.
    ASSERT_TRUE(placeLive(played, words("Lean in to the monitor.", {0}, samplesOf(100), false), 32800, heardMs, out));
    EXPECT_EQ(out.endMs, kNotYetMs);
    EXPECT_EQ(out.wordMs.size(), 1u);

    // Not yet taken by the device, or no pace known: not placed.
    LivePassage waiting = played;
    waiting.deviceMs = NAN;
    EXPECT_FALSE(placeLive(waiting, words("Closer.", {0}, 100, true), 32800, heardMs, out));
    EXPECT_FALSE(placeLive(played, words("Closer.", {0}, 100, true), 32800, [](std::uint64_t) { return double(NAN); }, out));
}

SpokenPassage spoken(std::uint32_t startMs, std::vector<std::uint32_t> wordMs, std::uint32_t endMs)
{
    SpokenPassage p;
    p.text = "One two three.";
    p.startMs = startMs;
    p.wordMs = std::move(wordMs);
    p.endMs = endMs;
    return p;
}

TEST(KeepWhatWasHeard, OnlyWhatIsStillToComeMovesWithThePace)
{
    const SpokenPassage before = spoken(1000, {1000, 1400, 1800}, 2200);
    struct Case {
        const char* what;
        std::uint32_t showMs;
        SpokenPassage now;
        SpokenPassage kept;
    };
    const Case cases[] = {
        {"a stall mid-passage moves only the words after it", 1500, spoken(1100, {1100, 1500, 1900}, 2300),
         spoken(1000, {1000, 1400, 1900}, 2300)},
        {"before the passage is heard, all of it moves", 900, spoken(1100, {1100, 1500, 1900}, 2300),
         spoken(1100, {1100, 1500, 1900}, 2300)},
        {"after it, nothing moves", 2500, spoken(1100, {1100, 1500, 1900}, 2300), before},
        {"a word on the moment counts as heard", 1400, spoken(1100, {1100, 1500, 1900}, 2300),
         spoken(1000, {1000, 1400, 1900}, 2300)},
        {"a falling pace never brings a word before one heard", 1500, spoken(600, {600, 1000, 1300}, 1700),
         spoken(1000, {1000, 1400, 1400}, 1700)},
        {"the end once known keeps its place too", 2250, spoken(1000, {1000, 1400, 1800}, 2400), before},
    };
    for (const Case& c : cases) {
        SpokenPassage now = c.now;
        keepWhatWasHeard(before, now, c.showMs);
        EXPECT_EQ(now.startMs, c.kept.startMs) << c.what;
        EXPECT_EQ(now.wordMs, c.kept.wordMs) << c.what;
        EXPECT_EQ(now.endMs, c.kept.endMs) << c.what;
    }

    // A passage still rendering: an end not yet known takes the new one.
    SpokenPassage rendering = spoken(1000, {1000}, kNotYetMs);
    SpokenPassage now = spoken(1100, {1100, 1500}, 2000);
    keepWhatWasHeard(rendering, now, 1200);
    EXPECT_EQ(now.wordMs, (std::vector<std::uint32_t>{1000, 1500}));
    EXPECT_EQ(now.endMs, 2000u);
}

TEST(PlaceQueued, APassageStartsAtItsHandOverOrWhenTheOneBeforeEnds)
{
    Queue queue;
    SpokenPassage first, second, third;
    // 2 s of audio handed over at 1000 ms.
    ASSERT_TRUE(placeQueued(words("One two.", {0, samplesOf(800)}, samplesOf(2000), true), kRate, 1000, queue, first));
    EXPECT_EQ(first.startMs, 1000u);
    EXPECT_EQ(first.wordMs, (std::vector<std::uint32_t>{1000, 1800}));
    EXPECT_EQ(first.endMs, 3000u);
    // Handed over at 2500 while the first still speaks: it waits for it.
    ASSERT_TRUE(placeQueued(words("Three.", {samplesOf(20)}, samplesOf(500), true), kRate, 2500, queue, second));
    EXPECT_EQ(second.startMs, 3000u);
    EXPECT_EQ(second.wordMs, std::vector<std::uint32_t>{3020});
    EXPECT_EQ(second.endMs, 3500u);
    // Handed over after a gap: at its own time.
    ASSERT_TRUE(placeQueued(words("Four five", {0}, samplesOf(300), false), kRate, 4000, queue, third));
    EXPECT_EQ(third.startMs, 4000u);
    EXPECT_EQ(third.endMs, kNotYetMs);
    // Behind one still rendering, nothing is known.
    SpokenPassage fourth;
    EXPECT_FALSE(placeQueued(words("Six.", {0}, 10, true), kRate, 9000, queue, fourth));
    EXPECT_FALSE(placeQueued(words("Six.", {0}, 10, true), 0, 9000, queue, fourth));
}

std::size_t wordAt(const CaptionTrack& track, std::uint32_t ms)
{
    std::size_t word = kNoWord;
    track.at(ms, &word);
    return word;
}

// A voice that renders nothing itself but keeps a record written by the
// test, as a capture would.
class RecordVoice : public SpeechBackend {
public:
    RecordVoice() { record.setSampleRate(kRate); }
    bool open() override { return true; }
    void speak(const char16_t*) override {}
    void stop() override {}
    const SpokenWords* spokenWords() override { return &record; }
    SpokenWords record;
};

TEST(CaptionTrack, FollowsARecordThatGrowsAsThePassagesRender)
{
    RecordVoice voice;
    CaptionTrack track;
    track.handedOver(u"<rate absspeed=\"-3\"/>", 1, 0);
    track.handedOver(u"Past the edge, glass turns to plastic.", 2, 81800);
    EXPECT_EQ(track.at(82000), nullptr);  // nothing read yet

    voice.record.begin(1, "");
    voice.record.end(1, 0, true);
    voice.record.begin(2, "Past the edge, glass turns to plastic.");
    voice.record.word(2, 0);
    voice.record.word(2, samplesOf(400));
    track.update(&voice, 81800);
    EXPECT_EQ(wordAt(track, 81799), kNoWord);
    EXPECT_EQ(wordAt(track, 81800), 0u);
    EXPECT_EQ(wordAt(track, 90000), 1u);  // as far as the voice has told

    // More words; the next passage is handed over before this one is done,
    // and waits for it.
    voice.record.word(2, samplesOf(900));
    track.handedOver(u"Hold your face to the vents.", 3, 82500);
    voice.record.begin(3, "Hold your face to the vents.");
    voice.record.word(3, 0);
    track.update(&voice, 82500);
    EXPECT_EQ(wordAt(track, 82800), 2u);
    EXPECT_EQ(track.at(92000)->lines.front(), "Past the edge, glass turns to plastic.");

    // Once the first ends, the next is placed behind it and takes over.
    voice.record.end(2, samplesOf(1500), true);
    voice.record.end(3, samplesOf(700), true);
    track.update(&voice, 82600);
    EXPECT_EQ(track.at(83299)->lines.front(), "Past the edge, glass turns to plastic.");
    EXPECT_EQ(track.at(83300)->lines.front(), "Hold your face to the vents.");
    EXPECT_EQ(wordAt(track, 83300), 0u);
    std::size_t passage = 0, cue = 0;
    ASSERT_TRUE(track.locate(track.at(83300), passage, cue));
    EXPECT_EQ(passage, 2u);
    EXPECT_EQ(cue, 0u);
}

TEST(CaptionTrack, APassageTheVoiceNeverBeganShowsNothing)
{
    CaptionTrack track;
    RecordVoice voice;
    track.handedOver(u"Code by Tallowfinch.", 1, 1000);
    track.update(&voice, 2000);  // the voice never began it
    EXPECT_EQ(track.at(2000), nullptr);
    EXPECT_EQ(track.passageCount(), 1u);
    track.handedOver(nullptr, 2, 1500);
    EXPECT_EQ(track.passageCount(), 1u);
}

// The silent voice renders nothing: the track renders the passages itself,
// from their hand-overs on, as the voice would say them. (The engine's
// rendering of a passage varies by a few samples with what it said before.)
TEST(CaptionTrack, ASilentVoiceIsTimedAsTheVoiceWouldSpeak)
{
    const std::vector<TimedPassage> script = {
        {0, u"<rate absspeed=\"-3\"/><pitch absmiddle=\"-8\"/>"},
        {2000, u"Lean in to the monitor. Closer."},
        {2500, u"And nearer still."},
    };
    std::shared_ptr<const SpeechCapture> voice = captureOnShowClock(script);
    ASSERT_NE(voice, nullptr) << "espeak-ng did not start";

    std::unique_ptr<SpeechBackend> silent = makeSilentSpeechBackend();
    ASSERT_TRUE(silent->open());
    CaptionTrack track;
    for (std::size_t k = 0; k < script.size(); ++k) {
        silent->speak(script[k].text);
        track.handedOver(script[k].text, k + 1, script[k].dueMs);
        track.update(silent.get(), script[k].dueMs);
    }
    track.finishTiming();
    track.update(silent.get(), 2500);

    ASSERT_EQ(voice->passages.size(), 3u);
    for (std::size_t k = 1; k < 3; ++k) {
        const CapturedPassage& p = voice->passages[k];
        SCOPED_TRACE(p.words);
        ASSERT_FALSE(p.wordMs.empty());
        const Cue* cue = track.at(p.wordMs.front());
        ASSERT_NE(cue, nullptr);
        EXPECT_NE(p.words.find(cue->lines.front()), std::string::npos);
        for (std::size_t w = 0; w < p.wordMs.size(); ++w) {
            const std::uint32_t next = w + 1 < p.wordMs.size() ? p.wordMs[w + 1] : p.endMs;
            if (next < p.wordMs[w] + 10) continue;
            EXPECT_EQ(wordAt(track, p.wordMs[w] + 5), w);
        }
    }
    // The second waited for the first.
    EXPECT_GT(voice->passages[2].startMs, 2500u);
    EXPECT_EQ(track.at(voice->passages[1].wordMs.front() - 5), nullptr);
    silent->stop();
}

// The live voice on SDL's dummy sound driver, which takes samples at a
// real device's pace: a passage's words are shown when the device plays
// them, by the voice's own records, whatever the show's clock.
class LiveCaptions : public ::testing::Test {
protected:
    void SetUp() override
    {
        const char* driver = std::getenv("SDL_AUDIODRIVER");
        if (!driver || std::string(driver) != "dummy")
            GTEST_SKIP() << "needs SDL_AUDIODRIVER=dummy";
    }
    void TearDown() override
    {
        stopSpeech();
        setenv("SDL_AUDIODRIVER", "dummy", 1);
    }

    // Hands the passages over at the given show times.
    void handOver(CaptionTrack& track, const std::vector<TimedPassage>& script)
    {
        for (const TimedPassage& p : script) {
            speak(p.text);
            track.handedOver(p.text, passagesSpoken(), p.dueMs);
        }
    }

    static bool eventually(const std::function<bool()>& done)
    {
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done()) {
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    const std::vector<TimedPassage> script = {
        {0, u"<rate absspeed=\"-3\"/>"},
        {1000, u"Lean in to the monitor."},
    };
};

TEST_F(LiveCaptions, WordsShowWhenTheDevicePlaysThem)
{
    ASSERT_TRUE(startSpeechWith(makeLiveSpeechBackend()));
    auto* live = dynamic_cast<LiveSpeechBackend*>(speechBackend());
    ASSERT_NE(live, nullptr);
    ASSERT_TRUE(live->playing());
    CaptionTrack track;
    handOver(track, script);
    PassageWords words;
    ASSERT_TRUE(eventually([&] {
        const std::vector<LivePassage> played = live->passages();
        return played.size() == 2 && !std::isnan(played[1].deviceMs) && live->spokenWords()->read(2, words) &&
               words.complete;
    }));
    track.update(live, 1000);

    // Where the voice says it is heard, in show time: the hand-over's plus
    // the time since it, on the voice's clock. The device's pace may settle
    // by a ms while the test looks.
    const LivePassage played = live->passages()[1];
    auto show = [&](std::uint64_t sample) {
        return 1000.0 + live->heardTimeOfSample(played.firstSample + sample) - played.handedMs;
    };
    ASSERT_EQ(words.wordSamples.size(), 5u);
    const double first = show(0);
    EXPECT_GT(first, 1000.0);
    EXPECT_LT(first, 1300.0);
    EXPECT_EQ(track.at(std::uint32_t(first - 3)), nullptr);
    const Cue* cue = track.at(std::uint32_t(first + 3));
    ASSERT_NE(cue, nullptr);
    EXPECT_EQ(cue->lines, std::vector<std::string>{"Lean in to the monitor."});
    for (std::size_t k = 0; k < 5; ++k) {
        const double at = show(words.wordSamples[k]);
        const double next = k + 1 < 5 ? show(words.wordSamples[k + 1]) : show(words.samples);
        if (next - at < 8)
            continue;
        EXPECT_EQ(wordAt(track, std::uint32_t(at + 3)), k) << k;
    }
}

// Without a sound device the live voice plays nothing and renders nothing:
// the captions run on the timing the voice would have.
TEST_F(LiveCaptions, WithoutADeviceCaptionsRunOnTheVoicesTiming)
{
    setenv("SDL_AUDIODRIVER", "no-such-driver", 1);
    ASSERT_TRUE(startSpeechWith(makeLiveSpeechBackend()));
    auto* live = dynamic_cast<LiveSpeechBackend*>(speechBackend());
    ASSERT_NE(live, nullptr);
    EXPECT_FALSE(live->playing());
    CaptionTrack track;
    handOver(track, script);
    track.update(live, 1000);
    track.finishTiming();
    track.update(live, 1000);
    const Cue* cue = track.at(1000);
    ASSERT_NE(cue, nullptr);
    EXPECT_EQ(cue->lines, std::vector<std::string>{"Lean in to the monitor."});
    EXPECT_EQ(wordAt(track, 1000), 0u);
    EXPECT_EQ(track.at(999), nullptr);
}

}  // namespace
