// The speech layer's promises to the main loop, measured on the live backend
// playing at real-time pace on SDL's dummy sound driver (no sound device is
// needed, and nothing is heard):
//   - speak returns in well under a millisecond while passages wait;
//   - stopSpeech returns within 200 ms while speech plays, and also while a
//     long, hostile passage is being read with thousands queued behind it.
// Each is set against a reference from the same run: speak on the silent
// backend (the layer's own cost), and the 200 ms budget for stopSpeech.
// Reading the markup is linear: the CPU time per character of a large
// passage is set against that of a small one of the same kind.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "show/Speech.h"
#include "show/SpeechBackend.h"
#include "show/SpeechMarkup.h"

namespace {

using Clock = std::chrono::steady_clock;

const char16_t* const kPassages[12] = {
    u"<rate absspeed=\"-3\"/><pitch absmiddle=\"-8\"/>",
    u"A complaint <silence msec=\"50\" />about how demos treat people.",
    u"Closed to those <silence msec=\"10\" />who cannot see or hear.",
    u"<rate absspeed=\"-8\"/><pitch absmiddle=\"-18\"/>Glow<silence msec=\"50\" />moth<rate absspeed=\"-3\"/>",
    u"<rate absspeed=\"-4\"/><pitch absmiddle=\"-10\"/>Lean towards the monitor.",
    u"And nearer still. <rate absspeed=\"-3\"/><pitch absmiddle=\"-8\"/>",
    u"Feel what the screen gives off <silence msec=\"50\" />on your face.",
    u"Lick the glass. <silence msec=\"10\" />Taste the static.",
    u"The flavour <rate absspeed=\"-4\"/>of old dust.<rate absspeed=\"-3\"/>",
    u"Rest your cheek on the screen <silence msec=\"30\" />and move your head up.",
    u"The casing beyond the edge, <silence msec=\"20\" />warm near the vents.",
    u"<pitch absmiddle=\"+15\"/>Credits.",
};

constexpr size_t kSmallMarkup = 64 * 1024;        // characters
constexpr size_t kLargeMarkup = 4 * 1024 * 1024;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Mean time of one speak on the silent backend, the reference for the others.
double silentSpeakUs = 0;

// Each iteration hands a dozen passages to a fresh voice and times the calls.
void speakDozen(benchmark::State& state, std::unique_ptr<SpeechBackend> (*make)()) {
    double worst = 0, totalMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        startSpeechWith(make());
        state.ResumeTiming();
        auto begin = Clock::now();
        for (const char16_t* p : kPassages) {
            auto t = Clock::now();
            speak(p);
            worst = std::max(worst, ms(Clock::now() - t));
        }
        double took = ms(Clock::now() - begin);
        totalMs += took;
        state.SetIterationTime(took / 1000.0);
        state.PauseTiming();
        stopSpeech();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * 12);
    double meanUs = state.iterations() ? totalMs * 1000.0 / double(state.iterations() * 12) : 0;
    state.counters["mean_speak_us"] = meanUs;
    state.counters["worst_speak_ms"] = worst;
    if (make == makeSilentSpeechBackend) silentSpeakUs = meanUs;
    else if (silentSpeakUs > 0) state.counters["mean_vs_silent"] = meanUs / silentSpeakUs;
}

void BM_SpeakDozen_Silent(benchmark::State& state) { speakDozen(state, makeSilentSpeechBackend); }
void BM_SpeakDozen_Live(benchmark::State& state) { speakDozen(state, makeLiveSpeechBackend); }

// stopSpeech on the live voice, once queue has handed it its passages and
// the delay has passed.
void timeStops(benchmark::State& state, void (*queue)(), int delayMs) {
    double worst = 0;
    for (auto _ : state) {
        startSpeechWith(makeLiveSpeechBackend());
        queue();
        std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
        auto begin = Clock::now();
        stopSpeech();
        double took = ms(Clock::now() - begin);
        worst = std::max(worst, took);
        state.SetIterationTime(took / 1000.0);
    }
    state.counters["worst_stop_ms"] = worst;
    state.counters["worst_vs_200ms_budget"] = worst / 200.0;
}

void queueDozen() {
    for (const char16_t* p : kPassages) speak(p);
}

// While the voice is half way through a long queue.
void BM_StopWhileSpeaking_Live(benchmark::State& state) { timeStops(state, queueDozen, 400); }

// The kinds of passage the markup reader is timed on: the script's own
// narration repeated, and containers opened and then closed under names that
// match none of them (once quadratic: every closing tag searched them all).
enum MarkupKind { Narration, MismatchedClosings };

std::u16string markupOf(MarkupKind kind, size_t chars) {
    std::u16string text;
    if (kind == Narration) {
        while (text.size() < chars)
            for (const char16_t* p : kPassages) text += p, text += u' ';
    } else {
        const std::u16string open = u"<pitch middle=\"+1\">word ", close = u"</rate>";
        while (text.size() < chars / 2) text += open;
        while (text.size() < chars) text += close;
    }
    text.resize(chars);
    return text;
}

std::map<MarkupKind, double> smallNsPerChar;

void BM_ReadMarkup(benchmark::State& state) {
    const MarkupKind kind = MarkupKind(state.range(0));
    const size_t chars = size_t(state.range(1));
    const std::u16string text = markupOf(kind, chars);
    // The thread's own CPU time: on a shared machine the wall clock also
    // counts the other programs' turns.
    auto cpuNs = [] {
        timespec t{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
        return double(t.tv_sec) * 1e9 + double(t.tv_nsec);
    };
    double totalNs = 0;
    for (auto _ : state) {
        const double begin = cpuNs();
        VoiceSettings voice;
        SpeechPassage passage = readSpeechMarkup(text.c_str(), voice);
        benchmark::DoNotOptimize(passage);
        totalNs += cpuNs() - begin;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chars) * 2);
    double nsPerChar = totalNs / double(state.iterations()) / double(chars);
    state.counters["ns_per_char"] = nsPerChar;
    if (chars == kSmallMarkup) smallNsPerChar[kind] = nsPerChar;
    else if (smallNsPerChar.count(kind)) state.counters["per_char_vs_64KiB"] = nsPerChar / smallNsPerChar[kind];
}

// stopSpeech while a 1.5 MB hostile passage is being read (or, after the
// delay, spoken) with ten thousand short passages queued behind it.
const std::u16string& longPassage() {
    static const std::u16string text = markupOf(MismatchedClosings, 1536 * 1024 / 2);
    return text;
}

void queueLongAndTenThousand() {
    speak(longPassage().c_str());
    for (int i = 0; i < 10000; ++i) speak(kPassages[i % 12]);
}

void BM_StopWhileReadingLong_Live(benchmark::State& state) {
    timeStops(state, queueLongAndTenThousand, int(state.range(0)));
}

// Rendering speed of the capture backend: seconds of speech per second of
// work, what an offline render of the narration can count on.
void BM_CaptureRender(benchmark::State& state) {
    double audioMs = 0, wallMs = 0;
    for (auto _ : state) {
        CaptureSpeechBackend::Options options;
        uint32_t now = 0;
        options.clock = [&now] { return now; };
        options.synchronous = true;
        options.cutAtStop = false;
        CaptureSpeechBackend capture(options);
        capture.open();
        auto begin = Clock::now();
        for (const char16_t* p : kPassages) capture.speak(p);
        double took = ms(Clock::now() - begin);
        capture.stop();
        audioMs += capture.capture()->lengthMs();
        wallMs += took;
        state.SetIterationTime(took / 1000.0);
    }
    state.counters["speech_s_per_work_s"] = wallMs > 0 ? audioMs / wallMs : 0;
}

BENCHMARK(BM_SpeakDozen_Silent)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(200);
BENCHMARK(BM_SpeakDozen_Live)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(30);
BENCHMARK(BM_StopWhileSpeaking_Live)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_StopWhileReadingLong_Live)->Arg(0)->Arg(400)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ReadMarkup)
    ->Args({Narration, kSmallMarkup})
    ->Args({Narration, kLargeMarkup})
    ->Args({MismatchedClosings, kSmallMarkup})
    ->Args({MismatchedClosings, kLargeMarkup})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CaptureRender)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
    // Real-time pace without a sound device, and nothing audible.
    setenv("SDL_AUDIODRIVER", "dummy", 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
