// The live voice: espeak-ng played on the sound device through SDL audio,
// each passage placed at a fixed lag after it was handed to speak
// (show/SpeechTimeline.h says how), and a record of when each passage's
// first sample went to the device.
//
// With GLOWMOTH_TRACE set it reports on stderr, for each passage, when it was
// handed to speak and when its first sample went to the device, and at stop
// how the device kept time.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "show/SpeechBackend.h"
#include "show/SpeechTimeline.h"

class LiveSpeechBackend : public SpeechBackend {
public:
    // Milliseconds; the default is SDL's tick clock, the clock the show's
    // own time is counted on.
    using Clock = std::function<double()>;

    struct Options {
        Clock clock;
        // Samples per device callback asked of SDL; 0 chooses.
        int bufferSamples = 0;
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
    int sampleRate() const;
    // Every passage handed over so far, in order, with when its first
    // sample went to the device and where it lies in the device's stream.
    std::vector<LivePassage> passages() const;
    // When the device takes sample `position` of its stream, on the clock,
    // at the pace it has kept so far; NaN before the device has started. A
    // passage's sample k is at position firstSample + k.
    double deviceTimeOfSample(uint64_t position) const;
    // When that sample is heard: the device plays what it takes after the
    // samples it already holds, about two callbacks' worth (glowmoth-listen
    // measures it through a real sound server).
    double heardTimeOfSample(uint64_t position) const;
    // How the device has kept time so far.
    SpeechTimeline::Stats deviceStats() const;
    double marginMs() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
