/*
 * Measures how closely the show's caption trace follows the voice heard in the recording. Trace
 * lines are parsed into CaptionChange records, and walk replays them in order, reporting three
 * events: each cue appearing, each highlight move and each cue leaving. judgeCaptions and
 * captionReport both hang their measurements on those events. Each event's screen time is set
 * against heardMs, the moment its word was heard, so a positive lag means the screen trailed the
 * voice. Changes must be in trace order, since walk compares each one with the cue shown before
 * it.
 */
#include "tools/listen/CaptionCheck.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace {

// When word `word` of the show's passage `passage` (from 1) was heard, on
// the listener's show clock: where it was found in the recording, else its
// offset in the rendering from the passage's start; NaN when the passage was
// not found or has no such word. The word after a passage's last is its
// last sound.
double heardMs(const std::vector<ListenPassage>& passages, const std::vector<HeardPassage>& heard, size_t passage,
               size_t word) {
    // A passage that was not found in the recording gives NaN. judgeCaptions skips NaN, and
    // captionReport prints it as a dash, so unheard passages add no lags or failures.
    if (passage == 0 || passage > passages.size() || !heard[passage - 1].found) return NAN;
    const ListenPassage& p = passages[passage - 1];
    const HeardPassage& h = heard[passage - 1];
    // The index one past the last word stands for the passage's end, so a cue's last word + 1
    // measures when that word was over.
    if (word == p.wordMs.size()) return h.lastMs;
    if (word > p.wordMs.size()) return NAN;
    // Word times located in the recording come first. Otherwise the rendering's offset is shifted
    // so its first sound lands on firstMs: firstMs 5000, lead 120 and word offset 800 give 5680.
    if (word < h.wordMs.size()) return h.wordMs[word];
    return h.firstMs - leadMs(p) + p.wordMs[word];
}

struct Spread {
    double min = NAN, median = NAN, max = NAN;
};

// Takes a copy, so sorting leaves the verdict's vectors as they were. For an even count the median
// is the upper middle: {10, 20, 30, 40} gives 30. Empty input leaves all three values NaN.
Spread spread(std::vector<double> v) {
    Spread s;
    if (v.empty()) return s;
    std::sort(v.begin(), v.end());
    s.min = v.front();
    s.max = v.back();
    s.median = v[v.size() / 2];
    return s;
}

// Right-aligned to width with no decimals; NaN shows as a dash.
std::string cell(double v, int width) {
    char text[32];
    if (std::isnan(v)) std::snprintf(text, sizeof text, "%*s", width, "-");
    else std::snprintf(text, sizeof text, "%*.0f", width, v);
    return text;
}

// Walks the changes as the screen showed them, calling back for each cue
// shown (with the change that showed it), each highlight moved, and each cue
// that gave way (with the change that took it away).
template <typename Shown, typename Moved, typename Left>
void walk(const std::vector<CaptionChange>& changes, Shown shown, Moved moved, Left left) {
    // current is the last change that showed a caption, or null after a "none" change. It points
    // into changes, so the vector must not change during the walk.
    const CaptionChange* current = nullptr;
    for (const CaptionChange& c : changes) {
        const bool sameCue = current && c.shown && c.passage == current->passage && c.cue == current->cue;
        if (current && !sameCue) left(*current, c);
        if (c.shown && !sameCue) shown(c);
        // Trace: passage 1 cue 1 spoken 0, then the same cue spoken 1, then none. The first change
        // gets shown and moved, the second only moved, and the none change triggers left with the
        // second. A cue still shown at the end never gets left.
        if (c.shown && c.spoken >= 0 && (!sameCue || c.spoken != current->spoken)) moved(c);
        current = c.shown ? &c : nullptr;
    }
}

}  // namespace

bool parseCaptionChange(const std::string& line, CaptionChange& out) {
    unsigned show = 0, tick = 0;
    int used = 0;
    // %n stores the characters consumed and is not counted in sscanf's result. used stays 0 when
    // matching stops before it, so lines with a cut-short prefix are rejected.
    if (std::sscanf(line.c_str(), "glowmoth: caption at %u ms, tick %u: %n", &show, &tick, &used) != 2 || used == 0)
        return false;
    CaptionChange c;
    c.tick = tick;
    const std::string rest = line.substr(size_t(used));
    // "none" yields a change with shown false, which walk takes as the caption being cleared.
    if (rest == "none") {
        out = c;
        return true;
    }
    size_t passage, cue, first, last;
    // Read signed so that -1, meaning no highlight, parses.
    long spoken;
    if (std::sscanf(rest.c_str(), "passage %zu cue %zu words %zu-%zu spoken %ld", &passage, &cue, &first, &last,
                    &spoken) != 5)
        return false;
    c.shown = true;
    c.passage = passage;
    c.cue = cue;
    c.firstWord = first;
    c.lastWord = last;
    c.spoken = spoken;
    out = c;
    return true;
}

CaptionVerdict judgeCaptions(const std::vector<CaptionChange>& changes, const std::vector<ListenPassage>& passages,
                             const std::vector<HeardPassage>& heard, const CaptionLimits& limits) {
    CaptionVerdict v;
    char line[200];
    // Lags inside [earliestMs, latestMs] pass; with -60..100, a cue 120 ms behind its word fails.
    // The message is formatted into the shared line buffer, then copied into failures.
    auto within = [&](double lag, const char* what, const CaptionChange& c) {
        if (lag >= limits.earliestMs && lag <= limits.latestMs) return;
        std::snprintf(line, sizeof line, "passage %zu cue %zu: %s %+.0f ms from its word", c.passage, c.cue, what, lag);
        v.failures.push_back(line);
    };
    walk(
        changes,
        [&](const CaptionChange& c) {
            double lag = c.showMs - heardMs(passages, heard, c.passage, c.firstWord);
            if (std::isnan(lag)) return;
            v.cueLagMs.push_back(lag);
            within(lag, "appeared", c);
        },
        [&](const CaptionChange& c) {
            double lag = c.showMs - heardMs(passages, heard, c.passage, size_t(c.spoken));
            if (std::isnan(lag)) return;
            v.wordLagMs.push_back(lag);
            within(lag, "highlighted a word", c);
        },
        [&](const CaptionChange& cue, const CaptionChange& gone) {
            // Its last word is over when the next word, or the passage's
            // last sound, is heard.
            double after = gone.showMs - heardMs(passages, heard, cue.passage, cue.lastWord + 1);
            if (std::isnan(after)) return;
            v.leftAfterMs.push_back(after);
            // A leaving cue is only checked for going too early; it may stay any time after its
            // last word.
            if (after < limits.earliestMs) {
                std::snprintf(line, sizeof line, "passage %zu cue %zu: left %.0f ms before its last word was over",
                              cue.passage, cue.cue, -after);
                v.failures.push_back(line);
            }
        });
    // This also fires when every shown cue belonged to an unheard passage, since all those lags
    // were skipped.
    if (v.cueLagMs.empty()) v.failures.push_back("no caption was shown during a passage that was heard");
    return v;
}

std::string captionReport(const std::vector<CaptionChange>& changes, const std::vector<ListenPassage>& passages,
                          const std::vector<HeardPassage>& heard, const CaptionVerdict& verdict) {
    std::string out = "captions: each cue's first word heard, the cue on screen, and its last word over against the "
                      "cue leaving, in ms of show time\n";
    char line[300];
    std::snprintf(line, sizeof line, "%7s %4s %8s %9s %9s %6s %9s %9s %6s\n", "passage", "cue", "words", "heard",
                  "shown", "lag", "over", "left", "after");
    out += line;
    // open is the cue whose row is pending. walk calls left before shown for the next cue, so the
    // row is finished before being overwritten.
    const CaptionChange* open = nullptr;
    std::string row;
    walk(
        changes,
        [&](const CaptionChange& c) {
            open = &c;
            const double heardAt = heardMs(passages, heard, c.passage, c.firstWord);
            char words[32];
            std::snprintf(words, sizeof words, "%zu-%zu", c.firstWord, c.lastWord);
            std::snprintf(line, sizeof line, "%7zu %4zu %8s ", c.passage, c.cue, words);
            row = line + cell(heardAt, 9) + " " + cell(c.showMs, 9) + " " + cell(c.showMs - heardAt, 6);
        },
        [](const CaptionChange&) {},
        [&](const CaptionChange& cue, const CaptionChange& gone) {
            if (!open || open->passage != cue.passage || open->cue != cue.cue) return;
            const double over = heardMs(passages, heard, cue.passage, cue.lastWord + 1);
            out += row + " " + cell(over, 9) + " " + cell(gone.showMs, 9) + " " + cell(gone.showMs - over, 6) + "\n";
            open = nullptr;
        });
    // A cue still on screen when the trace ends gets its row without the over, left and after
    // columns.
    if (open) out += row + "\n";
    // An empty lag list gives a NaN spread, which printf writes as nan rather than a dash.
    const Spread cues = spread(verdict.cueLagMs), words = spread(verdict.wordLagMs), left = spread(verdict.leftAfterMs);
    std::snprintf(line, sizeof line,
                  "%zu cues shown %.0f..%.0f ms after their first word was heard (median %.0f); %zu highlighted "
                  "words %.0f..%.0f ms after the word (median %.0f); cues left %.0f..%.0f ms after their last word "
                  "was over (median %.0f)\n",
                  verdict.cueLagMs.size(), cues.min, cues.max, cues.median, verdict.wordLagMs.size(), words.min,
                  words.max, words.median, left.min, left.max, left.median);
    out += line;
    return out;
}
