// What the engine said of the words of each passage a backend rendered:
// where each word begins in the passage's audio, and how long that audio is.
// When the audio is heard is the backend's to say (the live voice: its
// passage records, show/SpeechLive.h; a capture: its queue), so captions
// follow the voice whatever plays it.
//
// The renderer writes it as it renders; the main loop reads it while drawing
// and must never wait on the voice (see SpeechWorker.h), so a read that finds
// it busy fails at once and the reader keeps what it had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct PassageWords {
    std::string words;                       // as the markup reader gives them
    std::vector<std::uint64_t> wordSamples;  // word k begins so many samples into the passage's audio; grows while rendered
    std::uint64_t samples = 0;               // the passage's audio: its length once complete
    bool complete = false;                   // every word and the length are final
};

class SpokenWords {
public:
    // The audio's samples per second: set before the first passage begins.
    void setSampleRate(int rate) { sampleRate_ = rate; }
    int sampleRate() const { return sampleRate_; }

    // --- the renderer --------------------------------------------------------
    // Passage `number` (1 for the first handed over, as the live voice counts
    // them) begins rendering. Passages come in order; any other is ignored.
    void begin(std::uint32_t number, std::string words) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (number != passages_.size() + 1) return;
        passages_.emplace_back();
        passages_.back().words = std::move(words);
    }
    // The next word begins `sample` samples into the passage's audio.
    void word(std::uint32_t number, std::uint64_t sample) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (PassageWords* p = find(number)) p->wordSamples.push_back(sample);
    }
    // The passage's audio came to `samples`; complete when it was rendered
    // to its end, not stopped.
    void end(std::uint32_t number, std::uint64_t samples, bool complete) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (PassageWords* p = find(number)) {
            p->samples = samples;
            p->complete = complete;
        }
    }

    // --- any thread ------------------------------------------------------------
    // Copies what is known of a passage. False, without waiting, when the
    // record is busy or has no such passage yet.
    bool read(std::uint32_t number, PassageWords& out) const {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || number == 0 || number > passages_.size()) return false;
        out = passages_[number - 1];
        return true;
    }

private:
    PassageWords* find(std::uint32_t number) {
        return number == 0 || number > passages_.size() ? nullptr : &passages_[number - 1];
    }

    int sampleRate_ = 0;
    mutable std::mutex mutex_;
    std::vector<PassageWords> passages_;
};
