#include "tools/listen/Hearing.h"

#include "show/SpeechBackend.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <tuple>

namespace {

size_t frameStart(size_t frame, int sampleRate) {
    return size_t(std::llround(double(frame) * kFrameMs * sampleRate / 1000.0));
}

// How alike `part` and `whole` from `at` rise and fall: the correlation of
// their loudness in dB, so that the pauses between words count as much as
// the words. 0 where `whole` is flat (silent) or too short.
double likeness(const std::vector<float>& part, const std::vector<float>& whole, long at) {
    // Below about -70 dBFS everything is the same silence.
    auto dB = [](float rms) { return 20.0 * std::log10(std::max(double(rms), 10.0)); };
    double sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    const double n = double(part.size());
    for (size_t i = 0; i < part.size(); ++i) {
        long j = at + long(i);
        double x = dB(part[i]);
        double y = dB((j >= 0 && size_t(j) < whole.size()) ? whole[size_t(j)] : 0.0f);
        sa += x, sb += y, saa += x * x, sbb += y * y, sab += x * y;
    }
    double va = saa - sa * sa / n, vb = sbb - sb * sb / n;
    return (va > 1e-9 && vb > 1e-9) ? (sab - sa * sb / n) / std::sqrt(va * vb) : 0.0;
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

// How much of a passage's start or end is matched: to place it, and to pin
// it to the frame.
constexpr long kPlaceFrames = 300;  // 1.5 s
constexpr long kPinFrames = 30;     // 0.15 s
// A passage is taken as heard where its long stretch is found at least this
// alike; by chance, loudness curves that long correlate far less.
constexpr double kFound = 0.3;

// Where each frame of a rendering (`sound`, loudness from its first sound)
// lies in the recording of it (`heard`, from the same first sound), as a
// delay in frames: a stall inserts silence, so the delay never falls. The
// fit matches loudness in dB frame for frame, asks the inserted frames to be
// silent and charges each stall a little, so that a stall is only seen
// where the recording has one. Empty when the recording is shorter.
std::vector<long> stallDelays(const std::vector<float>& sound, const std::vector<float>& heard) {
    const long n = long(sound.size());
    // The recording's last frame may come out a frame short of the rendering's.
    const long m = std::max(long(heard.size()), n);
    if (n == 0 || long(heard.size()) + 2 < n) return {};
    const long most = m - n;  // all the silence the recording has room for
    auto dB = [](float rms) { return 20.0 * std::log10(std::max(double(rms), 10.0)); };
    const double floor = dB(0);
    std::vector<double> s(static_cast<size_t>(n)), r(static_cast<size_t>(m), floor);
    for (long i = 0; i < n; ++i) s[size_t(i)] = dB(sound[size_t(i)]);
    for (size_t j = 0; j < heard.size(); ++j) r[j] = dB(heard[j]);
    // before[j]: how loud the recording's frames before j are, summed.
    std::vector<double> before(size_t(m) + 1, 0);
    for (long j = 0; j < m; ++j) before[size_t(j) + 1] = before[size_t(j)] + r[size_t(j)] - floor;
    constexpr double kStallCost = 10;
    const size_t width = size_t(most) + 1;
    std::vector<double> cost(width), last(width);
    std::vector<long> from(size_t(n) * width);
    for (long d = 0; d <= most; ++d)
        last[size_t(d)] = std::fabs(s[0] - r[size_t(d)]) + before[size_t(d)];
    for (long i = 1; i < n; ++i) {
        // The best delay before, among the smaller ones (a stall between
        // frames i - 1 and i), as the loop over d goes up.
        double bestSmaller = INFINITY;
        long bestFrom = 0;
        for (long d = 0; d <= most; ++d) {
            const size_t at = size_t(i + d);
            double best = last[size_t(d)];
            long chosen = d;
            if (bestSmaller + before[at] + kStallCost < best) best = bestSmaller + before[at] + kStallCost, chosen = bestFrom;
            from[size_t(i) * width + size_t(d)] = chosen;
            cost[size_t(d)] = best + std::fabs(s[size_t(i)] - r[at]);
            const double candidate = last[size_t(d)] - before[size_t(i + d)];
            if (candidate < bestSmaller) bestSmaller = candidate, bestFrom = d;
        }
        std::swap(cost, last);
    }
    // What the recording holds after the rendering's end is silence too.
    long d = 0;
    double best = INFINITY;
    for (long e = 0; e <= most; ++e) {
        const double total = last[size_t(e)] + before[size_t(m)] - before[size_t(n + e)];
        if (total < best) best = total, d = e;
    }
    std::vector<long> delays(static_cast<size_t>(n));
    for (long i = n - 1; i >= 0; --i) {
        delays[size_t(i)] = d;
        d = from[size_t(i) * width + size_t(d)];
    }
    return delays;
}

}  // namespace

double leadMs(const ListenPassage& p) {
    auto first = std::find_if(p.pcm.begin(), p.pcm.end(), loud);
    return double(first - p.pcm.begin()) * 1000.0 / p.sampleRate;
}

std::vector<ListenPassage> renderPassages(const std::vector<ListenCue>& cues, double endMs) {
    std::vector<TimedPassage> timed;
    for (const ListenCue& c : cues) timed.push_back({uint32_t(std::max(0.0, c.ms)), c.text.c_str()});
    std::shared_ptr<const SpeechCapture> capture = captureOnShowClock(timed);
    std::vector<ListenPassage> out;
    if (!capture) return out;
    for (size_t k = 0; k < cues.size() && k < capture->passages.size(); ++k) {
        const CapturedPassage& cp = capture->passages[k];
        ListenPassage p;
        p.cueMs = cues[k].ms;
        p.nextCueMs = k + 1 < cues.size() ? cues[k + 1].ms : endMs;
        p.words = cp.words;
        p.sampleRate = capture->sampleRate;
        for (uint32_t ms : cp.wordMs) p.wordMs.push_back(double(ms) - cp.startMs);
        size_t a = size_t(uint64_t(cp.startMs) * uint64_t(p.sampleRate) / 1000);
        size_t b = std::min(capture->pcm.size(), size_t(uint64_t(cp.endMs) * uint64_t(p.sampleRate) / 1000));
        if (a < b) p.pcm.assign(capture->pcm.begin() + long(a), capture->pcm.begin() + long(b));
        out.push_back(std::move(p));
    }
    return out;
}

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

    // Each passage's sound in its rendering: the frame of its first sound and
    // its loudness from there, to be looked for in the recording.
    struct Shape {
        bool voiced = false;
        std::vector<float> head(long frames) const {
            return {loudness.begin(), loudness.begin() + std::min<long>(frames, long(loudness.size()))};
        }
        std::vector<float> loudness;
    };
    std::vector<Shape> shapes(passages.size());
    for (size_t k = 0; k < passages.size(); ++k) {
        const std::vector<int16_t>& ref = passages[k].pcm;
        auto first = std::find_if(ref.begin(), ref.end(), loud);
        if (first == ref.end()) continue;
        auto last = std::find_if(ref.rbegin(), ref.rend(), loud);
        shapes[k].voiced = true;
        shapes[k].loudness = envelope(&*first, size_t(last.base() - first), passages[k].sampleRate);
    }

    // Each passage's start, in two steps: a long stretch (1.5 s) places it
    // even where the device stalled inside it, a short one (0.15 s, which a
    // stall seldom breaks) then pins
    // it to the frame. It is looked for from a little before its cue to 3 s
    // after, so any lag is measured, not missed.
    std::vector<HeardPassage> heard(passages.size());
    std::vector<long> heads(passages.size(), LONG_MAX);
    for (size_t k = 0; k < passages.size(); ++k) {
        if (!shapes[k].voiced) continue;
        long cue = frameAt(passages[k].cueMs);
        auto [coarse, score] = bestFit(shapes[k].head(kPlaceFrames), recEnvelope, cue - 40, cue + 600);
        heard[k].match = score;
        heard[k].found = score >= kFound;
        if (heard[k].found)
            heads[k] = bestFit(shapes[k].head(kPinFrames), recEnvelope, coarse - 60, coarse + 60).first;
    }

    // To the sample: a passage starts with the first loud sample after a
    // quiet moment (5 ms) near its matched start. With no quiet moment there,
    // the passage before runs straight into it, and the match places the
    // boundary to the frame.
    const size_t quiet = size_t(rate / 200);
    std::vector<size_t> starts(passages.size(), rec.size());
    for (size_t k = 0; k < passages.size(); ++k) {
        if (!heard[k].found) continue;
        size_t pin = std::min(rec.size(), frameStart(size_t(std::max(0L, heads[k])), rate));
        size_t lo = frameStart(size_t(std::max(0L, heads[k] - 6)), rate);
        size_t hi = std::min(rec.size(), frameStart(size_t(heads[k] + 6), rate));
        size_t start = pin, run = 0;
        bool afterQuiet = false;
        for (size_t i = lo >= quiet ? lo - quiet : 0; i < hi; ++i) {
            if (!loud(rec[i])) {
                ++run;
                continue;
            }
            if (run >= quiet && i >= lo) {
                start = i, afterQuiet = true;
                break;
            }
            run = 0;
        }
        if (!afterQuiet) {
            start = pin;
            while (start < rec.size() && !loud(rec[start])) ++start;
        }
        starts[k] = start;
    }

    // A device plays one passage after another, so all that sounds from a
    // passage's start to the next one's start is that passage: its last
    // sound is the last loud sample before the next passage begins, however
    // long a stall drew it out and whether or not it ran into the next one.
    for (size_t k = 0; k < passages.size(); ++k) {
        HeardPassage& h = heard[k];
        if (!h.found) continue;
        size_t stop = rec.size();
        for (size_t n = k + 1; n < passages.size(); ++n)
            if (heard[n].found) {
                stop = starts[n];
                break;
            }
        size_t e = stop;
        while (e > starts[k] && !loud(rec[e - 1])) --e;
        if (starts[k] >= rec.size() || e <= starts[k]) {
            h.found = false;
            continue;
        }
        h.firstMs = showTime(starts[k]);
        h.lastMs = showTime(e - 1);
    }

    // Each word where it sounded: the passage's rendering laid against its
    // stretch of the recording with stalls (silence the device inserted)
    // wherever they fit best.
    for (size_t k = 0; k < passages.size(); ++k) {
        HeardPassage& h = heard[k];
        if (!h.found) continue;
        const size_t end = size_t(std::llround((h.lastMs - h.firstMs) * rate / 1000.0)) + starts[k] + 1;
        const std::vector<float> stretch = envelope(rec.data() + starts[k], std::min(end, rec.size()) - starts[k], rate);
        const std::vector<long> delays = stallDelays(shapes[k].loudness, stretch);
        const ListenPassage& p = passages[k];
        const double lead = leadMs(p);
        for (size_t w = 0; w < p.wordMs.size(); ++w) {
            // A word is heard with its first sound: the delay where that falls.
            const double next = w + 1 < p.wordMs.size() ? p.wordMs[w + 1] : p.wordMs[w];
            long frame = long(std::max(0.0, p.wordMs[w] - lead) / kFrameMs);
            while (double(frame) * kFrameMs + lead < next && size_t(frame) < shapes[k].loudness.size() &&
                   shapes[k].loudness[size_t(frame)] <= kSoundLevel)
                ++frame;
            const long delay = delays.empty() ? 0 : delays[size_t(std::clamp<long>(frame, 0, long(delays.size()) - 1))];
            h.wordMs.push_back(h.firstMs + p.wordMs[w] - lead + double(delay) * kFrameMs);
        }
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
    std::snprintf(line, sizeof line, "%3s %9s %9s %6s %5s %6s %6s %9s %9s %7s %5s  %s\n", "#", "cue", "first", "lag",
                  "lead", "device", "after", "last", "next", "spare", "match", "words");
    out += line;
    int count = 0;
    for (size_t k = 0; k < passages.size(); ++k) {
        const ListenPassage& p = passages[k];
        if (std::none_of(p.pcm.begin(), p.pcm.end(), loud)) continue;
        std::string words = p.words.size() > 40 ? p.words.substr(0, 37) + "..." : p.words;
        const HeardPassage& h = heard[k];
        double first = h.found ? h.firstMs : NAN, last = h.found ? h.lastMs : NAN;
        char match[16];
        std::snprintf(match, sizeof match, "%5.2f", h.match);
        std::snprintf(line, sizeof line, "%3d ", ++count);
        out += line + number(p.cueMs, 9) + " " + number(first, 9) + " " + number(first - p.cueMs, 6) + " " +
               number(leadMs(p), 5) + " " + number(p.deviceLagMs, 6) + " " +
               number(first - leadMs(p) - p.paceMs, 6) + " " + number(last, 9) + " " + number(p.nextCueMs, 9) + " " +
               number(p.nextCueMs - last, 7) + " " + match + "  " + words + "\n";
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
