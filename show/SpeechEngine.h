// The synthesiser behind every voiced backend: espeak-ng, one per process,
// rendering a read passage into mono 16-bit PCM.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

#include "show/SpeechMarkup.h"

class SpeechEngine {
public:
    // Receives the PCM as it is made; returns false to stop the rendering.
    using Sink = std::function<bool(const int16_t* samples, size_t count)>;
    // Told where each word of the passage's words (split at blanks) begins:
    // so many samples into the passage's audio. Every word is told once, in
    // order, no earlier than the one before; a word the engine gives no
    // position of takes the next one's, or its run's end.
    using WordSink = std::function<void(size_t word, size_t sample)>;

    // The process's engine, started on first use. Null when it cannot start
    // (no voice data, a failing engine); the attempt is made only once.
    static SpeechEngine* get();

    int sampleRate() const { return sampleRate_; }

    // espeak-ng's version as the library reports it ("1.51"); needs no
    // started engine. Timings depend on it.
    static const char* version();

    // Renders one passage synchronously, from its starting voice through its
    // settings, text runs and silences. Calls from several threads take turns.
    // Returns false when the sink stopped it.
    bool render(const SpeechPassage& passage, const Sink& sink, const WordSink& words = nullptr);

    // How the markup's settings become the engine's parameters (see the .cpp).
    struct Parameters {
        int wordsPerMinute;  // espeak-ng rate, 80..450
        int wordGap;         // extra pause between words, 10 ms units at normal speed
        int pitch;           // espeak-ng base pitch, 0..100
        int range;           // espeak-ng intonation range, 0..100
    };
    static Parameters parameters(const VoiceSettings& voice);

private:
    explicit SpeechEngine(int sampleRate) : sampleRate_(sampleRate) {}
    int sampleRate_;
};
