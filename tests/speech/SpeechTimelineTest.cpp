// The live voice's timeline against a simulated sound device: where each
// passage lands in the device's stream, and when the device takes it, as the
// device runs steadily, jitters, stalls or is outrun by the passages.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>
#include <vector>

#include "show/SpeechTimeline.h"

namespace {

constexpr int kRate = 22050;
constexpr size_t kCallback = 512;  // 23.2 ms

// A passage whose samples say which passage they are and where in it they
// lie, never zero, so the stream shows exactly what was played where.
std::vector<int16_t> passageSamples(int number, size_t count) {
    std::vector<int16_t> out(count);
    for (size_t i = 0; i < count; ++i) out[i] = int16_t(number * 1000 + int(i % 500) + 1);
    return out;
}

// A sound device that asks for kCallback samples at a time. Its callbacks
// run at `startMs` plus the stream's own time, plus whatever stalls have
// added so far, plus a per-callback lateness chosen by the test.
class Device {
public:
    // The device's stream starts at `position0` of the timeline's, at `startMs`
    // plus that position's time.
    Device(SpeechTimeline& timeline, double startMs, uint64_t position0 = 0)
        : timeline_(timeline), startMs_(startMs), position0_(position0) {}

    double nextCallbackMs() const { return timeOf(position0_ + stream_.size()); }
    // One callback, `lateMs` after it was due.
    void callback(double lateMs = 0) {
        std::vector<int16_t> out(kCallback, -1);
        timeline_.fill(out.data(), out.size(), nextCallbackMs() + lateMs);
        stream_.insert(stream_.end(), out.begin(), out.end());
    }
    // Callbacks until the device's own time reaches `ms`.
    void runUntil(double ms) {
        while (nextCallbackMs() < ms) callback();
    }
    // The device ran dry and waited: everything after comes `ms` later.
    void stall(double ms) { stalledMs_ += ms; }
    // When the device takes stream sample `position`.
    double timeOf(uint64_t position) const { return startMs_ + stalledMs_ + double(position) * 1000.0 / kRate; }

    const std::vector<int16_t>& stream() const { return stream_; }

private:
    SpeechTimeline& timeline_;
    double startMs_;
    uint64_t position0_;
    double stalledMs_ = 0;
    std::vector<int16_t> stream_;
};

SpeechTimeline::Options options() {
    SpeechTimeline::Options o;
    o.sampleRate = kRate;
    o.slackMs = 15;
    o.aheadMs = 5000;
    return o;
}

void hand(SpeechTimeline& timeline, double ms, int number, size_t samples) {
    timeline.beginPassage(ms);
    std::vector<int16_t> s = passageSamples(number, samples);
    ASSERT_TRUE(timeline.write(s.data(), s.size()));
    timeline.endPassage();
}

// Where passage `number`'s first sample is in the stream, and whether all of
// its samples follow it in order; npos when it is not there.
size_t findPassage(const std::vector<int16_t>& stream, int number, size_t samples, bool& whole) {
    std::vector<int16_t> want = passageSamples(number, samples);
    for (size_t i = 0; i < stream.size(); ++i) {
        if (stream[i] != want[0]) continue;
        whole = i + samples <= stream.size() && std::equal(want.begin(), want.end(), stream.begin() + long(i));
        return i;
    }
    whole = false;
    return std::string::npos;
}

const double kMargin = 15 + 1000.0 * kCallback / kRate;  // slack and one callback

TEST(SpeechTimeline, SteadyDevicePlacesEachPassageAtAFixedLagAfterItsHanding) {
    SpeechTimeline timeline(options());
    Device device(timeline, 1000);
    device.runUntil(1100);
    // Handed at moments that fall anywhere inside a callback.
    const double handed[] = {1200, 1433.3, 2017.9, 3000};
    int number = 0;
    for (double h : handed) {
        device.runUntil(h);
        hand(timeline, h, ++number, 2000);
    }
    device.runUntil(4000);
    EXPECT_DOUBLE_EQ(timeline.marginMs(), kMargin);
    for (int k = 1; k <= 4; ++k) {
        bool whole;
        size_t at = findPassage(device.stream(), k, 2000, whole);
        ASSERT_NE(at, std::string::npos) << k;
        EXPECT_TRUE(whole) << k;
        EXPECT_NEAR(device.timeOf(at), handed[k - 1] + kMargin, 1000.0 / kRate) << k;
    }
    std::vector<LivePassage> records = timeline.passages();
    ASSERT_EQ(records.size(), 4u);
    for (int k = 0; k < 4; ++k) {
        EXPECT_EQ(records[k].number, uint32_t(k + 1));
        EXPECT_EQ(records[k].handedMs, handed[k]);
        EXPECT_TRUE(records[k].rendered);
        EXPECT_EQ(records[k].samples, 2000u);
        EXPECT_NEAR(records[k].paceMs, handed[k] + kMargin, 1000.0 / kRate);
        // The callback that took it ran at most one callback before it.
        EXPECT_LE(records[k].deviceMs, records[k].paceMs);
        EXPECT_GT(records[k].deviceMs, records[k].paceMs - kMargin);
    }
    // Between the passages, silence.
    size_t sound = 0;
    for (int16_t s : device.stream()) sound += s != 0;
    EXPECT_EQ(sound, 4u * 2000u);
}

TEST(SpeechTimeline, LateCallbacksDoNotMoveThePassages) {
    SpeechTimeline timeline(options());
    Device device(timeline, 0);
    device.runUntil(1000);
    hand(timeline, 1000, 1, 3000);
    // Every fourth callback runs 30 ms late (and the next ones catch up, as
    // a device refilling its buffer asks in a burst).
    for (int i = 0; device.nextCallbackMs() < 3000; ++i) device.callback(i % 4 == 0 ? 30 : 0);
    hand(timeline, 3000, 2, 3000);
    for (int i = 0; device.nextCallbackMs() < 5000; ++i) device.callback(i % 4 == 1 ? 30 : 0);
    for (int k = 1; k <= 2; ++k) {
        bool whole;
        size_t at = findPassage(device.stream(), k, 3000, whole);
        ASSERT_NE(at, std::string::npos);
        EXPECT_TRUE(whole);
        EXPECT_NEAR(device.timeOf(at), (k == 1 ? 1000 : 3000) + kMargin, 1000.0 / kRate) << k;
    }
    EXPECT_GE(timeline.stats().latestMs, 29.0);
}

// The heart of it: a stall delays what is playing, but the passage after is
// placed from its own cue, so the voice does not fall further behind.
TEST(SpeechTimeline, AStallInsideOnePassageDoesNotDelayTheNext) {
    SpeechTimeline timeline(options());
    Device device(timeline, 0);
    device.runUntil(1000);
    const size_t twoSeconds = 2 * kRate;
    hand(timeline, 1000, 1, twoSeconds);
    device.runUntil(1800);
    device.stall(150);  // ran dry mid-passage: the rest of it comes 150 ms later
    device.runUntil(5000);
    hand(timeline, 5000, 2, 1000);
    device.runUntil(7000);

    bool whole;
    size_t first = findPassage(device.stream(), 1, twoSeconds, whole);
    EXPECT_TRUE(whole);
    size_t second = findPassage(device.stream(), 2, 1000, whole);
    ASSERT_NE(second, std::string::npos);
    EXPECT_TRUE(whole);
    // Heard on its cue, not 150 ms behind it.
    EXPECT_NEAR(device.timeOf(second), 5000 + kMargin, 1000.0 / kRate);
    EXPECT_LT(first, second);
    EXPECT_NEAR(timeline.stats().paceRiseMs, 150, 1);
}

TEST(SpeechTimeline, AStallLongerThanTheDeviceHoldsIsTakenInAtOnce) {
    SpeechTimeline timeline(options());
    Device device(timeline, 0);
    device.runUntil(1000);
    device.stall(300);  // three callbacks hold 70 ms: this one can only be a stall
    device.callback();
    // A passage handed right after the stall, well inside the two seconds
    // the pace would otherwise take to notice.
    hand(timeline, device.nextCallbackMs(), 1, 1000);
    double handed = timeline.passages()[0].handedMs;
    device.runUntil(device.nextCallbackMs() + 500);
    bool whole;
    size_t at = findPassage(device.stream(), 1, 1000, whole);
    ASSERT_NE(at, std::string::npos);
    // The proof bounds the stall from below by all but three callbacks of
    // it; without it the passage would come the whole 300 ms late.
    EXPECT_LE(device.timeOf(at), handed + kMargin + 3 * 1000.0 * kCallback / kRate + 1);
}

TEST(SpeechTimeline, APassageDueWhileTheOneBeforeStillPlaysFollowsItWhole) {
    SpeechTimeline timeline(options());
    Device device(timeline, 0);
    device.runUntil(500);
    const size_t long_ = kRate * 3 / 2;  // 1.5 s
    hand(timeline, 500, 1, long_);
    device.runUntil(1000);
    hand(timeline, 1000, 2, 2000);  // due while the first still plays
    hand(timeline, 1100, 3, 2000);  // and another behind it
    device.runUntil(4000);
    hand(timeline, 4000, 4, 2000);  // the queue is gone by now
    device.runUntil(5000);

    bool whole1, whole2, whole3, whole4;
    size_t a = findPassage(device.stream(), 1, long_, whole1);
    size_t b = findPassage(device.stream(), 2, 2000, whole2);
    size_t c = findPassage(device.stream(), 3, 2000, whole3);
    size_t d = findPassage(device.stream(), 4, 2000, whole4);
    EXPECT_TRUE(whole1 && whole2 && whole3 && whole4);
    EXPECT_EQ(b, a + long_);  // not cut: straight after
    EXPECT_EQ(c, b + 2000);
    EXPECT_NEAR(device.timeOf(d), 4000 + kMargin, 1000.0 / kRate);  // back on its cue
    std::vector<LivePassage> records = timeline.passages();
    EXPECT_NEAR(records[1].paceMs, 500 + kMargin + 1000.0 * long_ / kRate, 1);
}

TEST(SpeechTimeline, ARendererThatFallsBehindLosesNothing) {
    SpeechTimeline timeline(options());
    Device device(timeline, 0);
    device.runUntil(1000);
    std::vector<int16_t> all = passageSamples(1, 6000);
    timeline.beginPassage(1000);
    ASSERT_TRUE(timeline.write(all.data(), 1000));
    device.runUntil(1300);  // plays the first 1000 and runs out
    ASSERT_TRUE(timeline.write(all.data() + 1000, 5000));
    timeline.endPassage();
    device.runUntil(2000);
    // The passage's samples all come, in order, with a gap where the
    // renderer was behind.
    std::vector<int16_t> heard;
    for (int16_t s : device.stream())
        if (s != 0) heard.push_back(s);
    EXPECT_EQ(heard, all);
    EXPECT_GT(timeline.stats().starved, 0u);
}

TEST(SpeechTimeline, APassageWithNothingToPlayTakesNoRoom) {
    SpeechTimeline timeline(options());
    Device device(timeline, 0);
    device.runUntil(500);
    timeline.beginPassage(500);  // only voice settings
    timeline.endPassage();
    hand(timeline, 520, 2, 1000);
    device.runUntil(1500);
    bool whole;
    size_t at = findPassage(device.stream(), 2, 1000, whole);
    EXPECT_TRUE(whole);
    EXPECT_NEAR(device.timeOf(at), 520 + kMargin, 1000.0 / kRate);
    std::vector<LivePassage> records = timeline.passages();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_TRUE(records[0].rendered);
    EXPECT_EQ(records[0].samples, 0u);
    EXPECT_TRUE(std::isnan(records[0].deviceMs));
}

TEST(SpeechTimeline, StopSilencesTheStreamAndReleasesAWaitingRenderer) {
    SpeechTimeline::Options o = options();
    o.aheadMs = 100;  // 2205 samples ahead at most
    SpeechTimeline timeline(o);
    Device device(timeline, 0);
    device.runUntil(200);
    timeline.beginPassage(200);
    std::vector<int16_t> lots = passageSamples(1, 20000);
    bool written = true;
    std::thread renderer([&] { written = timeline.write(lots.data(), lots.size()); });
    // The renderer waits for room; the device makes some as it plays.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (timeline.passages().at(0).samples < 2205 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    device.runUntil(400);
    while (timeline.passages().at(0).samples < 4000 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GE(timeline.passages().at(0).samples, 4000u);
    timeline.stop();
    renderer.join();
    EXPECT_FALSE(written);
    size_t before = device.stream().size();
    device.runUntil(600);
    for (size_t i = before; i < device.stream().size(); ++i) ASSERT_EQ(device.stream()[i], 0) << i;
}

TEST(SpeechTimeline, ANewDeviceIsPacedAfresh) {
    SpeechTimeline timeline(options());
    Device first(timeline, 0);
    first.runUntil(1000);
    timeline.deviceChanged();
    // The new device starts its stream where the old one left it, later on
    // the clock: reopening took 80 ms.
    uint64_t at = timeline.position();
    Device second(timeline, 1080 - double(at) * 1000.0 / kRate, at);
    second.runUntil(1100);
    EXPECT_NEAR(timeline.pace().timeOf(at), 1080, 0.01);
}

// A device that writes ahead into a sound server: the server keeps what it is
// given by position and plays it at the pace it reports, and a passage is
// written over the silence already queued when it is due.
class Server {
public:
    Server(SpeechTimeline& timeline, double offsetMs) : timeline_(timeline), offsetMs_(offsetMs) {}

    // Queues up to `count` more samples of the stream, as asked at `nowMs`;
    // how many the timeline gave.
    size_t queue(size_t count, double nowMs, bool gaps = false) {
        timeline_.setPace(offsetMs_, nowMs);
        std::vector<int16_t> out(count, -1);
        uint64_t at = timeline_.position();
        size_t got = timeline_.play(out.data(), count, nowMs, gaps);
        if (stream_.size() < at + got) stream_.resize(at + got, -1);
        std::copy(out.begin(), out.begin() + long(got), stream_.begin() + long(at));
        return got;
    }
    // What the device does when a passage is pending: it takes the stream
    // back to where the passage is due and writes it there.
    bool placePending(double nowMs) {
        double due;
        uint64_t ready;
        bool whole;
        if (!timeline_.pending(due, ready, whole)) return false;
        timeline_.rewind(timeline_.pace().positionAt(due));
        queue(20000, nowMs);
        return true;
    }
    double timeOf(uint64_t position) const { return offsetMs_ + double(position) * 1000.0 / kRate; }
    const std::vector<int16_t>& stream() const { return stream_; }

private:
    SpeechTimeline& timeline_;
    double offsetMs_;
    std::vector<int16_t> stream_;
};

SpeechTimeline::Options writeAheadOptions() {
    SpeechTimeline::Options o = options();
    o.slackMs = 40;
    return o;
}

TEST(SpeechTimelineWriteAhead, APassageIsWrittenOverTheQueuedSilenceWhereItIsDue) {
    SpeechTimeline timeline(writeAheadOptions());
    Server server(timeline, 1000);
    // Half a second of silence queued ahead of the ear.
    EXPECT_EQ(server.queue(11025, 1000), 11025u);
    hand(timeline, 1100, 1, 4000);
    EXPECT_TRUE(server.placePending(1105));
    // The next passage is due while the first still plays (4000 samples are
    // 181 ms): it follows it, and not a sample of the first is written over.
    hand(timeline, 1150, 2, 3000);
    EXPECT_TRUE(server.placePending(1155));

    bool whole;
    size_t first = findPassage(server.stream(), 1, 4000, whole);
    ASSERT_NE(first, std::string::npos);
    EXPECT_TRUE(whole);
    EXPECT_NEAR(server.timeOf(first), 1140, 1000.0 / kRate);
    size_t second = findPassage(server.stream(), 2, 3000, whole);
    ASSERT_NE(second, std::string::npos);
    EXPECT_TRUE(whole);
    EXPECT_EQ(second, first + 4000);

    std::vector<LivePassage> records = timeline.passages();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].firstSample, first);
    EXPECT_EQ(records[1].firstSample, second);
    EXPECT_NEAR(records[0].paceMs, 1140, 1000.0 / kRate);
}

TEST(SpeechTimelineWriteAhead, AStartedPassageNotYetRenderedEndsTheWriteUnlessGapsAreAllowed) {
    SpeechTimeline timeline(writeAheadOptions());
    Server server(timeline, 0);
    timeline.beginPassage(0);
    std::vector<int16_t> piece = passageSamples(1, 300);
    ASSERT_TRUE(timeline.write(piece.data(), piece.size()));
    // Due at 40 ms (882 samples of silence), then the 300 rendered: nothing
    // after them, so no silence is written into the passage.
    EXPECT_EQ(server.queue(5000, 10), 882u + 300u);
    EXPECT_EQ(timeline.stats().starved, 0u);
    // A device that cannot wait fills the rest with silence, and says so.
    EXPECT_EQ(server.queue(1000, 60, true), 1000u);
    EXPECT_EQ(timeline.stats().starved, 1u);
    timeline.endPassage();
}

TEST(SpeechTimelineWriteAhead, WhereTheServerPutAPassageMovesItsRecord) {
    SpeechTimeline timeline(writeAheadOptions());
    Server server(timeline, 0);
    server.queue(11025, 0);
    hand(timeline, 100, 1, 2000);
    ASSERT_TRUE(server.placePending(100));
    LivePassage before = timeline.passages().at(0);
    uint64_t end = timeline.position();
    // The server resolved the write 50 samples later than counted.
    timeline.moveStream(before.firstSample, 50);
    LivePassage after = timeline.passages().at(0);
    EXPECT_EQ(after.firstSample, before.firstSample + 50);
    EXPECT_NEAR(after.paceMs, before.paceMs + 50 * 1000.0 / kRate, 1e-6);
    EXPECT_EQ(timeline.position(), end + 50);
    // The silence after it may be written over again, nothing before its
    // end, where the server put it.
    timeline.rewind(0);
    EXPECT_EQ(timeline.position(), after.firstSample + 2000);
}

}  // namespace
