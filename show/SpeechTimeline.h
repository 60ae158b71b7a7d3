// Where the live voice's passages go in the sound device's stream.
//
// A sound server plays what it is given at its own pace, and when the
// program's audio thread is late it may stall and play everything after a
// little later. Passages are therefore not simply queued behind each other:
// each one is placed in the stream at the position the device will reach a
// fixed time after the passage was handed to speak, found from the pace at
// which the device has been asking for samples. Between passages the stream
// is silence made on demand, so a stall during a passage costs no more than
// that passage's own end: the next one is placed from its own cue. A passage
// is never cut, sped up or dropped; one still playing when the next is due
// delays that one.
//
// The renderer (one thread) writes each passage's samples into a ring; the
// device (another thread) reads them. Neither waits on the other: the device
// runs on the sound device's clock and must never block, so everything they
// share is atomic, and the renderer sleeps on a semaphore the device posts
// without blocking.
//
// Two kinds of device read the stream. One that calls back for each buffer
// (SDL audio) is measured by its callbacks (fill). One that writes ahead on
// its own schedule into a sound server (show/SpeechPulse.h) is told by the
// server where its stream is heard (setPace), keeps a stretch of silence
// queued there against its own late wake-ups, and writes each passage over
// that silence when it is due (rewind): so the silence ahead costs no lag.
#pragma once

#include <semaphore.h>

#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// One passage as the live voice played it. Times are ms on the voice's clock.
struct LivePassage {
    uint32_t number = 0;       // 1 for the first passage handed over
    double handedMs = 0;       // when speak handed it over
    double plannedMs = 0;      // when the device was to take its first sample
    double deviceMs = NAN;     // when the device callback took its first sample; NaN until then
    double paceMs = NAN;       // when the device takes it at its steady pace (no callback jitter)
    uint64_t firstSample = 0;  // that sample's position in the device stream
    uint64_t samples = 0;      // its length so far (all of it once rendered)
    bool rendered = false;
};

// The device's pace: when it asks for each sample. For each callback the
// offset is the callback's time less the stream position it starts at. A
// callback that runs late shows a larger offset, one that runs in a burst to
// refill the device a smaller one, and a stall of the device (it ran dry and
// waited to be refilled) raises every offset after it. The smallest offset of
// the last two seconds is the device's steady pace: a callback that came on
// time in that while shows where the device is, however late the others ran.
// A callback later than all the device can hold proves a stall at once: the
// device cannot have played a sample before it was handed over, so the pace
// moves up to it without waiting for the two seconds to pass.
class DevicePace {
public:
    explicit DevicePace(int sampleRate) : rate_(sampleRate) {}

    // From the device callback, before it fills the samples from `position`.
    // `holdsMs` bounds from above how much the device can have buffered.
    void observe(double nowMs, uint64_t position, double holdsMs);
    // The offset as the device itself reports it (a sound server that says
    // where its stream is played), in place of observing callbacks.
    void set(double offsetMs) { offset_.store(offsetMs, std::memory_order_release); }
    // Forgets the pace: a new device keeps its own.
    void reset();
    // The steady offset (ms); NaN before the first callback.
    double offsetMs() const { return offset_.load(std::memory_order_acquire); }
    // When the device takes sample `position` at its steady pace.
    double timeOf(uint64_t position) const { return offsetMs() + double(position) * 1000.0 / rate_; }
    // The first position the device takes at or after `ms`.
    uint64_t positionAt(double ms) const;
    // How late the last callback ran against the steady pace.
    double lastLateMs() const { return lastLate_; }

    static constexpr double kWindowMs = 2000.0;

private:
    struct Sample {
        double ms, offset;
    };
    int rate_;
    Sample recent_[512] = {};
    size_t count_ = 0, next_ = 0;
    double floor_ = -INFINITY;  // raised by a proven stall
    double lastLate_ = 0;
    std::atomic<double> offset_{NAN};
};

class SpeechTimeline {
public:
    struct Options {
        int sampleRate = 22050;
        // A passage's first sample is due at the device this long after
        // speak, plus one callback's length: time to wake the renderer and
        // render a first piece before the callback that takes it. Placed that
        // way, every passage keeps the same lag whichever callback it falls in.
        double slackMs = 15;
        // The renderer stays at most this far ahead of the device, so a stop
        // has little to throw away.
        double aheadMs = 1000;
    };

    explicit SpeechTimeline(const Options& options);
    ~SpeechTimeline();
    SpeechTimeline(const SpeechTimeline&) = delete;
    SpeechTimeline& operator=(const SpeechTimeline&) = delete;

    // --- the renderer's side, one thread ---
    // Returns the passage's number: 1 for the first.
    uint32_t beginPassage(double handedMs);
    // Appends samples to the passage begun last, waiting while the renderer
    // is far enough ahead. False once stopped.
    bool write(const int16_t* samples, size_t count);
    void endPassage();
    // Makes a waiting write return false; nothing is written after it.
    void stop();

    // Called from the renderer when a passage's first samples are written,
    // so a device that writes ahead can place it at once. Set before the
    // renderer runs.
    void onFirstSamples(std::function<void()> call) { firstSamples_ = std::move(call); }

    // --- the device's side, one thread: never blocks ---
    // Fills `count` samples of the stream, as a callback asked for them at
    // `nowMs`: the callback's time is a sample of the device's pace.
    void fill(int16_t* out, size_t count, double nowMs);
    // Called while no callback runs, between closing one device and opening
    // the next: the stream goes on, the pace is measured afresh.
    void deviceChanged();

    // A device that writes ahead: it sets the pace the server reports, then
    // takes up to `count` samples from the stream's position. Silence is
    // made freely before a passage (it can be written over later), but a
    // started passage whose next samples are not rendered yet ends the
    // piece early, unless `gaps`: then silence fills the rest, as for a
    // callback that cannot wait. Returns how many samples it gave.
    void setPace(double offsetMs, double nowMs);
    size_t play(int16_t* out, size_t count, double nowMs, bool gaps);
    // The passage to play next, when it has not started and has samples
    // ready: when it is due at the device, and how many of its samples are
    // rendered (all of it when `whole`).
    bool pending(double& dueMs, uint64_t& ready, bool& whole);
    // The first position that may be written again: everything before it is
    // a passage's sound, or silence behind one.
    uint64_t rewritableFrom() const;
    // Takes the stream back to `position` (not before rewritableFrom()):
    // what was given from there on was silence, and the device writes over
    // it from there.
    void rewind(uint64_t position);
    // The device's server put what was given from `from` on `delta` samples
    // away from where it was counted (it resolves a rewrite's place itself):
    // the stream's position and the passages started there move with it.
    void moveStream(uint64_t from, int64_t delta);

    // --- any thread ---
    std::vector<LivePassage> passages() const;
    const DevicePace& pace() const { return pace_; }
    int sampleRate() const { return options_.sampleRate; }
    uint64_t position() const { return position_.load(std::memory_order_acquire); }
    // How long after speak a passage's first sample is due at the device.
    double marginMs() const;

    // How the device kept time, for the trace and the tools.
    struct Stats {
        uint64_t callbacks = 0;
        double firstCallbackMs = NAN;  // on the current device
        uint32_t largestCallback = 0;  // samples asked for at once, on the current device
        double latestMs = 0;           // the latest a callback ran against the steady pace
        uint64_t lateCallbacks = 0;    // callbacks later than one callback's length
        uint64_t starved = 0;          // callbacks that found a started passage not yet rendered
        double paceRiseMs = 0;         // how far stalls moved the device's pace since the first second
    };
    Stats stats() const;

private:
    struct Node;
    Node* nextToPlay();
    void settle(double nowMs);

    Options options_;
    DevicePace pace_;

    // The ring: samples [read_, write_) are rendered and not yet played.
    std::vector<int16_t> ring_;
    size_t mask_;
    uint64_t ahead_;
    std::atomic<uint64_t> write_{0}, read_{0};
    std::atomic<bool> writerWaiting_{false}, stopped_{false};
    sem_t space_;

    // Passages, oldest first, after a sentinel; appended by the renderer,
    // freed only with the timeline.
    Node* head_;
    Node* tail_;       // the renderer's last
    Node* played_;     // the callback's: the last passage it finished
    Node* current_ = nullptr;  // the callback's: the passage started or due next
    Node* rewound_ = nullptr;  // the device's: the last passage played before its last rewind
    uint64_t soundEnd_ = 0;    // the device's: the position after the last passage sample given
    uint32_t numbered_ = 0;
    std::function<void()> firstSamples_;

    std::atomic<uint64_t> position_{0};  // the device stream's next sample

    // Written by the callback only; read by stats() approximately.
    std::atomic<uint64_t> callbacks_{0}, lateCallbacks_{0}, starved_{0};
    std::atomic<uint32_t> largestCallback_{0};
    std::atomic<double> firstCallbackMs_{NAN}, latestMs_{0}, settledOffset_{NAN};
    std::atomic<double> riseBefore_{0};  // pace rise on the devices before this one
};
