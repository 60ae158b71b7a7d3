// What a sound server really played, recorded from a sink's monitor with
// parec, with each sample placed on the monotonic clock.
//
// parec hands the samples over in small pieces; the moment a piece arrives
// bounds the moment its last sample was played from above. The best bound
// near a sample (the piece that came soonest after it was played) places it
// to within the monitor's latency, a few milliseconds when the recording asks
// for a small one.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Milliseconds on CLOCK_MONOTONIC, the clock every process on the machine
// shares.
double monotonicMs();

class MonitorRecorder {
public:
    ~MonitorRecorder();

    // A recording made elsewhere: `samples` at `sampleRate`, the first one
    // played at `firstMs`, delivered as promptly as a recording can be.
    static MonitorRecorder fromSamples(std::vector<int16_t> samples, int sampleRate, double firstMs);

    MonitorRecorder() = default;
    MonitorRecorder(MonitorRecorder&& other) noexcept
        : rate_(other.rate_), samples_(std::move(other.samples_)), arrivals_(std::move(other.arrivals_)) {}

    // Starts parec on `source` (a monitor, e.g. "sink.monitor") at
    // `sampleRate`, mono 16-bit, and waits until the first samples arrive.
    // False, with the reason, when it cannot.
    bool start(const std::string& source, int sampleRate, std::string& error);
    // Stops parec and keeps what it recorded.
    void stop();

    int sampleRate() const { return rate_; }
    // Valid after stop.
    const std::vector<int16_t>& samples() const { return samples_; }
    // When sample n was played, in monotonicMs; NaN when nothing bounds it.
    double timeOfSample(size_t n) const;
    // The first sample played at or after `ms`.
    size_t sampleAt(double ms) const;

private:
    struct Arrival {
        double ms;     // when the piece arrived
        size_t total;  // samples received up to and including it
    };
    void read();

    int rate_ = 0;
    pid_t pid_ = -1;
    int fd_ = -1;
    std::thread reader_;
    std::mutex mutex_;
    std::vector<int16_t> samples_;
    std::vector<Arrival> arrivals_;
    std::atomic<bool> started_{false};
};
