// Where the narration goes: one small interface and a table of backends
// chosen at start (GLOWMOTH_SPEECH), in the manner of a sound driver table.
//
//   live               espeak-ng, played through the session's PulseAudio server
//                      or SDL audio; with no usable device it falls back to silent
//   silent             accepts every passage and says nothing
//   capture[:FILE.wav] espeak-ng into PCM in memory, written to FILE.wav at stop
//
// Tests and tools hand startSpeechWith a backend of their own (a recorder,
// a capture on a virtual clock).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "show/SpokenWords.h"

class SpeechBackend {
public:
    virtual ~SpeechBackend() {}
    // Makes the backend ready; false leaves the voice empty.
    virtual bool open() = 0;
    // Queues a passage and returns at once (a synchronous capture renders it
    // first). The text stays valid until the backend is stopped.
    virtual void speak(const char16_t* text) = 0;
    // Silences whatever is queued or speaking. Called once, before deletion.
    virtual void stop() = 0;
    // Where the words of the passages handed over so far begin in their
    // audio, as the engine rendered them; null when this backend renders
    // nothing. Asked from the main loop.
    virtual const SpokenWords* spokenWords() { return nullptr; }
};

// Starts the voice with the given backend, stopping any voice before it.
// Returns false, and leaves the voice empty, when the backend does not open.
bool startSpeechWith(std::unique_ptr<SpeechBackend> backend);

// True while a voice is started.
bool speechStarted();

// The started voice's backend, for callers that ask more of it than speak
// does (the live voice's timing, for captions: see show/SpeechLive.h); null
// while no voice is started. It stays the caller's to use only until
// stopSpeech.
SpeechBackend* speechBackend();

std::unique_ptr<SpeechBackend> makeSilentSpeechBackend();
std::unique_ptr<SpeechBackend> makeLiveSpeechBackend();

// The backend GLOWMOTH_SPEECH names: "live" (also when unset or unknown),
// "silent", "capture" or "capture:FILE.wav".
std::unique_ptr<SpeechBackend> makeSpeechBackendFromEnvironment();

// --- capture ----------------------------------------------------------------

struct CapturedPassage {
    uint32_t queuedMs;  // when speak handed it over, on the capture's clock
    uint32_t startMs;   // when its audio starts: queued behind the one before
    uint32_t endMs;     // when its audio ends
    std::string words;  // its words, markup removed, for captions
    std::vector<uint32_t> wordMs;  // when each word (words split at blanks) begins
};

// What a capture heard: mono 16-bit PCM whose sample 0 is time 0 on the
// capture's clock, and the passages placed in it.
struct SpeechCapture {
    int sampleRate = 0;
    std::vector<int16_t> pcm;
    std::vector<CapturedPassage> passages;

    uint32_t lengthMs() const;
    // A RIFF/WAVE file, PCM 16-bit mono. False when it cannot be written.
    bool writeWav(const std::string& path) const;
};

// A passage handed to the voice at a moment of show time.
struct TimedPassage {
    uint32_t dueMs;
    const char16_t* text;
};

// The passages as the voice says them, each handed over at its time on a
// virtual clock and rendered at once, as fast as the machine allows: settings
// carry over, and a passage handed over while the one before still speaks
// waits for it. Nothing is rendered past limitMs when it is not 0. Null when
// the engine does not start.
std::shared_ptr<const SpeechCapture> captureOnShowClock(const std::vector<TimedPassage>& passages,
                                                        uint32_t limitMs = 0);

class CaptureSpeechBackend : public SpeechBackend {
public:
    // Milliseconds on the caller's clock; the default counts real time from
    // open. A tool rendering offline passes its virtual show clock.
    using Clock = std::function<uint32_t()>;

    struct Options {
        Clock clock;
        // Render inside speak instead of on a worker thread: for tools that
        // run on a virtual clock and must not wait on real time.
        bool synchronous = false;
        // At stop, cut the audio (and the passages) where the stop happened,
        // as a live voice falls silent there. Off for timing tools.
        bool cutAtStop = true;
        // Written at stop when not empty.
        std::string wavPath;
        // When not 0: nothing is rendered past this time on the capture's
        // clock, so a caller handed hostile passages knows what it can cost.
        uint32_t limitMs = 0;
        // Keep the PCM; without it only the passages' times are kept.
        bool keepAudio = true;
    };

    CaptureSpeechBackend();
    explicit CaptureSpeechBackend(Options options);
    ~CaptureSpeechBackend() override;

    bool open() override;
    void speak(const char16_t* text) override;
    void stop() override;

    const SpokenWords* spokenWords() override;

    // Waits until every queued passage is rendered (at once when synchronous).
    void finish();
    // The result; complete after finish() or stop(), and it outlives the
    // backend, so a tool may keep it past stopSpeech.
    std::shared_ptr<const SpeechCapture> capture() const { return capture_; }

private:
    struct Impl;
    void render(const char16_t* text, uint32_t queuedMs);

    Options options_;
    std::shared_ptr<SpeechCapture> capture_;
    std::unique_ptr<Impl> impl_;
};
