// glowmoth-listen's judge: finding each passage in a recording, from
// recordings made here out of the voice's own renderings, laid where the
// test says (on cue, late, running into the next one, broken by a stall).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "show/SpeechMarkup.h"
#include "tools/listen/Hearing.h"
#include "tools/listen/Recorder.h"

namespace {

constexpr int kRecordRate = 48000;

// Three passages, cued at 1, 4 and 8 s of a show that ends at 10.5 s, after
// one that only sets the voice. They speak for about 2.4, 3.3 and 1.7 s.
std::vector<ListenPassage> rendered() {
    std::vector<ListenCue> cues = {
        {0, utf8ToUtf16("<rate absspeed=\"-3\"/><pitch absmiddle=\"-8\"/>")},
        {1000, utf8ToUtf16("This is Glowmoth.")},
        {4000, utf8ToUtf16("Lean in to the monitor. Closer.")},
        {8000, utf8ToUtf16("And nearer still.")},
    };
    return renderPassages(cues, 10500);
}

// The rendering's samples from its first sound to its last, and how long
// that lasts.
struct Sound {
    std::vector<int16_t> pcm;
    double ms;
};
Sound soundOf(const ListenPassage& p) {
    size_t a = 0, b = p.pcm.size();
    while (a < b && std::abs(int(p.pcm[a])) <= kSoundLevel) ++a;
    while (b > a && std::abs(int(p.pcm[b - 1])) <= kSoundLevel) --b;
    Sound s{{p.pcm.begin() + long(a), p.pcm.begin() + long(b)}, 0};
    s.ms = double(b - a - 1) * 1000.0 / p.sampleRate;
    return s;
}

// A recording of `seconds` of silence at 48 kHz, sample 0 at time 0.
struct Recording {
    std::vector<int16_t> samples;
    explicit Recording(double seconds) : samples(size_t(seconds * kRecordRate), 0) {}

    // Lays `sound` (at `rate`) from `atMs`, resampled, with `stallMs` of
    // silence inserted `stallAfterMs` into it, as a device that ran dry
    // would play it.
    void lay(const Sound& sound, int rate, double atMs, double stallAfterMs = 0, double stallMs = 0) {
        double length = double(sound.pcm.size() - 1) / rate * 1000.0;
        for (size_t i = 0;; ++i) {
            double t = double(i) * 1000.0 / kRecordRate;  // ms into the sound as played
            double source = t;
            if (stallMs > 0 && t >= stallAfterMs) {
                if (t < stallAfterMs + stallMs) continue;
                source = t - stallMs;
            }
            if (source > length) break;
            double x = source * rate / 1000.0;
            size_t j = size_t(x);
            double f = x - double(j);
            double v = sound.pcm[j] * (1 - f) + (j + 1 < sound.pcm.size() ? sound.pcm[j + 1] : 0) * f;
            size_t at = size_t(std::llround(atMs * kRecordRate / 1000.0)) + i;
            if (at < samples.size()) samples[at] = int16_t(std::lround(v));
        }
    }
    MonitorRecorder recorder() const { return MonitorRecorder::fromSamples(samples, kRecordRate, 0); }
};

class Hearing : public ::testing::Test {
protected:
    void SetUp() override {
        passages = rendered();
        ASSERT_EQ(passages.size(), 4u);
        for (size_t k = 1; k < 4; ++k) sounds.push_back(soundOf(passages[k]));
        rate = passages[1].sampleRate;
    }
    std::vector<ListenPassage> passages;
    std::vector<Sound> sounds;  // passages 1..3
    int rate = 0;
};

// Where each word of a passage laid at `atMs` (its first sound) with a
// stall `stallMs` long `stallAfterMs` into its sound should be found: a word
// is heard with its own first sound, so one whose first sound follows the
// stall is later by the stall. A word whose first sound lies within a frame
// of the stall may be found on either side of it (NaN: not asked).
std::vector<double> wordsLaid(const ListenPassage& p, double atMs, double stallAfterMs = 0, double stallMs = 0) {
    std::vector<double> out;
    const double lead = leadMs(p);
    for (size_t w = 0; w < p.wordMs.size(); ++w) {
        size_t sample = size_t(p.wordMs[w] * p.sampleRate / 1000.0);
        while (sample < p.pcm.size() && std::abs(int(p.pcm[sample])) <= kSoundLevel) ++sample;
        const double sounds = double(sample) * 1000.0 / p.sampleRate - lead;
        if (stallMs > 0 && std::fabs(sounds - stallAfterMs) < kFrameMs) out.push_back(NAN);
        else out.push_back(atMs + p.wordMs[w] - lead + (stallMs > 0 && sounds > stallAfterMs ? stallMs : 0));
    }
    return out;
}

void expectWordsAt(const HeardPassage& h, const std::vector<double>& laid) {
    ASSERT_EQ(h.wordMs.size(), laid.size());
    ASSERT_GE(std::count_if(laid.begin(), laid.end(), [](double ms) { return !std::isnan(ms); }), 2);
    for (size_t w = 0; w < laid.size(); ++w) {
        if (!std::isnan(laid[w])) {
            EXPECT_NEAR(h.wordMs[w], laid[w], kFrameMs) << "word " << w;
        }
    }
}

TEST_F(Hearing, FindsEachPassageWhereItWasPlayed) {
    Recording rec(12);
    const double at[] = {1085, 4085, 8100};
    for (int k = 0; k < 3; ++k) rec.lay(sounds[k], rate, at[k]);
    std::vector<HeardPassage> heard = findPassages(rec.recorder(), 0, passages);
    ASSERT_EQ(heard.size(), 4u);
    EXPECT_FALSE(heard[0].found);  // nothing to hear
    for (int k = 0; k < 3; ++k) {
        const HeardPassage& h = heard[k + 1];
        ASSERT_TRUE(h.found) << k;
        EXPECT_GT(h.match, 0.9) << k;
        EXPECT_NEAR(h.firstMs, at[k], 0.1) << k;
        EXPECT_NEAR(h.lastMs, at[k] + sounds[k].ms, 0.1) << k;
        expectWordsAt(h, wordsLaid(passages[k + 1], at[k]));
    }
    Verdict v = judge(passages, heard, Limits());
    EXPECT_TRUE(v.failures.empty()) << ::testing::PrintToString(v.failures);
    EXPECT_EQ(v.spoken, 3);
    EXPECT_EQ(v.onCue, 3);
    EXPECT_EQ(v.silentBeforeNext, 3);
    EXPECT_NEAR(v.firstLagMs, 85, 0.1);
    EXPECT_NEAR(v.lastLagMs, 100, 0.1);
}

// A passage that runs past the next cue, and the next one queued straight
// behind it: each is told apart from the other by its own sound, not by a
// pause between them.
TEST_F(Hearing, TellsAPassageThatRunsIntoTheNextFromIt) {
    Recording rec(12);
    double first = 3500;  // sounds until about 4.5 s, past the next cue at 4 s
    double second = first + sounds[0].ms + 1000.0 / rate;
    rec.lay(sounds[0], rate, first);
    rec.lay(sounds[1], rate, second);
    rec.lay(sounds[2], rate, 8080);
    std::vector<HeardPassage> heard = findPassages(rec.recorder(), 0, passages);
    ASSERT_TRUE(heard[1].found && heard[2].found && heard[3].found);
    // With no silence between them, the boundary is placed to the frame.
    EXPECT_NEAR(heard[1].lastMs, first + sounds[0].ms, kFrameMs);
    EXPECT_NEAR(heard[2].firstMs, second, kFrameMs);

    Verdict v = judge(passages, heard, Limits());
    EXPECT_EQ(v.onCue, 1);             // the first came 2500 ms late, the second 500 ms
    EXPECT_EQ(v.silentBeforeNext, 2);  // the first still sounded at 4 s
    EXPECT_EQ(v.failures.size(), 4u) << ::testing::PrintToString(v.failures);  // two late, one overrun, the drift
}

TEST_F(Hearing, FindsAPassageAStallBrokeInTwo) {
    Recording rec(12);
    rec.lay(sounds[0], rate, 1085, 800, 250);
    rec.lay(sounds[1], rate, 4085);
    rec.lay(sounds[2], rate, 8085, 300, 120);
    std::vector<HeardPassage> heard = findPassages(rec.recorder(), 0, passages);
    ASSERT_TRUE(heard[1].found && heard[2].found && heard[3].found);
    EXPECT_NEAR(heard[1].firstMs, 1085, 0.1);
    EXPECT_NEAR(heard[1].lastMs, 1085 + sounds[0].ms + 250, 0.1);
    EXPECT_NEAR(heard[3].lastMs, 8085 + sounds[2].ms + 120, 0.1);
    // Each word where it sounded: those after the stall, later by as much.
    expectWordsAt(heard[1], wordsLaid(passages[1], 1085, 800, 250));
    expectWordsAt(heard[2], wordsLaid(passages[2], 4085));
    expectWordsAt(heard[3], wordsLaid(passages[3], 8085, 300, 120));
}

TEST_F(Hearing, APassageThatNeverSoundedIsNotHeard) {
    Recording rec(12);
    rec.lay(sounds[0], rate, 1085);
    rec.lay(sounds[2], rate, 8085);
    std::vector<HeardPassage> heard = findPassages(rec.recorder(), 0, passages);
    EXPECT_TRUE(heard[1].found);
    EXPECT_FALSE(heard[2].found);
    EXPECT_TRUE(heard[3].found);
    Verdict v = judge(passages, heard, Limits());
    EXPECT_EQ(v.found, 2);
    EXPECT_FALSE(v.failures.empty());
}

// The verdict's limits, each just met and just missed.
TEST_F(Hearing, JudgesLagDriftAndSilenceAgainstTheLimits) {
    struct Case {
        double lag1, lag2, lag3;  // first sound after the cue
        int failures;
    } cases[] = {
        {119, 100, 90, 0},   // every lag within 120, drift -29
        {121, 100, 100, 1},  // one too late
        {60, 70, 92, 1},     // drift +32
        {60, 70, -11, 2},    // before its cue: the measurement is wrong (and drift)
    };
    for (const Case& c : cases) {
        Recording rec(12);
        double lags[] = {c.lag1, c.lag2, c.lag3};
        double cues[] = {1000, 4000, 8000};
        for (int k = 0; k < 3; ++k) rec.lay(sounds[k], rate, cues[k] + lags[k]);
        Verdict v = judge(passages, findPassages(rec.recorder(), 0, passages), Limits());
        EXPECT_EQ(int(v.failures.size()), c.failures) << ::testing::PrintToString(v.failures);
    }
}

}  // namespace
