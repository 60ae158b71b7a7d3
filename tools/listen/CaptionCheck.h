// The show's captions set against the recording: when each caption and each
// highlighted word reached the screen (the show's trace, GLOWMOTH_TRACE, says
// at which tick each frame that changed them was drawn) against when the
// words were heard, as findPassages found them in the recording.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tools/listen/Hearing.h"

// One line of the show's trace: the caption or its spoken word changed.
struct CaptionChange {
    double tick = 0;          // SDL's tick when the frame was drawn
    double showMs = 0;        // the same moment on the listener's show clock
    bool shown = false;       // false: no caption from then on
    size_t passage = 0;       // from 1, in the order handed to the voice
    size_t cue = 0;           // from 1, within the passage
    size_t firstWord = 0, lastWord = 0;
    long spoken = -1;         // the word highlighted, -1 for none
};

// Reads "glowmoth: caption at MS ms, tick T: ..." lines; false for others.
bool parseCaptionChange(const std::string& line, CaptionChange& out);

// How far the screen ran ahead of (negative) or behind the voice, in ms.
struct CaptionVerdict {
    std::vector<double> cueLagMs;    // each cue's appearance against its first word heard
    std::vector<double> wordLagMs;   // each highlight's move against its word heard
    std::vector<double> leftAfterMs; // each cue's leaving against its last word heard
    std::vector<std::string> failures;
};

struct CaptionLimits {
    double earliestMs = -60;  // a cue or highlight this much before its word fails
    double latestMs = 100;    // or this much after it
};

// `passages` are the listener's (index k is the show's passage k + 1), with
// their renderings' word offsets; `heard` where each was found.
CaptionVerdict judgeCaptions(const std::vector<CaptionChange>& changes, const std::vector<ListenPassage>& passages,
                             const std::vector<HeardPassage>& heard, const CaptionLimits& limits);

// A row per cue and the spread of the three lags.
std::string captionReport(const std::vector<CaptionChange>& changes, const std::vector<ListenPassage>& passages,
                          const std::vector<HeardPassage>& heard, const CaptionVerdict& verdict);
