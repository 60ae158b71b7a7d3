// Finding each passage in a recording of the sound server: where its first
// and last sounds fell. Each passage's start is found by matching the
// loudness of its own rendering, so a passage that runs into the next one is
// still told apart from it; its end is the last sound before the next one's
// start. Its words are placed by laying the rendering against that stretch
// of the recording, with the silences stalls inserted found in between.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/listen/Recorder.h"

// A passage as the show hands it over, with its own rendering.
struct ListenPassage {
    double cueMs = 0;      // when it is due, on the show's clock
    double nextCueMs = 0;  // when the next one (or the end) is due
    std::string words;
    std::vector<int16_t> pcm;  // as the voice renders it
    int sampleRate = 0;
    std::vector<double> wordMs;  // where each of its words begins in pcm
    double deviceLagMs = NAN;  // speak to the device taking its first sample, as the voice recorded it
    double paceMs = NAN;       // when the device took it at its steady pace, on the show's clock
};

// A passage handed to the voice at a moment of show time.
struct ListenCue {
    double ms;
    std::u16string text;
};

// Each passage as the voice renders it, in order, so that settings carry
// over as in the show; each with the next one's cue (the last with endMs).
// Empty when the speech engine does not start.
std::vector<ListenPassage> renderPassages(const std::vector<ListenCue>& cues, double endMs);

// The rendering's own silence before its first sound, in ms.
double leadMs(const ListenPassage& p);

// Where a passage was heard, on the show's clock.
struct HeardPassage {
    bool found = false;
    double firstMs = 0;  // its first sound
    double lastMs = 0;   // its last sound
    double match = 0;    // how well its start matched the rendering, -1..1
    // Where each of its words (ListenPassage::wordMs) begins, to the 5 ms
    // frame: a stall inside the passage moves the words after it.
    std::vector<double> wordMs;
};

// Loudness envelope: RMS of each 5 ms frame.
constexpr double kFrameMs = 5.0;
std::vector<float> envelope(const int16_t* pcm, size_t count, int sampleRate);

// A sample is sound when louder than this: about -50 dBFS, far above the
// silence a null sink carries (exact zeros) and below any spoken word.
constexpr int kSoundLevel = 100;

// Finds each passage in the recording. `originMs` is the show's time 0 on the
// monotonic clock. A passage with no sound of its own is reported as not
// found and ignored by the verdict.
std::vector<HeardPassage> findPassages(const MonitorRecorder& recording, double originMs,
                                       const std::vector<ListenPassage>& passages);

struct Verdict {
    int spoken = 0;          // passages with sound of their own
    int found = 0;
    int onCue = 0;           // first sound within maxLagMs of the cue
    int silentBeforeNext = 0;
    double firstLagMs = 0, lastLagMs = 0, minLagMs = 0, maxLagMs = 0;
    bool pass = false;
    std::vector<std::string> failures;
};

struct Limits {
    double maxLagMs = 120;    // cue to first sound
    double maxDriftMs = 30;   // lag at the last passage against the first
};

Verdict judge(const std::vector<ListenPassage>& passages, const std::vector<HeardPassage>& heard,
              const Limits& limits);

// One row per passage and a summary line, as `make listen` prints them.
std::string report(const std::vector<ListenPassage>& passages, const std::vector<HeardPassage>& heard,
                   const Verdict& verdict);
