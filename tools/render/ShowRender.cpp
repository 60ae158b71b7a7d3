/*
 * Renders the show headlessly into files: a 640x480 SDL surface is captured on every frame of a
 * RenderClock into a Y4M stream. That stream goes to an ffmpeg process when ffmpeg is on PATH, or
 * else to a staged show.y4m. Narration is captured on the same show clock, then padded or cut to
 * the film's length and written as WAV, with SRT and VTT cues built from its passages. Every
 * output is staged in the output folder and committed only after all writes succeed; with ffmpeg,
 * video, audio and captions are first muxed into show.mp4. Every failure in Render::run goes
 * through fail, which clears the progress bar before printing.
 */
#include "tools/render/ShowRender.h"

#include "app/PresentationApp.h"
#include "app/Startup.h"
#include "archive/Archive.h"
#include "show/Script.h"
#include "show/Speech.h"
#include "show/SpeechBackend.h"
#include "tools/render/Captions.h"
#include "tools/render/Ffmpeg.h"
#include "tools/render/FrameRecorder.h"
#include "tools/render/Interrupt.h"
#include "tools/render/Outputs.h"
#include "tools/render/Progress.h"
#include "tools/render/RenderClock.h"
#include "tools/render/Subprocess.h"
#include "tools/render/Wav.h"
#include "tools/render/Y4m.h"

#include <SDL/SDL.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>

namespace {

constexpr int kWidth = 640;
constexpr int kHeight = 480;
constexpr int kFps = 25;
// 1000 / 25 is exactly 40 ms, so frame counts and film lengths convert without rounding.
constexpr Uint32 kFrameMs = 1000 / kFps;
// A show that has not ended this long after its script's end never will.
constexpr Uint32 kOverrunMs = 60000;

// The script's end event: when the show stops by itself.
Uint32 scriptEndMs()
{
    // Stays 0 when the script has no End event; run then gives up 60 s into the show, since
    // giveUpMs is 0 + kOverrunMs.
    Uint32 end = 0;
    for (const ScriptEvent& e : showScript)
        if (e.kind == ScriptEventKind::End) end = std::max(end, e.time);
    return end;
}

// Ceiling division: 1000 ms gives 25 frames, and 1001 ms gives (1001 + 39) / 40 = 26, so the last
// partial frame is kept.
Uint32 framesFor(Uint32 ms) { return (ms + kFrameMs - 1) / kFrameMs; }

struct ArchiveDeleter {
    void operator()(Archive* a) const { delete a; }
};

// SDL is shut down on every way out, after the application is gone.
struct SdlSession {
    bool up = false;
    ~SdlSession()
    {
        // up is set only after SDL_Init succeeds, so a failed init is never paired with SDL_Quit.
        if (up) SDL_Quit();
    }
};

// The voice is stopped on every way out.
struct SpeechSession {
    bool up = false;
    ~SpeechSession()
    {
        if (up) stopSpeech();
    }
    // Clearing up makes the destructor's call a no-op, so the voice is stopped only once when run
    // stops it early.
    void stop()
    {
        if (up) stopSpeech();
        up = false;
    }
};

// True only when every byte was written and fclose succeeded; a buffered write error may first
// show at fclose, hence both checks.
bool writeText(const std::string& path, const std::string& text)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    return (std::fclose(f) == 0) && ok;
}

// Appends the log's last line as detail, as in "the video encoder stopped: <line>", or returns
// what alone when that line is empty.
std::string encoderFailure(const std::string& what, const std::string& log)
{
    const std::string detail = lastLogLine(log);
    return what + (detail.empty() ? std::string() : ": " + detail);
}

// State of one render: the archive, the output folder, the progress bar and the video sink that
// startVideo chose (ffmpeg's input pipe or y4mFile); not copyable because it owns a FILE*.
class Render {
public:
    Render(const RenderOptions& options, const std::string& program) : options(options), program(program) {}
    ~Render()
    {
        // Only a failed run gets here with the stream open; its file goes with
        // the output folder's other temporaries.
        if (y4mFile) std::fclose(y4mFile);
    }
    Render(const Render&) = delete;
    Render& operator=(const Render&) = delete;

    int run();

private:
    // Resets the progress bar first so its line does not mix with the message; the 1 becomes the
    // process exit code.
    int fail(const std::string& message)
    {
        progress.reset();
        std::fprintf(stderr, "%s: %s\n", program.c_str(), message.c_str());
        return 1;
    }

    bool openArchive();
    bool startVideo(std::string& error);

    // Held by reference: the caller's options must outlive the Render, as they do in renderShow.
    const RenderOptions& options;
    const std::string program;
    std::unique_ptr<Archive, ArchiveDeleter> archive;
    std::string archiveName;
    OutputFolder out;
    std::unique_ptr<ProgressBar> progress;

    // Empty when ffmpeg was not found; run uses this to tell the y4m path from the encoder path.
    std::string ffmpeg;
    Subprocess encoder;
    std::string videoTemp;
    std::string encoderLog;
    // Non-null only on the y4m path, until run closes it just before commit.
    std::FILE* y4mFile = nullptr;
    std::string y4mTemp;
};

// With --archive only that path is tried. Otherwise openStartupArchive reports in from where it
// found one, which picks the name used in later messages.
bool Render::openArchive()
{
    if (!options.archivePath.empty()) {
        archive.reset(::openArchive(options.archivePath.c_str(), 0));
        archiveName = options.archivePath;
        return archive != nullptr;
    }
    // The same places the show looks: its own appended archive, then the
    // side file in the working folder.
    const char* from = nullptr;
    archive.reset(openStartupArchive(selfExecutable, &from));
    archiveName = from == selfExecutable ? "the archive appended to " + program : "glowmoth.dat";
    return archive != nullptr;
}

// With ffmpeg, frames stream to its standard input and encode to a scratch video.mp4, with its
// output in ffmpeg.log; without it, frames go to a staged show.y4m.
bool Render::startVideo(std::string& error)
{
    ffmpeg = findProgram("ffmpeg");
    if (!ffmpeg.empty()) {
        videoTemp = out.scratch("video.mp4");
        encoderLog = out.scratch("ffmpeg.log");
        // true asks for an input pipe, which encoder.input() then returns as the frame stream.
        if (!encoder.start(ffmpegVideoArgs(ffmpeg, videoTemp), true, encoderLog, error)) return false;
        return true;
    }
    y4mTemp = out.stage("show.y4m");
    y4mFile = std::fopen(y4mTemp.c_str(), "wb");
    if (!y4mFile) {
        error = "cannot write " + y4mTemp + ": " + std::strerror(errno);
        return false;
    }
    // A 1 MiB buffer so each large frame goes out in few writes.
    std::setvbuf(y4mFile, nullptr, _IOFBF, 1 << 20);
    return true;
}

int Render::run()
{
    if (!openArchive()) {
        if (!options.archivePath.empty()) return fail("cannot open the archive " + options.archivePath);
        return fail("no archive: none appended to this program and no glowmoth.dat here (use --archive PATH)");
    }
    std::string error;
    if (!out.open(options.outputDir, error)) return fail(error);

    // Declared before the app's block, so SDL_Quit runs only after PresentationApp is destroyed.
    SdlSession sdl;
    if (SDL_Init(SDL_INIT_TIMER | SDL_INIT_VIDEO | SDL_INIT_NOPARACHUTE) < 0)
        return fail(std::string("cannot start SDL: ") + SDL_GetError());
    sdl.up = true;
    // The show draws into this surface, and the frame callback reads it back through
    // SDL_GetVideoSurface.
    if (!SDL_SetVideoMode(kWidth, kHeight, 32, SDL_HWSURFACE | SDL_DOUBLEBUF))
        return fail(std::string("cannot set the 640x480 video mode: ") + SDL_GetError());
    // As in the show: no pointer over the pictures (SDL would draw it into
    // the very surface the frames are taken from).
    SDL_ShowCursor(SDL_DISABLE);

    if (!startVideo(error)) return fail(error);
    // After a successful startVideo, exactly one of the two is set.
    std::FILE* videoStream = y4mFile ? y4mFile : encoder.input();
    Y4mWriter writer(videoStream, kWidth, kHeight, kFps, 1);
    FrameRecorder recorder(writer);

    const Uint32 endMs = scriptEndMs();
    // Only scales the progress bar. With limit 30000 and end 90000 it is 30000; with limit 30000
    // and no End it is 30000; with no limit it is endMs.
    const Uint32 wantedMs = options.limitMs ? std::min(options.limitMs, endMs ? endMs : options.limitMs) : endMs;
    progress.reset(new ProgressBar(stderr, ::isatty(STDERR_FILENO) == 1, wantedMs));

    RenderClock clock(kFrameMs);
    // With a 1001 ms limit the cap is 26, so the extra frames rendered before the app notices the
    // limit are dropped.
    const std::uint64_t frameCap = options.limitMs ? framesFor(options.limitMs) : ~std::uint64_t(0);
    bool videoFailed = false;
    // After a failed capture, later frames are skipped, and the time callback stops the app.
    clock.onFrame([&](std::uint64_t frame) {
        if (videoFailed || frame >= frameCap) return;
        if (!recorder.capture(SDL_GetVideoSurface())) videoFailed = true;
    });

    // The narration is rendered as each passage fires, on the show's own
    // clock, so its audio lies where a listener would have heard it.
    CaptureSpeechBackend::Options speechOptions;
    // Passages are stamped with show time rather than wall time, so their audio matches the frames
    // however fast rendering runs.
    speechOptions.clock = [&clock]() { return static_cast<std::uint32_t>(clock.showTime()); };
    speechOptions.synchronous = true;
    speechOptions.cutAtStop = true;
    auto backend = std::make_unique<CaptureSpeechBackend>(speechOptions);
    // Kept before ownership moves into startSpeechWith; the capture is read through it before
    // speech.stop.
    CaptureSpeechBackend* voice = backend.get();
    SpeechSession speech;
    if (!startSpeechWith(std::move(backend)))
        return fail("the narration voice cannot start (it needs espeak-ng and its voice data)");
    speech.up = true;

    Uint32 endedAt = 0;
    bool ranOver = false;
    bool stoppedAtLimit = false;
    std::shared_ptr<const SpeechCapture> narration;
    {
        // The app lives only in this block, so it is gone before the film's length is settled and
        // before SDL shuts down.
        PresentationApp app(archive.get(), clock);
        app.setCaptions(options.burnCaptions);
        if (!app.init()) return fail("the show cannot start from " + archiveName);
        clock.startShow();
        // For example, an End at 90000 gives up at 150000 ms.
        const Uint32 giveUpMs = (endMs ? endMs : 0) + kOverrunMs;
        clock.onTime([&](Uint32 t) {
            progress->update(t);
            // isRunning keeps stoppedAtLimit false when the show had already ended by itself
            // before the limit.
            if (options.limitMs && t >= options.limitMs && app.isRunning()) {
                stoppedAtLimit = true;
                app.setRunning(false);
            }
            if (videoFailed) app.setRunning(false);
            if (t >= giveUpMs) {
                ranOver = true;
                app.setRunning(false);
            }
        });
        app.run();
        // Both callbacks capture app and other locals of this block by reference, so they are
        // cleared before app is destroyed.
        clock.onTime(nullptr);
        clock.onFrame(nullptr);
        endedAt = clock.showTime();
        narration = voice->capture();
        // The voice falls silent where the show stopped.
        speech.stop();
        // The show's own end comes with the step that fired it, a little
        // ahead of the loop's smoothed clock.
        if (!stoppedAtLimit) endedAt = std::max(endedAt, app.getStepClock());
    }
    progress->finish();

    // Reported before ranOver, because a video failure also stops the app early.
    if (videoFailed) {
        return fail(ffmpeg.empty() ? "cannot write " + y4mTemp + ": " + std::strerror(errno)
                                   : encoderFailure("the video encoder stopped", encoderLog));
    }
    if (ranOver) return fail("the show did not end within a minute of its script's end");

    // The film lasts as long as the show's clock ran: to the end event's
    // step (or the requested length), the last picture held to the end.
    const Uint32 lengthMs = stoppedAtLimit ? options.limitMs : endedAt;
    const std::uint64_t frames = framesFor(lengthMs);
    const std::uint64_t written = writer.framesWritten();
    // Pads a film whose show stopped between frames: with 2251 frames needed and 2249 written, the
    // last picture is written 2 more times.
    if (written < frames && !recorder.repeatLast(frames - written, kWidth, kHeight))
        return fail(ffmpeg.empty() ? "cannot write " + y4mTemp : encoderFailure("the video encoder stopped", encoderLog));
    // 2251 frames give 90040 ms, the length to which audio and captions are cut.
    const Uint32 filmMs = static_cast<Uint32>(frames * kFrameMs);

    PcmAudio audio;
    // 22050 Hz is used only when nothing was captured or the capture reports no rate.
    audio.sampleRate = narration && narration->sampleRate > 0 ? static_cast<std::uint32_t>(narration->sampleRate) : 22050;
    audio.channels = 1;
    if (narration) audio.samples = narration->pcm;
    // Pads with silence or cuts the narration to the film. The 64-bit product avoids overflow: at
    // 22050 Hz, ms × rate passes 32 bits after about 195 s. For example, 90040 ms gives 1985382
    // samples.
    audio.samples.resize(static_cast<std::size_t>(static_cast<std::uint64_t>(filmMs) * audio.sampleRate / 1000), 0);

    std::vector<SpokenPassage> passages;
    if (narration) {
        for (const CapturedPassage& p : narration->passages) {
            // Passages that start at or after the film's end, or that have no length, are left
            // out.
            if (p.startMs >= filmMs || p.endMs <= p.startMs) continue;
            SpokenPassage heard{p.startMs, std::min<std::uint32_t>(p.endMs, filmMs), p.words, p.wordMs};
            while (!heard.wordMs.empty() && heard.wordMs.back() >= filmMs) heard.wordMs.pop_back();
            // Words timed past the end are dropped; a passage that had word times but none inside
            // the film is skipped, and one with no word times is kept.
            if (!p.wordMs.empty() && heard.wordMs.empty()) continue;  // not a word of it in the film
            passages.push_back(heard);
        }
    }
    // The same cues the show draws; none past the film's end.
    std::vector<Cue> cues = buildCues(passages);
    while (!cues.empty() && cues.back().startMs >= filmMs) cues.pop_back();
    // Cue ends are clipped to the film too.
    for (Cue& cue : cues) cue.endMs = std::min(cue.endMs, filmMs);

    const std::string wavTemp = out.stage("show.wav");
    const std::string srtTemp = out.stage("show.srt");
    const std::string vttTemp = out.stage("show.vtt");
    // Messages name the final path, where the user will look, not the staged one.
    if (!writeWavFile(wavTemp, audio)) return fail("cannot write " + out.finalPath("show.wav") + ": " + std::strerror(errno));
    if (!writeText(srtTemp, formatSrt(cues))) return fail("cannot write " + out.finalPath("show.srt") + ": " + std::strerror(errno));
    if (!writeText(vttTemp, formatVtt(cues))) return fail("cannot write " + out.finalPath("show.vtt") + ": " + std::strerror(errno));

    // Closing before commit flushes the buffered frames and catches a late write error.
    if (y4mFile) {
        const bool ok = std::fclose(y4mFile) == 0;
        y4mFile = nullptr;
        if (!ok) return fail("cannot write " + out.finalPath("show.y4m") + ": " + std::strerror(errno));
    } else {
        // finish closes ffmpeg's input, which ends its stream, then waits; a nonzero exit or death
        // by a signal fails the run.
        if (encoder.finish() != 0) return fail(encoderFailure("the video encoder failed", encoderLog));
        const std::string mp4Temp = out.stage("show.mp4");
        // The subtitle file is passed only when there are cues; otherwise an empty string takes
        // its place.
        if (runProgram(ffmpegMuxArgs(ffmpeg, videoTemp, wavTemp, cues.empty() ? std::string() : srtTemp, mp4Temp),
                       encoderLog, error) != 0)
            return fail(error.empty() ? encoderFailure("muxing show.mp4 failed", encoderLog) : error);
    }

    // Reached only after every file has been written.
    if (!out.commit(error)) return fail(error);

    char summary[160];
    std::snprintf(summary, sizeof summary, "%.1f s, %dx%d, %d fps, %llu frames", filmMs / 1000.0, kWidth, kHeight, kFps,
                  static_cast<unsigned long long>(frames));
    if (ffmpeg.empty()) {
        std::printf("wrote %s (%s)\n", out.finalPath("show.y4m").c_str(), summary);
    } else {
        std::printf("wrote %s (%s, H.264 and AAC, with captions)\n", out.finalPath("show.mp4").c_str(), summary);
    }
    std::printf("wrote %s (%.1f s, %u Hz mono)\n", out.finalPath("show.wav").c_str(), filmMs / 1000.0,
                static_cast<unsigned>(audio.sampleRate));
    std::printf("wrote %s and %s (%zu captions for %zu passages)\n", out.finalPath("show.srt").c_str(),
                out.finalPath("show.vtt").c_str(), cues.size(), passages.size());
    if (ffmpeg.empty()) {
        std::printf("ffmpeg was not found; to make show.mp4, install it and run: ffmpeg -i show.y4m -i show.wav "
                    "-c:v libx264 -pix_fmt yuv420p -c:a aac show.mp4\n");
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace

int renderShow(const RenderOptions& options, const std::string& program)
{
    // Headless unless the user chose a video driver.
    ::setenv("SDL_VIDEODRIVER", "dummy", 0);
    // A dead encoder shows up as a failed write, not as a killed renderer.
    std::signal(SIGPIPE, SIG_IGN);
    stopOnInterrupt(program);
    Render render(options, program);
    return render.run();
}
