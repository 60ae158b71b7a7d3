#include "tools/listen/Hearing.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

size_t frameStart(size_t frame, int sampleRate) {
    return size_t(std::llround(double(frame) * kFrameMs * sampleRate / 1000.0));
}

// Normalised correlation of `part` with `whole` from `at`; 0 where `whole`
// is silent or too short.
double likeness(const std::vector<float>& part, const std::vector<float>& whole, long at) {
    double cross = 0, a = 0, b = 0;
    for (size_t i = 0; i < part.size(); ++i) {
        long j = at + long(i);
        float w = (j >= 0 && size_t(j) < whole.size()) ? whole[size_t(j)] : 0.0f;
        cross += double(part[i]) * w;
        a += double(part[i]) * part[i];
        b += double(w) * w;
    }
    return (a > 0 && b > 0) ? cross / std::sqrt(a * b) : 0.0;
}

// The offset in [from, to] where `part` fits `whole` best, and how well.
std::pair<long, double> bestFit(const std::vector<float>& part, const std::vector<float>& whole, long from, long to) {
    long best = from;
    double bestScore = -1;
    for (long at = from; at <= to; ++at) {
        double score = likeness(part, whole, at);
        if (score > bestScore) bestScore = score, best = at;
    }
    return {best, bestScore};
}

bool loud(int16_t s) { return std::abs(int(s)) > kSoundLevel; }

// The rendering's own silence before its first sound.
double leadMs(const ListenPassage& p) {
    auto first = std::find_if(p.pcm.begin(), p.pcm.end(), loud);
    return double(first - p.pcm.begin()) * 1000.0 / p.sampleRate;
}

// Frames of a rendering at the start and end of its sound that identify it.
constexpr long kMatchFrames = 80;  // 400 ms

}  // namespace

std::vector<float> envelope(const int16_t* pcm, size_t count, int sampleRate) {
    std::vector<float> out;
    for (size_t frame = 0;; ++frame) {
        size_t from = frameStart(frame, sampleRate), to = std::min(frameStart(frame + 1, sampleRate), count);
        if (from >= count) break;
        double sum = 0;
        for (size_t i = from; i < to; ++i) sum += double(pcm[i]) * pcm[i];
        out.push_back(float(std::sqrt(sum / double(std::max<size_t>(1, to - from)))));
    }
    return out;
}

std::vector<HeardPassage> findPassages(const MonitorRecorder& recording, double originMs,
                                       const std::vector<ListenPassage>& passages) {
    const std::vector<int16_t>& rec = recording.samples();
    const int rate = recording.sampleRate();
    std::vector<float> recEnvelope = envelope(rec.data(), rec.size(), rate);
    auto frameAt = [&](double showMs) {
        return long(recording.sampleAt(originMs + showMs) * 1000.0 / (kFrameMs * rate));
    };
    auto showTime = [&](size_t sample) { return recording.timeOfSample(sample) - originMs; };

    std::vector<HeardPassage> heard(passages.size());
    for (size_t k = 0; k < passages.size(); ++k) {
        const ListenPassage& p = passages[k];
        const std::vector<int16_t>& ref = p.pcm;
        auto first = std::find_if(ref.begin(), ref.end(), loud);
        if (first == ref.end()) continue;
        auto last = std::find_if(ref.rbegin(), ref.rend(), loud);
        std::vector<float> refEnvelope = envelope(ref.data(), ref.size(), p.sampleRate);
        long a = long(double(first - ref.begin()) * 1000.0 / (kFrameMs * p.sampleRate));
        long b = long(double(ref.rend() - last - 1) * 1000.0 / (kFrameMs * p.sampleRate));
        long length = std::min<long>(kMatchFrames, b - a + 1);
        std::vector<float> head(refEnvelope.begin() + a, refEnvelope.begin() + a + length);
        std::vector<float> tail(refEnvelope.begin() + b + 1 - length, refEnvelope.begin() + b + 1);

        // The head is looked for from a little before the cue to 3 s after,
        // the tail from where the passage would end without a pause to 3 s
        // later: any lag or stall inside the search is measured, not missed.
        long cue = frameAt(p.cueMs);
        auto [headAt, headScore] = bestFit(head, recEnvelope, cue - 40, cue + 600);
        long expectedTail = headAt + (b + 1 - length - a);
        auto [tailAt, tailScore] = bestFit(tail, recEnvelope, expectedTail - 20, expectedTail + 600);

        HeardPassage& h = heard[k];
        h.match = std::min(headScore, tailScore);
        h.found = h.match >= 0.6;
        if (!h.found) continue;
        // To the sample: the first loud sample from just before the matched
        // head, the last one up to just after the matched tail.
        size_t from = frameStart(size_t(std::max(0L, headAt - 4)), rate);
        size_t to = std::min(rec.size(), frameStart(size_t(std::max(0L, tailAt + length + 4)), rate));
        size_t s = from;
        while (s < to && !loud(rec[s])) ++s;
        size_t e = to;
        while (e > s && !loud(rec[e - 1])) --e;
        if (s >= e) {
            h.found = false;
            continue;
        }
        h.firstMs = showTime(s);
        h.lastMs = showTime(e - 1);
    }
    return heard;
}

Verdict judge(const std::vector<ListenPassage>& passages, const std::vector<HeardPassage>& heard,
              const Limits& limits) {
    Verdict v;
    bool any = false;
    char line[200];
    for (size_t k = 0; k < passages.size(); ++k) {
        const ListenPassage& p = passages[k];
        if (std::none_of(p.pcm.begin(), p.pcm.end(), loud)) continue;
        ++v.spoken;
        const HeardPassage& h = heard[k];
        if (!h.found) {
            std::snprintf(line, sizeof line, "passage at %.0f ms not heard", p.cueMs);
            v.failures.push_back(line);
            continue;
        }
        ++v.found;
        double lag = h.firstMs - p.cueMs;
        if (!any) v.firstLagMs = v.minLagMs = v.maxLagMs = lag;
        any = true;
        v.lastLagMs = lag;
        v.minLagMs = std::min(v.minLagMs, lag);
        v.maxLagMs = std::max(v.maxLagMs, lag);
        // A first sound before the cue would mean the measurement is wrong.
        if (lag >= -10 && lag <= limits.maxLagMs) ++v.onCue;
        else {
            std::snprintf(line, sizeof line, "passage at %.0f ms first sounds %.0f ms after its cue", p.cueMs, lag);
            v.failures.push_back(line);
        }
        if (h.lastMs < p.nextCueMs) ++v.silentBeforeNext;
        else {
            std::snprintf(line, sizeof line, "passage at %.0f ms still sounds %.0f ms after the next cue", p.cueMs,
                          h.lastMs - p.nextCueMs);
            v.failures.push_back(line);
        }
    }
    double drift = v.lastLagMs - v.firstLagMs;
    if (std::fabs(drift) > limits.maxDriftMs) {
        std::snprintf(line, sizeof line, "the lag moved %+.0f ms from the first passage to the last", drift);
        v.failures.push_back(line);
    }
    if (v.spoken == 0) v.failures.push_back("no passage has any sound");
    v.pass = v.failures.empty();
    return v;
}

std::string report(const std::vector<ListenPassage>& passages, const std::vector<HeardPassage>& heard,
                   const Verdict& verdict) {
    auto number = [](double v, int width) {
        char cell[32];
        if (std::isnan(v)) std::snprintf(cell, sizeof cell, "%*s", width, "-");
        else std::snprintf(cell, sizeof cell, "%*.0f", width, v);
        return std::string(cell);
    };
    std::string out;
    char line[400];
    std::snprintf(line, sizeof line, "%3s %9s %9s %6s %5s %6s %6s %9s %9s %7s  %s\n", "#", "cue", "first", "lag", "lead",
                  "device", "after", "last", "next", "spare", "words");
    out += line;
    int count = 0;
    for (size_t k = 0; k < passages.size(); ++k) {
        const ListenPassage& p = passages[k];
        if (std::none_of(p.pcm.begin(), p.pcm.end(), loud)) continue;
        std::string words = p.words.size() > 40 ? p.words.substr(0, 37) + "..." : p.words;
        const HeardPassage& h = heard[k];
        double first = h.found ? h.firstMs : NAN, last = h.found ? h.lastMs : NAN;
        std::snprintf(line, sizeof line, "%3d ", ++count);
        out += line + number(p.cueMs, 9) + " " + number(first, 9) + " " + number(first - p.cueMs, 6) + " " +
               number(leadMs(p), 5) + " " + number(p.deviceLagMs, 6) + " " +
               number(first - leadMs(p) - p.paceMs, 6) + " " + number(last, 9) + " " + number(p.nextCueMs, 9) + " " +
               number(p.nextCueMs - last, 7) + "  " + words + "\n";
    }
    std::snprintf(line, sizeof line,
                  "%d of %d passages heard; first sound %.0f..%.0f ms after the cue; lag %.0f ms at the first "
                  "passage, %.0f ms at the last: drift %+.0f ms; %d of %d silent before the next cue\n",
                  verdict.found, verdict.spoken, verdict.minLagMs, verdict.maxLagMs, verdict.firstLagMs,
                  verdict.lastLagMs, verdict.lastLagMs - verdict.firstLagMs, verdict.silentBeforeNext,
                  verdict.spoken);
    out += line;
    return out;
}
