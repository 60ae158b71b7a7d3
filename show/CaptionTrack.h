// What the captions show at each moment of the show: the passages the
// presentation handed to the voice, where the voice says they are heard
// (show/WordTimeline.h), and their cues on the show's clock.
//
// A passage handed over at step time S and heard d ms later has its word k
// at S + d + (word k's offset into its audio). The voice measures d on its
// own clock between speak and its first sample reaching the listener, so
// the show never needs that clock.
#pragma once

#include "show/CaptionCues.h"
#include "show/WordTimeline.h"

#include <cstddef>
#include <cstdint>
#include <vector>

class CaptionTrack {
public:
    // The presentation handed the voice its passage `number` (in the voice's
    // own count) at show time showMs.
    void handedOver(std::size_t number, std::uint32_t showMs);

    // Reads from the timeline what is not final yet. Never waits: what it
    // cannot read now it reads next time.
    void update(const WordTimeline* timeline);

    // The cue up at showMs, or null; `spoken`, when given, receives the
    // passage word being spoken then (kNoWord: none).
    const Cue* at(std::uint32_t showMs, std::size_t* spoken = nullptr) const;

    std::size_t passageCount() const { return entries.size(); }

private:
    struct Entry {
        std::size_t number = 0;
        std::uint32_t handedMs = 0;
        HeardPassage heard;
        std::vector<Cue> cues;
    };

    std::vector<Entry> entries;
};
