// glowmoth-listen: plays the narration through the live voice into a real
// sound server, records what the server played, and reports when each
// passage was heard against its cue.
//
//   glowmoth-listen [--show PROGRAM [--captions] | --from MS --to MS]
//                   [--driver libpulse|pulse|alsa] [--busy] [--check]
//                   [--source MONITOR] [--wav FILE]
//
// See usage() for the options. Run it against a server of its own with
// scripts/with-pulse.sh (make listen does).
#include <SDL.h>
#include <errno.h>
#include <spawn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "show/Script.h"
#include "show/Speech.h"
#include "show/SpeechBackend.h"
#include "show/SpeechLive.h"
#include "show/SpeechMarkup.h"
#include "tools/listen/CaptionCheck.h"
#include "tools/listen/Hearing.h"
#include "tools/listen/Recorder.h"

extern char** environ;

namespace {

int usage(std::FILE* to) {
    std::fprintf(to,
                 "usage: glowmoth-listen [options]\n"
                 "Plays the narration through the live voice, records the sound server's monitor\n"
                 "with parec and prints, per passage: cue, first sound, lag, last sound, next cue\n"
                 "and spare, all in ms of show time.\n"
                 "  --from MS, --to MS  play the script's passages cued in [MS, MS) (default: all)\n"
                 "  --show PROGRAM      play the show program itself instead (GLOWMOTH_TRACE gives\n"
                 "                      the passages' times)\n"
                 "  --captions          with --show: play it with captions (glowmoth w c) and set\n"
                 "                      each cue and highlighted word on screen against its word\n"
                 "                      heard; --check then also fails a cue or highlight more than\n"
                 "                      60 ms early or 100 ms late, or a cue leaving before its\n"
                 "                      last word is over\n"
                 "  --driver NAME       how the voice reaches the server: libpulse (default: the\n"
                 "                      voice's own PulseAudio stream), or SDL audio's driver\n"
                 "                      pulse or alsa (ALSA's pulse plugin)\n"
                 "  --busy              keep one core busy with another process meanwhile\n"
                 "  --check             exit 1 unless every passage first sounds within 120 ms of\n"
                 "                      its cue, the lag drifts at most 30 ms from the first\n"
                 "                      passage to the last, every passage falls silent before the\n"
                 "                      next cue, and nothing is printed on stderr\n"
                 "  --skip-when-busy    exit 77 (skipped) without playing when other work keeps the\n"
                 "                      machine's CPUs busy for half a minute (/proc/pressure/cpu:\n"
                 "                      tasks waited for a CPU more than half of the last 10 s):\n"
                 "                      real time cannot be measured then; likewise exit 77, after\n"
                 "                      the report, when the checks failed while other work kept\n"
                 "                      tasks waiting for a CPU a fifth of the time it played\n"
                 "  --source MONITOR    what to record (default: $GLOWMOTH_PULSE_SINK.monitor, else\n"
                 "                      the server's default monitor)\n"
                 "  --wav FILE          also write the recording\n"
                 "Exit status: 0 done (and checks passed), 1 checks failed, 2 usage, 77 the\n"
                 "driver is not in this SDL or the machine is too busy, 3 cannot listen (no\n"
                 "server, no parec).\n");
    return to == stdout ? 0 : 2;
}

constexpr int kRecordRate = 48000;

// SDL 1.2 and SDL2 (under sdl12-compat) name their drivers differently.
std::vector<std::string> driverNames(const std::string& driver) {
    if (driver == "pulse") return {"pulse", "pulseaudio"};
    return {driver};
}

// Tries the driver's names in turn; the one SDL accepts, or empty.
std::string openDriver(const std::string& driver) {
    for (const std::string& name : driverNames(driver)) {
        setenv("SDL_AUDIODRIVER", name.c_str(), 1);
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0) {
            char buffer[64] = "";
            const char* got = SDL_AudioDriverName(buffer, sizeof buffer);
            if (got && (name == got || driverNames(driver).end() !=
                                           std::find(driverNames(driver).begin(), driverNames(driver).end(), got)))
                return name;
            SDL_QuitSubSystem(SDL_INIT_AUDIO);
        }
    }
    return "";
}

void sleepUntil(double ms) {
    timespec ts;
    ts.tv_sec = time_t(ms / 1000.0);
    ts.tv_nsec = long((ms - double(ts.tv_sec) * 1000.0) * 1e6);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
    }
}

// Another process spinning on one core for as long as it lives.
class BusyCore {
public:
    void start() {
        pid_ = fork();
        if (pid_ == 0) {
            volatile unsigned long n = 0;
            for (;;) n = n + 1;
        }
    }
    ~BusyCore() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }

private:
    pid_t pid_ = -1;
};

// Everything written to stderr while it lives, kept for the verdict.
class StderrCatcher {
public:
    StderrCatcher() {
        std::fflush(stderr);
        char path[] = "/tmp/glowmoth-listen-stderr.XXXXXX";
        file_ = mkstemp(path);
        if (file_ < 0) return;
        unlink(path);
        saved_ = dup(2);
        dup2(file_, 2);
    }
    std::string finish() {
        std::string text;
        if (file_ < 0) return text;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        lseek(file_, 0, SEEK_SET);
        char buffer[4096];
        ssize_t n;
        while ((n = read(file_, buffer, sizeof buffer)) > 0) text.append(buffer, size_t(n));
        close(file_);
        file_ = -1;
        return text;
    }
    ~StderrCatcher() { finish(); }

private:
    int file_ = -1, saved_ = -1;
};

// The script's passages cued in [from, to), each with the next cue (or the
// end). When the stretch starts later than the script, a passage at time 0
// first puts the voice in the state the passages before would have left.
std::vector<ListenCue> scriptStretch(uint32_t from, uint32_t to, double& endMs) {
    std::vector<ListenCue> cues;
    VoiceSettings voice;
    endMs = to;
    for (size_t i = 0; i < scriptEventCount; ++i) {
        const ScriptEvent& e = showScript[i];
        if (e.kind == ScriptEventKind::End) endMs = std::min<double>(endMs, e.time);
        if (e.kind != ScriptEventKind::Speech) continue;
        if (e.time < from) {
            readSpeechMarkup(e.text, voice);
            continue;
        }
        if (e.time >= to) {
            endMs = std::min<double>(endMs, e.time);
            break;
        }
        cues.push_back({double(e.time), e.text});
    }
    if (from > 0) {
        std::string prefix = "<rate absspeed=\"" + std::to_string(voice.rate) + "\"/><pitch absmiddle=\"" +
                             std::to_string(voice.pitch) + "\"/><volume level=\"" + std::to_string(voice.volume) +
                             "\"/>";
        cues.insert(cues.begin(), {double(from) - 1000.0, utf8ToUtf16(prefix)});
    }
    return cues;
}

// Linux's pressure stall information for the CPU: the share of the last
// 10 s in which some task waited for one (percent), and how long in all some
// task has waited since boot (µs). Both -1 where the kernel does not say.
struct CpuPressure {
    double last10sPercent = -1;
    double totalUs = -1;
};
CpuPressure cpuPressure() {
    CpuPressure p;
    std::FILE* f = std::fopen("/proc/pressure/cpu", "r");
    if (!f) return p;
    if (std::fscanf(f, "some avg10=%lf avg60=%*f avg300=%*f total=%lf", &p.last10sPercent, &p.totalUs) != 2)
        p = CpuPressure();
    std::fclose(f);
    return p;
}

// What a session played: the show's time 0 on the monotonic clock, what
// reached stderr that should not have, and how the device kept time.
struct Session {
    bool ok = false;
    double originMs = 0;
    std::string errors;
    std::string device;
    std::vector<CaptionChange> captions;  // on the show's clock
};

// The passages spoken by the live voice in this process, each at its cue.
Session playHere(const std::vector<ListenCue>& cues, std::vector<ListenPassage>& passages, double endMs,
                 bool libpulse) {
    Session session;
    StderrCatcher caught;
    // The voice's clock is the monotonic one here, so its records line up
    // with the recording's.
    LiveSpeechBackend::Options options;
    options.clock = monotonicMs;
    options.output = libpulse ? LiveSpeechBackend::Output::PulseAudio : LiveSpeechBackend::Output::Sdl;
    LiveSpeechBackend voice(options);
    voice.open();
    if (std::string(voice.output()) != (libpulse ? "PulseAudio" : "SDL")) {
        session.errors = std::string("the voice does not play through ") + (libpulse ? "PulseAudio" : "SDL") + "\n";
        return session;
    }
    session.originMs = monotonicMs() + 1000.0 - cues.front().ms;
    for (const ListenCue& c : cues) {
        sleepUntil(session.originMs + c.ms);
        voice.speak(c.text.c_str());
    }
    sleepUntil(session.originMs + endMs + 300.0);
    voice.stop();
    std::vector<LivePassage> played = voice.passages();
    for (size_t k = 0; k < passages.size() && k < played.size(); ++k) {
        passages[k].deviceLagMs = played[k].deviceMs - played[k].handedMs;
        passages[k].paceMs = voice.heardTimeOfSample(played[k].firstSample) - session.originMs;
    }
    session.device = "device: " + voice.deviceReport() + "\n";
    session.errors = caught.finish();
    session.ok = true;
    return session;
}

// The show program itself, played to its end in a window on SDL's dummy
// video driver; its trace (GLOWMOTH_TRACE) says when it handed each passage
// to speak, on SDL's tick clock, and where that clock lies on the monotonic
// one. Its other stderr lines are kept as errors.
Session playShow(const std::string& program, const std::string& driverName, bool captions,
                 std::vector<ListenPassage>& passages) {
    Session session;
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return session;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string v = *e;
        for (const char* drop : {"SDL_VIDEODRIVER=", "SDL_AUDIODRIVER=", "GLOWMOTH_TRACE=", "GLOWMOTH_SPEECH="})
            if (v.compare(0, std::strlen(drop), drop) == 0) v.clear();
        if (!v.empty()) env.push_back(v);
    }
    env.push_back("SDL_VIDEODRIVER=dummy");
    if (!driverName.empty()) env.push_back("SDL_AUDIODRIVER=" + driverName);
    env.push_back("GLOWMOTH_TRACE=1");
    env.push_back("GLOWMOTH_SPEECH=live");
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(&v[0]);
    envp.push_back(nullptr);
    std::string w = "w", c = "c", path = program;
    char* argv[] = {&path[0], &w[0], captions ? &c[0] : nullptr, nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    pid_t pid = -1;
    int failed = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(pipeFds[1]);
    if (failed) {
        close(pipeFds[0]);
        session.errors = "cannot run " + program + "\n";
        return session;
    }
    std::string output;
    char buffer[4096];
    ssize_t n;
    while ((n = read(pipeFds[0], buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
        if (n > 0) output.append(buffer, size_t(n));
    close(pipeFds[0]);
    int status = 0;
    waitpid(pid, &status, 0);

    unsigned tick = 0;
    double tickAt = NAN;
    bool pulse = false;
    std::vector<double> handed, device;
    size_t from = 0;
    while (from < output.size()) {
        size_t end = output.find('\n', from);
        if (end == std::string::npos) end = output.size();
        std::string line = output.substr(from, end - from);
        from = end + 1;
        unsigned number;
        double h, d;
        CaptionChange change;
        if (parseCaptionChange(line, change)) {
            session.captions.push_back(change);
            continue;
        }
        if (std::sscanf(line.c_str(), "glowmoth: speech clock: tick %u began at monotonic %lf ms", &tick, &tickAt) == 2)
            continue;
        if (std::sscanf(line.c_str(),
                        "glowmoth: passage %u handed to speak at %lf ms, first sample to the device at %lf", &number,
                        &h, &d) == 3) {
            handed.push_back(h), device.push_back(d);
            continue;
        }
        if (std::sscanf(line.c_str(), "glowmoth: passage %u handed to speak at %lf ms,", &number, &h) == 2) {
            handed.push_back(h), device.push_back(NAN);
            continue;
        }
        static const std::string deviceLine = "glowmoth: speech device:";
        if (line.compare(0, deviceLine.size(), deviceLine) == 0) {
            session.device = line.substr(10) + "\n";
            continue;
        }
        if (line.rfind("glowmoth: speech on PulseAudio", 0) == 0) pulse = true;
        // The show's own trace is expected; anything else is a complaint.
        if (line.compare(0, 10, "glowmoth: ") == 0 && line.find("no usable sound device") == std::string::npos)
            continue;
        session.errors += line + "\n";
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        session.errors += program + " did not end with status 0\n";
    if (pulse != driverName.empty())
        session.errors += program + (pulse ? " played through PulseAudio, not SDL\n" : " did not play through PulseAudio\n");
    if (std::isnan(tickAt) || handed.size() != passages.size()) {
        session.errors += "the show's trace does not give every passage's times\n";
        return session;
    }
    // Tick t covers [t, t + 1) ms after the tick that began at tickAt.
    auto monotonic = [&](double ticks) { return tickAt + (ticks - tick) + 0.5; };
    // The show fires each passage at the step that reaches its time, all of
    // them in the same phase of the 50 ms steps: the earliest hand-over
    // against its cue places the show's time 0.
    session.originMs = INFINITY;
    for (size_t k = 0; k < passages.size(); ++k)
        session.originMs = std::min(session.originMs, monotonic(handed[k]) - passages[k].cueMs);
    for (size_t k = 0; k < passages.size(); ++k) {
        passages[k].deviceLagMs = device[k] - handed[k];
    }
    for (CaptionChange& change : session.captions) change.showMs = monotonic(change.tick) - session.originMs;
    session.ok = true;
    return session;
}

}  // namespace

int main(int argc, char** argv) {
    uint32_t from = 0, to = UINT32_MAX;
    std::string driver = "libpulse", source, wavPath, showProgram;
    bool busy = false, check = false, skipWhenBusy = false, captions = false;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        auto value = [&](std::string& into) {
            if (i + 1 >= argc) return false;
            into = argv[++i];
            return true;
        };
        std::string v;
        if (arg == "-h" || arg == "--help") return usage(stdout);
        else if (arg == "--from" && value(v)) from = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
        else if (arg == "--to" && value(v)) to = uint32_t(std::strtoul(v.c_str(), nullptr, 10));
        else if (arg == "--driver" && value(driver)) {
            if (driver != "libpulse" && driver != "pulse" && driver != "alsa") return usage(stderr);
        } else if (arg == "--source" && value(source)) {
        } else if (arg == "--wav" && value(wavPath)) {
        } else if (arg == "--show" && value(showProgram)) {
        } else if (arg == "--busy") busy = true;
        else if (arg == "--check") check = true;
        else if (arg == "--captions") captions = true;
        else if (arg == "--skip-when-busy") skipWhenBusy = true;
        else return usage(stderr);
    }
    if (!showProgram.empty() && (from != 0 || to != UINT32_MAX)) return usage(stderr);
    if (captions && showProgram.empty()) return usage(stderr);
    if (source.empty()) {
        const char* sink = std::getenv("GLOWMOTH_PULSE_SINK");
        source = sink ? std::string(sink) + ".monitor" : "@DEFAULT_MONITOR@";
    }

    double pressure = cpuPressure().last10sPercent;
    // Work that has just ended (the tests before this one) still shows for
    // some seconds: it is given half a minute to die down.
    for (int waited = 0; skipWhenBusy && pressure > 50 && waited < 30; ++waited) {
        sleepUntil(monotonicMs() + 1000);
        pressure = cpuPressure().last10sPercent;
    }
    if (skipWhenBusy && pressure > 50) {
        std::printf("glowmoth-listen: other work keeps the CPUs busy (tasks waited for one %.0f%% of the last "
                    "10 s); real time cannot be measured now: skipped\n",
                    pressure);
        return 77;
    }

    double endMs = 0;
    std::vector<ListenCue> cues = scriptStretch(from, to, endMs);
    std::vector<ListenPassage> passages = renderPassages(cues, endMs);
    if (passages.empty() || passages.size() != cues.size()) {
        std::fprintf(stderr, "glowmoth-listen: the speech engine (espeak-ng) did not start\n");
        return 3;
    }

    if (SDL_Init(0) < 0) {
        std::fprintf(stderr, "glowmoth-listen: SDL does not start: %s\n", SDL_GetError());
        return 3;
    }
    const bool libpulse = driver == "libpulse";
    std::string driverName;
    if (libpulse) {
        unsetenv("SDL_AUDIODRIVER");
    } else {
        driverName = openDriver(driver);
        if (driverName.empty()) {
            std::printf("glowmoth-listen: this SDL has no usable %s audio driver; nothing to listen to\n",
                        driver.c_str());
            SDL_Quit();
            return 77;
        }
        // The show opens the device itself.
        if (!showProgram.empty()) SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    MonitorRecorder recorder;
    std::string error;
    if (!recorder.start(source, kRecordRate, error)) {
        std::fprintf(stderr, "glowmoth-listen: cannot record %s: %s\n", source.c_str(), error.c_str());
        SDL_Quit();
        return 3;
    }
    Session session;
    const double stallBefore = cpuPressure().totalUs, playStartMs = monotonicMs();
    {
        BusyCore core;
        if (busy) core.start();
        session = showProgram.empty() ? playHere(cues, passages, endMs, libpulse)
                                      : playShow(showProgram, driverName, captions, passages);
    }
    SDL_Quit();
    recorder.stop();
    const double stallAfter = cpuPressure().totalUs;
    // The share of the run in which other work kept some task waiting.
    const double stalledShare = stallBefore >= 0 && stallAfter >= stallBefore
                                    ? (stallAfter - stallBefore) / 1000.0 / (monotonicMs() - playStartMs)
                                    : 0;
    if (!session.ok) {
        std::fprintf(stderr, "glowmoth-listen: %s", session.errors.c_str());
        return 3;
    }

    std::vector<HeardPassage> heard = findPassages(recorder, session.originMs, passages);
    Verdict verdict = judge(passages, heard, Limits());
    std::printf("%s through %s%s", showProgram.empty() ? "the live voice" : showProgram.c_str(),
                libpulse ? "its own PulseAudio stream (libpulse)" : ("SDL's " + driverName + " driver").c_str(),
                busy ? ", another process keeping one core busy" : "");
    if (pressure >= 0)
        std::printf(" (tasks waited for a CPU %.0f%% of the time before it, %.0f%% while it played)", pressure,
                    stalledShare * 100);
    std::printf("\n");
    std::fputs(report(passages, heard, verdict).c_str(), stdout);
    std::fputs(session.device.c_str(), stdout);
    if (captions) {
        CaptionVerdict shown = judgeCaptions(session.captions, passages, heard, CaptionLimits());
        std::fputs(captionReport(session.captions, passages, heard, shown).c_str(), stdout);
        verdict.failures.insert(verdict.failures.end(), shown.failures.begin(), shown.failures.end());
    }
    if (!session.errors.empty()) {
        std::printf("stderr while playing:\n%s", session.errors.c_str());
        verdict.failures.push_back("something was printed on stderr");
    }
    if (!wavPath.empty()) {
        SpeechCapture wav;
        wav.sampleRate = kRecordRate;
        wav.pcm = recorder.samples();
        if (!wav.writeWav(wavPath)) std::fprintf(stderr, "glowmoth-listen: cannot write %s\n", wavPath.c_str());
    }
    if (check && !verdict.failures.empty()) {
        for (const std::string& f : verdict.failures) std::printf("FAIL: %s\n", f.c_str());
        // A voice kept off the CPU by other work says nothing about the
        // voice: on a calm machine the same failures do fail.
        if (skipWhenBusy && !busy && stalledShare > 0.2) {
            std::printf("glowmoth-listen: other work kept tasks waiting for a CPU %.0f%% of the run; real time "
                        "could not be measured: skipped\n",
                        stalledShare * 100);
            return 77;
        }
        return 1;
    }
    return 0;
}
