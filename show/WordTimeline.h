// Where the voice's passages are heard: for each passage handed to speak,
// in order, how long after the hand-over its first sample reaches the
// listener and when each of its words begins. Captions follow the voice by
// it, whatever the voice's backend and clock.
//
// The speech threads write it as they render and play; the main loop reads
// it while drawing and must never wait on them (see SpeechWorker.h), so a
// read that finds it busy fails at once and the reader keeps what it had.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

struct HeardPassage {
    std::string words;                  // as the markup reader gives them
    bool placed = false;                // its first sample's time is known
    std::uint32_t delayMs = 0;          // from speak to the first sample heard
    std::vector<std::uint32_t> wordMs;  // word k begins wordMs[k] ms after the first sample; grows while rendered
    std::uint32_t lengthMs = 0;         // its audio so far
    bool complete = false;              // every word and the length are final
};

class WordTimeline {
public:
    // --- the speech threads --------------------------------------------------
    // Passage `passage` (counted from 0 in speak order) begins rendering.
    // Passages come in order; any other number is ignored.
    void begin(std::size_t passage, std::string words) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (passage != passages_.size()) return;
        passages_.emplace_back();
        passages_.back().words = std::move(words);
    }
    void place(std::size_t passage, std::uint32_t delayMs) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (passage >= passages_.size()) return;
        passages_[passage].placed = true;
        passages_[passage].delayMs = delayMs;
    }
    // The next word's start, after the passage's first sample.
    void word(std::size_t passage, std::uint32_t ms) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (passage < passages_.size()) passages_[passage].wordMs.push_back(ms);
    }
    void length(std::size_t passage, std::uint32_t ms, bool complete) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (passage >= passages_.size()) return;
        passages_[passage].lengthMs = ms;
        passages_[passage].complete = complete;
    }

    // --- any thread ------------------------------------------------------------
    // Copies what is known of a passage. False, without waiting, when the
    // record is busy or knows no such passage.
    bool read(std::size_t passage, HeardPassage& out) const {
        std::unique_lock<std::mutex> lock(mutex_, std::try_to_lock);
        if (!lock.owns_lock() || passage >= passages_.size()) return false;
        out = passages_[passage];
        return true;
    }

private:
    mutable std::mutex mutex_;
    std::vector<HeardPassage> passages_;
};
