// The live backend: a worker renders passages in queue order into the
// timeline, and a PulseAudio stream's thread (show/SpeechPulse.h) or SDL's
// audio thread plays the timeline on the device.
#include "show/SpeechLive.h"

#include <SDL.h>
#include <fcntl.h>
#include <pthread.h>
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "show/SpeechEngine.h"
#include "show/SpeechPulse.h"
#include "show/SpeechWorker.h"

namespace {

// Sound libraries print their complaints about a missing device straight to
// stderr, several lines per driver tried. Opening the device happens with
// stderr pointed at /dev/null; the outcome is reported in one line instead.
class QuietStderr {
public:
    QuietStderr() {
        std::fflush(stderr);
        saved_ = dup(2);
        int null = ::open("/dev/null", O_WRONLY);
        if (null >= 0) {
            dup2(null, 2);
            close(null);
        }
    }
    ~QuietStderr() {
        std::fflush(stderr);
        if (saved_ >= 0) {
            dup2(saved_, 2);
            close(saved_);
        }
    }

private:
    int saved_;
};

double monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

}  // namespace

// The device callback is asked for this much at a time. Each passage is
// placed one callback's length (and a little) after speak, and the device
// buffers about two callbacks more, so the voice lags its cue by about four
// callbacks: 23 ms each keeps that under 100 ms, and keeps two of them, 46 ms,
// between a late callback and a device running dry.
constexpr double kCallbackMs = 23.2;

struct LiveSpeechBackend::Impl {
    Options options;
    bool defaultClock = false;
    SpeechEngine* engine = nullptr;
    VoiceSettings voice;  // read only by the worker
    std::unique_ptr<SpeechTimeline> timeline;
    SpokenWords words;  // numbered as the timeline numbers its passages
    std::unique_ptr<PulseSpeechOutput> pulse;  // else SDL audio plays it
    SpeechWorker worker;
    bool started = false;                // the worker runs: main thread only
    std::atomic<bool> deviceOpen{false};  // cleared by the worker when a reopening fails
    bool ownsAudio = false;
    bool sized = false;   // the worker has checked the device's callback length
    int requested = 0;    // samples per callback asked of SDL
    bool trace = false;
    size_t reported = 0;  // passages traced so far: by the worker, then by stop

    bool wantsPulse() const;
    bool openAudio();
    bool openDevice(int samples);
    void closeDevice();
    void sizeDevice();
    void say(const char16_t* text, uint32_t handedMs);
    void report(bool all);
    static void fill(void* self, Uint8* stream, int length);
};

// Setting SDL_AUDIODRIVER asks for one of SDL's drivers by name.
bool LiveSpeechBackend::Impl::wantsPulse() const {
    if (options.output != Output::Automatic) return options.output == Output::PulseAudio;
    const char* driver = std::getenv("SDL_AUDIODRIVER");
    return !driver || !*driver;
}

bool LiveSpeechBackend::Impl::openAudio() {
    QuietStderr quiet;
    ownsAudio = !SDL_WasInit(SDL_INIT_AUDIO);
    if (ownsAudio && SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
        ownsAudio = false;
        return false;
    }
    int samples = options.bufferSamples;
    if (samples <= 0) {
        // SDL 1.2's PulseAudio driver hands the callback half of what is
        // asked; the others all of it. Twice the aim is asked first, and
        // sizeDevice halves it where the driver does not.
        samples = 2 * int(std::lround(kCallbackMs * engine->sampleRate() / 1000.0));
    }
    if (!openDevice(samples)) {
        if (ownsAudio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        ownsAudio = false;
        return false;
    }
    sized = options.bufferSamples > 0;
    return true;
}

bool LiveSpeechBackend::Impl::openDevice(int samples) {
    SDL_AudioSpec wanted;
    SDL_memset(&wanted, 0, sizeof wanted);
    wanted.freq = engine->sampleRate();
    wanted.format = AUDIO_S16SYS;
    wanted.channels = 1;
    wanted.samples = Uint16(std::clamp(samples, 64, 32768));
    wanted.callback = &Impl::fill;
    wanted.userdata = this;
    requested = wanted.samples;
    // No "obtained" spec: SDL converts to whatever the device takes.
    return SDL_OpenAudio(&wanted, nullptr) == 0;
}

void LiveSpeechBackend::Impl::closeDevice() {
    SDL_CloseAudio();
}

// The callback's length is known once the device has asked: where it is well
// over the aim, the device is opened again asking for less. This runs on the
// worker before its first passage, in the silence at the start.
void LiveSpeechBackend::Impl::sizeDevice() {
    sized = true;
    double until = monotonicMs() + 500;
    while (timeline->stats().largestCallback == 0 && monotonicMs() < until && !worker.cancelled()) SDL_Delay(2);
    uint32_t got = timeline->stats().largestCallback;
    int aim = int(std::lround(kCallbackMs * engine->sampleRate() / 1000.0));
    if (got == 0 || got <= uint32_t(aim) * 3 / 2 || worker.cancelled()) return;
    int asked = requested, smaller = std::max(64, int(int64_t(requested) * aim / got));
    closeDevice();
    timeline->deviceChanged();
    bool opened;
    {
        QuietStderr quiet;
        opened = openDevice(smaller) || openDevice(asked);
    }
    if (!opened) {
        deviceOpen = false;  // the voice goes on without a device: nothing is played
        return;
    }
    if (trace) {
        std::fprintf(stderr,
                     "glowmoth: speech device called back for %" PRIu32 " samples at a time; opened again asking "
                     "for %d\n",
                     got, requested);
        std::fflush(stderr);
    }
    SDL_PauseAudio(0);
}

void LiveSpeechBackend::Impl::fill(void* self, Uint8* stream, int length) {
    auto* impl = static_cast<Impl*>(self);
    // The callback never blocks and does little, so it may run ahead of
    // everything else: it asks for real-time scheduling, as SDL 2 does for
    // its own audio threads, and keeps whatever the system grants.
    static thread_local bool raised = false;
    if (!raised) {
        raised = true;
        sched_param param{};
        param.sched_priority = sched_get_priority_min(SCHED_RR);
        pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    }
    impl->timeline->fill(reinterpret_cast<int16_t*>(stream), size_t(length) / 2, impl->options.clock());
}

void LiveSpeechBackend::Impl::say(const char16_t* text, uint32_t handedMs) {
    if (!sized) sizeDevice();
    if (!deviceOpen) return;
    // A voice being silenced does not first read to the end of a long text.
    SpeechPassage passage = readSpeechMarkup(text, voice, [this] { return worker.cancelled(); });
    if (worker.cancelled()) return;
    const uint32_t number = timeline->beginPassage(handedMs);
    words.begin(number, passage.words);
    if (trace) report(false);
    uint64_t made = 0;
    bool complete = engine->render(
        passage,
        [&](const int16_t* samples, size_t count) {
            made += count;
            return timeline->write(samples, count);
        },
        [&](size_t, size_t sample) { words.word(number, sample); });
    timeline->endPassage();
    words.end(number, made, complete);
}

// One line per passage that has reached the device, in order, each once.
void LiveSpeechBackend::Impl::report(bool all) {
    std::vector<LivePassage> passages = timeline->passages();
    for (; reported < passages.size(); ++reported) {
        const LivePassage& p = passages[reported];
        if (std::isnan(p.deviceMs)) {
            if (!all && !(p.rendered && p.samples == 0)) break;
            std::fprintf(stderr, "glowmoth: passage %" PRIu32 " handed to speak at %.0f ms, %s\n", p.number,
                         p.handedMs, p.samples == 0 && p.rendered ? "nothing to play" : "never reached the device");
            continue;
        }
        std::fprintf(stderr,
                     "glowmoth: passage %" PRIu32 " handed to speak at %.0f ms, first sample to the device at %.0f ms "
                     "(+%.0f ms, planned +%.0f ms)\n",
                     p.number, p.handedMs, p.deviceMs, p.deviceMs - p.handedMs, p.plannedMs - p.handedMs);
    }
    std::fflush(stderr);
}

LiveSpeechBackend::LiveSpeechBackend() : LiveSpeechBackend(Options()) {}

LiveSpeechBackend::LiveSpeechBackend(Options options) : impl_(new Impl) {
    impl_->defaultClock = !options.clock;
    if (!options.clock) options.clock = [] { return double(SDL_GetTicks()); };
    impl_->options = std::move(options);
}

LiveSpeechBackend::~LiveSpeechBackend() { stop(); }

bool LiveSpeechBackend::open() {
    Impl& d = *impl_;
    d.engine = SpeechEngine::get();
    if (!d.engine) return false;
    d.trace = std::getenv("GLOWMOTH_TRACE") != nullptr;
    SpeechTimeline::Options timing;
    timing.sampleRate = d.engine->sampleRate();
    std::string why;
    if (d.wantsPulse()) d.pulse = PulseSpeechOutput::connect(d.engine->sampleRate(), why);
    if (d.pulse) timing.slackMs = PulseSpeechOutput::kPlaceMs;
    d.timeline = std::make_unique<SpeechTimeline>(timing);
    d.words.setSampleRate(timing.sampleRate);
    if (d.trace && !d.pulse && d.wantsPulse()) {
        std::fprintf(stderr, "glowmoth: no PulseAudio server (%s); speech through SDL audio\n", why.c_str());
        std::fflush(stderr);
    }
    if (!d.pulse && (d.options.output == Output::PulseAudio || !d.openAudio())) {
        std::fprintf(stderr, "glowmoth: no usable sound device, the narration is silent\n");
        return true;
    }
    d.deviceOpen = true;
    d.started = true;
    if (d.pulse) d.sized = true;
    d.worker.start([&d](const char16_t* text, uint32_t handedMs) { d.say(text, handedMs); });
    if (d.trace) {
        if (d.pulse) {
            std::fprintf(stderr, "glowmoth: speech on PulseAudio, %s, %d Hz\n", d.pulse->describe().c_str(),
                         d.engine->sampleRate());
        } else {
            char name[64] = "?";
            SDL_AudioDriverName(name, sizeof name);
            std::fprintf(stderr, "glowmoth: speech on SDL audio driver %s, %d Hz\n", name, d.engine->sampleRate());
        }
        if (d.defaultClock) {
            // The tick clock counts whole ms: the moment it turns over is
            // placed on the monotonic clock, so other programs can line the
            // times below up with their own.
            Uint32 tick = SDL_GetTicks();
            double until = monotonicMs() + 3;
            while (SDL_GetTicks() == tick && monotonicMs() < until) {
            }
            double at = monotonicMs();
            std::fprintf(stderr, "glowmoth: speech clock: tick %" PRIu32 " began at monotonic %.3f ms\n",
                         SDL_GetTicks(), at);
        }
        std::fflush(stderr);
    }
    if (d.pulse) d.pulse->start(*d.timeline, d.options.clock);
    else SDL_PauseAudio(0);
    return true;
}

void LiveSpeechBackend::speak(const char16_t* text) {
    if (text && impl_->started) impl_->worker.push(text, uint32_t(std::lround(impl_->options.clock())));
}

void LiveSpeechBackend::stop() {
    Impl& d = *impl_;
    if (!d.started) return;
    d.started = false;
    d.timeline->stop();
    d.worker.cancel();
    if (d.pulse) d.pulse->stop();
    else if (d.deviceOpen) d.closeDevice();
    d.deviceOpen = false;
    if (d.ownsAudio) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    d.ownsAudio = false;
    if (d.trace) {
        d.report(true);
        std::fprintf(stderr, "glowmoth: speech device: %s\n", deviceReport().c_str());
        std::fflush(stderr);
    }
}

std::string LiveSpeechBackend::deviceReport() const {
    const Impl& d = *impl_;
    if (!d.timeline) return "none";
    SpeechTimeline::Stats s = d.timeline->stats();
    char text[600];
    if (d.pulse) {
        PulseSpeechOutput::Stats p = d.pulse->stats();
        std::snprintf(text, sizeof text,
                      "PulseAudio stream, %" PRIu64 " writes of up to %" PRIu64
                      " samples, passages placed %.0f ms after speak and heard %.0f ms after that; %" PRIu64
                      " written over the silence queued, %" PRIu64
                      " of them put up to %.0f ms away by the server; the thread woke up to %.0f ms late; %" PRIu64
                      " underruns, %" PRIu64 " gaps in a passage not yet rendered; stalls moved the pace %+.0f ms%s",
                      p.writes, p.largestWrite, d.timeline->marginMs(), d.pulse->sinkLatencyMs(), p.rewrites, p.moved,
                      p.largestMoveMs, p.latestWakeMs, p.underruns, s.starved, s.paceRiseMs,
                      p.lost ? "; the server went away" : "");
    } else {
        std::snprintf(text, sizeof text,
                      "%" PRIu64 " callbacks of up to %" PRIu32
                      " samples, passages placed %.0f ms after speak; the latest callback ran %.0f ms behind the "
                      "device's pace, %" PRIu64 " ran more than a callback late, %" PRIu64
                      " found a passage not yet rendered; stalls moved the pace %+.0f ms",
                      s.callbacks, s.largestCallback, d.timeline->marginMs(), s.latestMs, s.lateCallbacks, s.starved,
                      s.paceRiseMs);
    }
    return text;
}

bool LiveSpeechBackend::playing() const { return impl_->started && impl_->deviceOpen; }

const SpokenWords* LiveSpeechBackend::spokenWords() { return impl_->timeline ? &impl_->words : nullptr; }

const char* LiveSpeechBackend::output() const {
    if (!impl_->deviceOpen) return "";
    return impl_->pulse ? "PulseAudio" : "SDL";
}

int LiveSpeechBackend::sampleRate() const { return impl_->timeline ? impl_->timeline->sampleRate() : 0; }

std::vector<LivePassage> LiveSpeechBackend::passages() const {
    return impl_->timeline ? impl_->timeline->passages() : std::vector<LivePassage>();
}

double LiveSpeechBackend::deviceTimeOfSample(uint64_t position) const {
    return impl_->timeline ? impl_->timeline->pace().timeOf(position) : NAN;
}

double LiveSpeechBackend::heardTimeOfSample(uint64_t position) const {
    if (!impl_->timeline) return NAN;
    if (impl_->pulse) return deviceTimeOfSample(position) + impl_->pulse->sinkLatencyMs();
    double callbackMs = double(impl_->timeline->stats().largestCallback) * 1000.0 / impl_->timeline->sampleRate();
    return deviceTimeOfSample(position) + 2 * callbackMs;
}

SpeechTimeline::Stats LiveSpeechBackend::deviceStats() const {
    return impl_->timeline ? impl_->timeline->stats() : SpeechTimeline::Stats();
}

double LiveSpeechBackend::marginMs() const { return impl_->timeline ? impl_->timeline->marginMs() : 0; }

std::unique_ptr<SpeechBackend> makeLiveSpeechBackend() { return std::make_unique<LiveSpeechBackend>(); }
