// The live voice: espeak-ng played on the sound device, each passage placed
// at a fixed lag after it was handed to speak (show/SpeechTimeline.h says
// how), and a record of when each passage's first sample went to the device.
//
// It plays through a PulseAudio server (or PipeWire's PulseAudio service)
// with libpulse when one answers (show/SpeechPulse.h), and through SDL audio
// otherwise, or whenever SDL_AUDIODRIVER names a driver: setting it is how a
// user asks for SDL's own drivers (alsa, dummy, ...).
//
// With GLOWMOTH_TRACE set it reports on stderr, for each passage, when it was
// handed to speak and when its first sample went to the device, and at stop
// how the device kept time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "show/SpeechBackend.h"
#include "show/SpeechTimeline.h"

class LiveSpeechBackend : public SpeechBackend {
public:
    // Milliseconds; the default is SDL's tick clock, the clock the show's
    // own time is counted on.
    using Clock = std::function<double()>;

    enum class Output {
        Automatic,   // PulseAudio unless SDL_AUDIODRIVER is set, then SDL audio
        PulseAudio,  // PulseAudio only: silent when no server answers
        Sdl,         // SDL audio only
    };

    struct Options {
        Clock clock;
        // Samples per device callback asked of SDL; 0 chooses.
        int bufferSamples = 0;
        Output output = Output::Automatic;
    };

    LiveSpeechBackend();
    explicit LiveSpeechBackend(Options options);
    ~LiveSpeechBackend() override;

    // False only when the engine cannot start. Without a usable sound device
    // the voice goes on silently (one line on stderr).
    bool open() override;
    void speak(const char16_t* text) override;
    void stop() override;
    // Where each passage's words begin in its audio: passage n's word k is
    // at stream position passages()[n - 1].firstSample + wordSamples[k].
    const SpokenWords* spokenWords() override;

    // True while a sound device plays the voice.
    bool playing() const;
    // What plays it: "PulseAudio", "SDL" or "" (nothing).
    const char* output() const;
    int sampleRate() const;
    // Every passage handed over so far, in order, with when its first
    // sample went to the device and where it lies in the device's stream.
    std::vector<LivePassage> passages() const;
    // When the device takes sample `position` of its stream, on the clock,
    // at the pace it has kept so far; NaN before the device has started. A
    // passage's sample k is at position firstSample + k.
    double deviceTimeOfSample(uint64_t position) const;
    // When that sample is heard. Through PulseAudio, the server's own
    // account of when it plays it; through SDL, the device plays what it
    // takes after the samples it already holds, about two callbacks' worth
    // (glowmoth-listen measures both through a real sound server).
    double heardTimeOfSample(uint64_t position) const;
    // How the device has kept time so far.
    SpeechTimeline::Stats deviceStats() const;
    // The same in words, with what the PulseAudio stream saw (the trace's
    // last line).
    std::string deviceReport() const;
    double marginMs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
