// The live voice's own way to a PulseAudio server (PipeWire's PulseAudio
// service speaks the same protocol), through libpulse.
//
// SDL hands a sound server whatever its callback made, when its audio thread
// gets round to it; when that thread wakes late the server runs dry and
// everything after plays later. Here the voice talks to the server itself:
//
// - The server says where the stream is heard (its read position, the
//   sink's latency, interpolated between its reports), so the voice's pace is
//   the server's own instead of one inferred from callbacks.
// - A thread of ours keeps half a second of silence queued in the server, so
//   waking up late costs nothing. When a passage is due, it is written over
//   that silence, relative to where the server is reading at that moment
//   (PA_SEEK_RELATIVE_ON_READ): it cannot land on samples already played,
//   and the server tells afterwards where it put it. The queue's depth is no
//   lag at all.
// - The server's buffer attributes keep its own latency short, and nothing
//   it is given is ever dropped: should the queue run dry after all, the
//   server waits for more (a stall of the passage playing), and the next
//   passage is placed from its own cue again.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class SpeechTimeline;

class PulseSpeechOutput {
public:
    // Milliseconds on the voice's clock.
    using Clock = std::function<double()>;

    // How long after speak a passage's first sample is due at the server's
    // sink (when the sink takes it from the stream): time to wake the
    // renderer, render a first piece, and write it over the silence queued.
    // It is heard the sink's latency later.
    static constexpr double kPlaceMs = 40;

    // Connects to the server libpulse finds (PULSE_SERVER, the user's
    // session), never starting one, and opens a mono 16-bit stream at
    // `sampleRate` on its default sink (or PULSE_SINK). Null when no server
    // answers within a second or it refuses the stream; `why` then says why.
    static std::unique_ptr<PulseSpeechOutput> connect(int sampleRate, std::string& why);
    ~PulseSpeechOutput();
    PulseSpeechOutput(const PulseSpeechOutput&) = delete;
    PulseSpeechOutput& operator=(const PulseSpeechOutput&) = delete;

    // Plays the timeline from its own thread until stop. The timeline's
    // margin must be kPlaceMs.
    void start(SpeechTimeline& timeline, Clock clock);
    // Ends the thread and the stream: the server falls silent at once.
    void stop();

    // The server's name and version, and its sink's, for the trace.
    std::string describe() const;
    // What the sink holds before a sample it took is heard (its latency as
    // the server configured it for this stream); 0 before it is known.
    double sinkLatencyMs() const;

    struct Stats {
        uint64_t writes = 0;
        uint64_t largestWrite = 0;  // samples
        uint64_t rewrites = 0;      // passages written over the silence queued
        uint64_t moved = 0;         // of those, placed elsewhere than asked by the server
        double largestMoveMs = 0;   // the farthest such a move
        uint64_t underruns = 0;     // the queue ran dry: the server waited for more
        double latestWakeMs = 0;    // the latest the thread woke against its schedule
        bool lost = false;          // the server went away
    };
    Stats stats() const;

private:
    struct Impl;
    explicit PulseSpeechOutput(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};
