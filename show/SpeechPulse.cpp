#include "show/SpeechPulse.h"

#include <pthread.h>
#include <pulse/pulseaudio.h>
#include <sched.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "show/SpeechTimeline.h"

namespace {

double monotonicMs() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) * 1000.0 + double(ts.tv_nsec) / 1e6;
}

// The thread wakes this often to keep the server's queue topped up, and at
// once when a passage's first samples are rendered.
constexpr double kTickMs = 10;
// Silence kept queued in the server beyond where it reads: the longest the
// thread may wake late without the server running dry. This machine's
// threads have been seen waking 90 ms late under load.
constexpr double kQueueMs = 500;
// Below this much queued the thread writes whatever it has, silence in a
// passage whose next samples are not rendered yet included, so that the
// server does not stall on it.
constexpr double kLowMs = 60;
// A passage is not written over samples the server may be about to read:
// what its sink can take in one go beyond its latency, and the time the
// server takes to act on a write.
constexpr double kGuardMs = 10;
// What the stream asks of the server. With PA_STREAM_ADJUST_LATENCY the
// server splits tlength between its sink and the stream's own buffer, less
// two minreq: (60 - 2 * 10) / 2 = 20 ms in the sink. The stream is written
// far past tlength (up to maxlength) on the thread's own schedule, so
// tlength only sets the sink's latency.
constexpr double kTargetMs = 60;
constexpr double kMinRequestMs = 10;
constexpr double kMaxLengthMs = 2000;
// How long a server gets to answer the connection and the stream.
constexpr double kConnectMs = 1000;

const char* stateName(pa_context_state_t state) {
    switch (state) {
    case PA_CONTEXT_FAILED: return "the connection failed";
    case PA_CONTEXT_TERMINATED: return "the connection was closed";
    default: return "the server did not answer in time";
    }
}

}  // namespace

struct PulseSpeechOutput::Impl {
    int rate = 0;
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;
    std::string description;

    SpeechTimeline* timeline = nullptr;
    Clock clock;
    std::thread thread;
    std::atomic<bool> quit{false};
    std::atomic<double> sinkMs{0};

    // The thread's own.
    std::vector<int16_t> piece;
    bool rewriting = false;        // the next write goes over the queue, where the server reads
    int64_t rewriteOffset = 0;     // bytes after the server's read position
    bool confirming = false;       // waiting to hear where the server put the last rewrite
    uint64_t confirmFrom = 0;      // that rewrite's position as counted
    double confirmSince = 0;
    uint64_t rewriteAhead = 0;     // how far the last rewrite reckoned the server reads ahead of the ear
    double aheadMs = NAN;          // how far the server's read position runs ahead of what is heard, as found
    bool lostReported = false;

    std::atomic<uint64_t> writes{0}, largestWrite{0}, rewrites{0}, moved{0}, underruns{0};
    std::atomic<double> largestMoveMs{0}, latestWakeMs{0};
    std::atomic<bool> lost{false};

    ~Impl() { close(); }

    uint32_t bytes(double ms) const { return uint32_t(std::lround(ms * rate / 1000.0)) * 2; }
    double msOf(double samples) const { return samples * 1000.0 / rate; }

    // Runs the loop until `done` or the deadline; false on the deadline.
    template <typename Done>
    bool iterateUntil(Done done, double deadline) {
        while (!done()) {
            double left = deadline - monotonicMs();
            if (left <= 0) return false;
            if (pa_mainloop_prepare(loop, int(left * 1000)) < 0 || pa_mainloop_poll(loop) < 0 ||
                pa_mainloop_dispatch(loop) < 0)
                return false;
        }
        return true;
    }

    bool open(int sampleRate, std::string& why);
    void close();
    void run();
    void service();
    bool write(size_t count, bool filling);
    static void confirmed(pa_stream* s, int success, void* self);
    static void underflow(pa_stream* s, void* self);
};

bool PulseSpeechOutput::Impl::open(int sampleRate, std::string& why) {
    rate = sampleRate;
    loop = pa_mainloop_new();
    if (!loop) {
        why = "libpulse has no main loop";
        return false;
    }
    pa_proplist* props = pa_proplist_new();
    pa_proplist_sets(props, PA_PROP_APPLICATION_NAME, "Glowmoth");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ID, "glowmoth");
    pa_proplist_sets(props, PA_PROP_APPLICATION_ICON_NAME, "glowmoth");
    context = pa_context_new_with_proplist(pa_mainloop_get_api(loop), "Glowmoth", props);
    pa_proplist_free(props);
    if (!context) {
        why = "libpulse cannot make a context";
        return false;
    }
    // Never a server of our own: when none runs, the voice uses SDL audio.
    if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        why = pa_strerror(pa_context_errno(context));
        return false;
    }
    const double deadline = monotonicMs() + kConnectMs;
    auto settled = [this] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context)) ||
                                   pa_context_get_state(context) == PA_CONTEXT_READY; };
    iterateUntil(settled, deadline);
    if (pa_context_get_state(context) != PA_CONTEXT_READY) {
        pa_context_state_t state = pa_context_get_state(context);
        why = state == PA_CONTEXT_FAILED ? pa_strerror(pa_context_errno(context)) : stateName(state);
        return false;
    }

    pa_sample_spec spec;
    spec.format = PA_SAMPLE_S16NE;
    spec.rate = uint32_t(rate);
    spec.channels = 1;
    stream = pa_stream_new(context, "Narration", &spec, nullptr);
    if (!stream) {
        why = pa_strerror(pa_context_errno(context));
        return false;
    }
    pa_buffer_attr attr;
    attr.maxlength = bytes(kMaxLengthMs);
    attr.tlength = bytes(kTargetMs);
    // The server waits for a single frame after running dry: whatever it
    // was given plays, and nothing is skipped while it waits.
    attr.prebuf = 2;
    attr.minreq = bytes(kMinRequestMs);
    attr.fragsize = uint32_t(-1);
    auto flags = pa_stream_flags_t(PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE |
                                   PA_STREAM_ADJUST_LATENCY);
    if (pa_stream_connect_playback(stream, nullptr, &attr, flags, nullptr, nullptr) < 0) {
        why = pa_strerror(pa_context_errno(context));
        return false;
    }
    auto ready = [this] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream)) ||
                                 pa_stream_get_state(stream) == PA_STREAM_READY; };
    iterateUntil(ready, deadline);
    if (pa_stream_get_state(stream) != PA_STREAM_READY) {
        why = pa_stream_get_state(stream) == PA_STREAM_FAILED ? pa_strerror(pa_context_errno(context))
                                                              : "the server did not open the stream in time";
        return false;
    }
    pa_stream_set_underflow_callback(stream, &Impl::underflow, this);

    char text[400];
    const char* device = pa_stream_get_device_name(stream);
    std::snprintf(text, sizeof text, "server %s (protocol %u), sink %s", pa_context_get_server(context),
                  pa_context_get_server_protocol_version(context), device ? device : "?");
    description = text;
    return true;
}

void PulseSpeechOutput::Impl::close() {
    if (stream) {
        pa_stream_set_underflow_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
    }
    if (context) {
        pa_context_disconnect(context);
        pa_context_unref(context);
        context = nullptr;
    }
    if (loop) {
        pa_mainloop_free(loop);
        loop = nullptr;
    }
}

void PulseSpeechOutput::Impl::run() {
    // The thread does little and never waits on anything but the server, so
    // it may run ahead of everything else: it asks for real-time scheduling,
    // as sound servers' clients usually do, and keeps what it is granted.
    sched_param param{};
    param.sched_priority = sched_get_priority_min(SCHED_RR);
    pthread_setschedparam(pthread_self(), SCHED_RR, &param);
    piece.resize(size_t(std::ceil(kQueueMs * rate / 1000.0)) + 64);
    while (!quit.load(std::memory_order_acquire)) {
        service();
        double asleep = monotonicMs();
        if (pa_mainloop_prepare(loop, int(kTickMs * 1000)) < 0 || pa_mainloop_poll(loop) < 0) break;
        double late = monotonicMs() - asleep - kTickMs;
        if (late > latestWakeMs.load(std::memory_order_relaxed)) latestWakeMs.store(late, std::memory_order_relaxed);
        if (pa_mainloop_dispatch(loop) < 0) break;
    }
}

// Hands the server up to `count` samples of the timeline, in one write.
bool PulseSpeechOutput::Impl::write(size_t count, bool filling) {
    count = std::min(count, piece.size());
    if (count == 0) return false;
    double now = clock();
    size_t got = timeline->play(piece.data(), count, now, filling);
    if (got == 0) return false;
    int64_t offset = 0;
    pa_seek_mode_t mode = PA_SEEK_RELATIVE;
    if (rewriting) {
        offset = rewriteOffset;
        mode = PA_SEEK_RELATIVE_ON_READ;
    }
    if (pa_stream_write(stream, piece.data(), got * 2, nullptr, offset, mode) < 0) return false;
    writes.fetch_add(1, std::memory_order_relaxed);
    if (got > largestWrite.load(std::memory_order_relaxed)) largestWrite.store(got, std::memory_order_relaxed);
    if (rewriting) {
        rewriting = false;
        // Where the server put it shows in the next report of its write
        // position: asked for now, before anything else is written.
        pa_operation* op = pa_stream_update_timing_info(stream, &Impl::confirmed, this);
        if (op) {
            pa_operation_unref(op);
            confirming = true;
            confirmSince = monotonicMs();
        }
    }
    return true;
}

void PulseSpeechOutput::Impl::service() {
    if (pa_context_get_state(context) != PA_CONTEXT_READY || pa_stream_get_state(stream) != PA_STREAM_READY) {
        lost.store(true, std::memory_order_relaxed);
        if (!lostReported) {
            lostReported = true;
            std::fprintf(stderr, "glowmoth: the sound server went away; the narration is silent from here\n");
            std::fflush(stderr);
        }
        return;
    }
    // Where the stream is heard now, as the server reports it: sample p is
    // heard at heard + p / rate, and the sink takes it its latency before.
    pa_usec_t usec = 0;
    const pa_timing_info* info = pa_stream_get_timing_info(stream);
    double now = clock();
    if (!info || pa_stream_get_time(stream, &usec) < 0) return;
    double sink = double(info->configured_sink_usec) / 1000.0;
    sinkMs.store(sink, std::memory_order_relaxed);
    timeline->setPace(now - double(usec) / 1000.0 - sink, now);
    if (std::isnan(aheadMs)) aheadMs = sink / 2;

    // A rewrite whose place the server has not confirmed is given a while;
    // a second one before it would leave the first unknown.
    if (confirming && monotonicMs() - confirmSince > 500) confirming = false;

    const DevicePace& pace = timeline->pace();
    uint64_t written = timeline->position();
    // The sink has taken at most what its latency covers beyond what is
    // heard: everything up to `reading` may be gone from the stream.
    uint64_t reading = pace.positionAt(now);
    uint64_t heard = pace.positionAt(now - sink);

    double dueMs;
    uint64_t ready;
    bool whole;
    if (timeline->pending(dueMs, ready, whole)) {
        uint64_t after = timeline->rewritableFrom();
        uint64_t at = std::max({pace.positionAt(dueMs), pace.positionAt(now + kGuardMs), after});
        // A passage whose first rendered piece would not reach past the
        // low mark waits for more while it is not yet due: written now, the
        // queue behind it would run low and take a gap inside it. Nothing is
        // written meanwhile, or the passage would start where the queue ends.
        uint64_t enough = uint64_t((kLowMs + kTickMs) * rate / 1000.0);
        bool early = !whole && at + ready < reading + enough && pace.positionAt(dueMs) > pace.positionAt(now + kGuardMs);
        if (early && at < written && written >= reading + enough) return;
        if (at < written) {
            if (confirming) {
                // Writing on would start the passage where the queue ends;
                // it waits for the server's answer unless the queue is low.
                if (written > reading + uint64_t(kLowMs * rate / 1000.0)) return;
            } else {
                timeline->rewind(at);
                at = timeline->position();
                // Placed relative to where the server reads when the write
                // arrives: that is no earlier than what is heard now, and
                // about `ahead` later. The passage lands about where it is
                // due, never on what has played, and never on the end of
                // the passage before.
                uint64_t ahead = uint64_t(std::max(0.0, aheadMs) * rate / 1000.0);
                rewriteAhead = std::min(ahead, at - std::min(at, after));
                rewriteOffset = int64_t(at - std::min(at, heard + rewriteAhead)) * 2;
                rewriting = true;
                confirmFrom = at;
                rewrites.fetch_add(1, std::memory_order_relaxed);
                written = at;
            }
        }
    }
    // Top the queue up, a tick's worth at least (the loop also wakes for the
    // server's messages); inside a passage only as far as it is rendered.
    uint64_t target = reading + uint64_t(kQueueMs * rate / 1000.0);
    uint64_t tick = uint64_t(kTickMs * rate / 1000.0);
    if (rewriting || written + tick <= target)
        while (written < target && write(size_t(target - written), false)) written = timeline->position();
    uint64_t low = reading + uint64_t(kLowMs * rate / 1000.0);
    if (written < low) {
        if (write(size_t(low - written), true)) written = timeline->position();
    }
}

void PulseSpeechOutput::Impl::confirmed(pa_stream* s, int success, void* self) {
    auto* impl = static_cast<Impl*>(self);
    if (!impl->confirming) return;
    impl->confirming = false;
    const pa_timing_info* info = success ? pa_stream_get_timing_info(s) : nullptr;
    if (!info || info->write_index_corrupt || info->write_index < 0) return;
    int64_t delta = info->write_index / 2 - int64_t(impl->timeline->position());
    if (delta != 0) {
        impl->timeline->moveStream(impl->confirmFrom, delta);
        impl->moved.fetch_add(1, std::memory_order_relaxed);
        double ms = std::fabs(impl->msOf(double(delta)));
        if (ms > impl->largestMoveMs.load(std::memory_order_relaxed))
            impl->largestMoveMs.store(ms, std::memory_order_relaxed);
    }
    // How far ahead of the ear the server was reading, as this rewrite
    // found: the next is placed by it.
    double found = impl->msOf(double(delta) + double(impl->rewriteAhead));
    impl->aheadMs += 0.25 * (found - impl->aheadMs);
}

void PulseSpeechOutput::Impl::underflow(pa_stream*, void* self) {
    static_cast<Impl*>(self)->underruns.fetch_add(1, std::memory_order_relaxed);
}

PulseSpeechOutput::PulseSpeechOutput(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

PulseSpeechOutput::~PulseSpeechOutput() { stop(); }

std::unique_ptr<PulseSpeechOutput> PulseSpeechOutput::connect(int sampleRate, std::string& why) {
    auto impl = std::make_unique<Impl>();
    if (!impl->open(sampleRate, why)) return nullptr;
    return std::unique_ptr<PulseSpeechOutput>(new PulseSpeechOutput(std::move(impl)));
}

void PulseSpeechOutput::start(SpeechTimeline& timeline, Clock clock) {
    Impl& d = *impl_;
    d.timeline = &timeline;
    d.clock = std::move(clock);
    pa_mainloop* loop = d.loop;
    timeline.onFirstSamples([loop] { pa_mainloop_wakeup(loop); });
    d.thread = std::thread([&d] { d.run(); });
}

void PulseSpeechOutput::stop() {
    Impl& d = *impl_;
    d.quit.store(true, std::memory_order_release);
    if (d.thread.joinable()) {
        pa_mainloop_wakeup(d.loop);
        d.thread.join();
    }
    d.close();
}

std::string PulseSpeechOutput::describe() const { return impl_->description; }

double PulseSpeechOutput::sinkLatencyMs() const { return impl_->sinkMs.load(std::memory_order_relaxed); }

PulseSpeechOutput::Stats PulseSpeechOutput::stats() const {
    const Impl& d = *impl_;
    Stats s;
    s.writes = d.writes.load(std::memory_order_relaxed);
    s.largestWrite = d.largestWrite.load(std::memory_order_relaxed);
    s.rewrites = d.rewrites.load(std::memory_order_relaxed);
    s.moved = d.moved.load(std::memory_order_relaxed);
    s.largestMoveMs = d.largestMoveMs.load(std::memory_order_relaxed);
    s.underruns = d.underruns.load(std::memory_order_relaxed);
    s.latestWakeMs = d.latestWakeMs.load(std::memory_order_relaxed);
    s.lost = d.lost.load(std::memory_order_relaxed);
    return s;
}
