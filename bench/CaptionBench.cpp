// What captions cost a frame: the show's own frame at 640x480 (black, the
// picture, and with captions the cue being heard), drawn without and with
// captions in turn, each timed in CPU time. The budget is 2 ms more per
// frame with a caption than without.
#include "app/PresentationApp.h"
#include "archive/Archive.h"
#include "show/Presentation.h"
#include "show/Speech.h"
#include "show/SpeechBackend.h"

#include <SDL/SDL.h>
#include <benchmark/benchmark.h>
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

const char* const kArchive = GLOWMOTH_BINARY_DIR "/bin/glowmoth.dat";
constexpr double kBudgetMs = 2.0;

double cpuMs() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return t.tv_sec * 1e3 + t.tv_nsec / 1e6;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::nth_element(v.begin(), v.begin() + long(v.size() / 2), v.end());
    return v[v.size() / 2];
}

// The show at 640x480 on SDL's dummy screen, from the real archive, with the
// real voice timing the narration on the presentation's clock.
class Show {
public:
    Show() {
        setenv("SDL_VIDEODRIVER", "dummy", 1);
        if (SDL_Init(SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) < 0) return;
        screen = SDL_SetVideoMode(640, 480, 32, SDL_HWSURFACE | SDL_DOUBLEBUF);
        archive.reset(openArchive(kArchive, 0));
        if (!screen || !archive) return;
        CaptureSpeechBackend::Options options;
        options.clock = [this] { return presentation ? presentation->getClock() : 0; };
        options.synchronous = true;
        options.keepAudio = false;
        options.cutAtStop = false;
        if (!startSpeechWith(std::make_unique<CaptureSpeechBackend>(options))) return;
        app.reset(new PresentationApp(archive.get()));
        if (!app->init()) return;
        presentation = dynamic_cast<Presentation*>(app->currentScene());
    }
    ~Show() {
        app.reset();
        stopSpeech();
        SDL_Quit();
    }

    bool ready() const { return presentation != nullptr; }

    // Plays the show up to the given time, step by step.
    void playTo(Uint32 ms) {
        KeyQueue keys;
        for (Uint32 t = presentation->getClock() + 50; t <= ms; t += 50) presentation->update(t, keys);
    }
    // Moves the clock without firing anything: for drawing another moment.
    void showMoment(Uint32 ms) {
        KeyQueue keys;
        presentation->update(ms, keys);
    }

    // One frame without and one with captions, in CPU ms.
    std::pair<double, double> framePair() {
        presentation->setCaptions(false);
        double t0 = cpuMs();
        presentation->draw(screen);
        double t1 = cpuMs();
        presentation->setCaptions(true);
        presentation->draw(screen);
        double t2 = cpuMs();
        return {t1 - t0, t2 - t1};
    }

    SDL_Surface* screen = nullptr;
    std::unique_ptr<Archive> archive;
    std::unique_ptr<PresentationApp> app;
    Presentation* presentation = nullptr;
};

// The first caption opens the font and makes its glyphs: a one-time cost.
double firstCaptionMs = 0;

Show* show() {
    static Show* theShow = [] {
        auto* s = new Show;
        if (!s->ready()) return s;
        s->playTo(50000);
        s->showMoment(45200);
        firstCaptionMs = s->framePair().second;
        return s;
    }();
    return theShow;
}

void report(benchmark::State& state, const std::vector<double>& plain, const std::vector<double>& captioned) {
    const double a = median(plain), b = median(captioned);
    state.counters["plain_ms"] = a;
    state.counters["captioned_ms"] = b;
    state.counters["extra_ms"] = b - a;
    state.counters["extra_vs_2ms_budget"] = (b - a) / kBudgetMs;
}

// Draws frames at the moments `next` gives, each without and with captions.
template <typename Next>
void measure(benchmark::State& state, Next next) {
    Show* s = show();
    if (!s->ready()) {
        state.SkipWithError("the show cannot start (build glowmoth.dat, install espeak-ng and DejaVu Sans)");
        return;
    }
    std::vector<double> plain, captioned;
    for (auto _ : state) {
        s->showMoment(next());
        auto pair = s->framePair();
        plain.push_back(pair.first);
        captioned.push_back(pair.second);
        state.SetIterationTime(pair.second / 1000.0);
    }
    report(state, plain, captioned);
}

// The same cue frame after frame, its highlighted word moving on: the
// usual frame while a passage is heard. From 45.2 s: two lines, "Tiny"
// spoken, then the words after it.
void BM_CaptionFrame_SameCue(benchmark::State& state) {
    Uint32 at = 45200;
    measure(state, [&at] { return at = at >= 47000 ? 45200 : at + 50; });
    state.counters["first_caption_ms"] = firstCaptionMs;
}

// A new cue every frame, its band remade each time: the worst case, which
// the show meets once per cue.
void BM_CaptionFrame_NewCue(benchmark::State& state) {
    bool other = false;
    measure(state, [&other] { return (other = !other) ? 48800u : 45200u; });
}

BENCHMARK(BM_CaptionFrame_SameCue)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);
BENCHMARK(BM_CaptionFrame_NewCue)->UseManualTime()->Unit(benchmark::kMicrosecond)->Iterations(2000);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
