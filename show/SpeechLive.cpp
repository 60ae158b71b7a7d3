// The live backend: a worker renders passages in queue order into a short
// buffer that SDL's audio thread plays. The worker stays at most a second
// ahead of the sound device, so a stop has little to throw away.
#include <SDL.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <mutex>

#include "show/SpeechBackend.h"
#include "show/SpeechEngine.h"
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

class LiveSpeechBackend : public SpeechBackend {
public:
    ~LiveSpeechBackend() override { stop(); }

    // False only when the engine cannot start. Without a usable sound device
    // the voice goes on silently: the show does not depend on it, and its
    // words keep the times they would have had.
    bool open() override {
        engine_ = SpeechEngine::get();
        if (!engine_) return false;
        opened_ = std::chrono::steady_clock::now();
        if (!openAudio()) {
            std::fprintf(stderr, "glowmoth: no usable sound device, the narration is silent\n");
            quiet_ = makeSilentSpeechBackend();
            if (!quiet_->open()) quiet_.reset();
            return true;
        }
        audioOpen_ = true;
        bufferLimit_ = size_t(engine_->sampleRate());
        worker_.start([this](const char16_t* text, uint32_t queuedMs) { say(text, queuedMs); });
        SDL_PauseAudio(0);
        return true;
    }

    bool openAudio() {
        {
            QuietStderr quiet;
            ownsAudio_ = !SDL_WasInit(SDL_INIT_AUDIO);
            if (ownsAudio_ && SDL_InitSubSystem(SDL_INIT_AUDIO) < 0) {
                ownsAudio_ = false;
                return false;
            }
            SDL_AudioSpec wanted;
            SDL_memset(&wanted, 0, sizeof wanted);
            wanted.freq = engine_->sampleRate();
            wanted.format = AUDIO_S16SYS;
            wanted.channels = 1;
            wanted.samples = 1024;
            wanted.callback = &LiveSpeechBackend::fill;
            wanted.userdata = this;
            // No "obtained" spec: SDL converts to whatever the device takes.
            if (SDL_OpenAudio(&wanted, nullptr) < 0) {
                if (ownsAudio_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
                ownsAudio_ = false;
                return false;
            }
            // SDL has filled in the buffer it settled on: what is handed to
            // the device in one callback plays that much later at most.
            if (wanted.freq > 0) latencyMs_ = uint32_t(uint64_t(wanted.samples) * 1000 / uint64_t(wanted.freq));
        }
        return true;
    }

    void speak(const char16_t* text) override {
        if (quiet_) quiet_->speak(text);
        if (text && audioOpen_) worker_.push(text, nowMs());
    }

    const WordTimeline* wordTimeline() override {
        if (quiet_) return quiet_->wordTimeline();
        return audioOpen_ ? &timeline_ : nullptr;
    }

    void stop() override {
        if (quiet_) {
            quiet_->stop();
            quiet_.reset();
        }
        if (!audioOpen_) return;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
            buffer_.clear();
        }
        space_.notify_all();
        worker_.cancel();
        SDL_CloseAudio();
        if (ownsAudio_) SDL_QuitSubSystem(SDL_INIT_AUDIO);
        ownsAudio_ = false;
        audioOpen_ = false;
    }

private:
    // Milliseconds since open, on the clock both speak and the audio thread read.
    uint32_t nowMs() const {
        return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - opened_)
                            .count());
    }

    void say(const char16_t* text, uint32_t queuedMs) {
        const size_t number = rendered_++;
        SpeechPassage passage = readSpeechMarkup(text, voice_, [this] { return worker_.cancelled(); });
        if (worker_.cancelled()) return;
        timeline_.begin(number, passage.words);
        size_t made = 0;
        bool complete = engine_->render(
            passage,
            [&](const int16_t* samples, size_t count) {
                std::unique_lock<std::mutex> lock(mutex_);
                space_.wait(lock, [this] { return stopping_ || buffer_.size() < bufferLimit_; });
                if (stopping_) return false;
                // The audio thread notes when this passage's first sample plays.
                if (made == 0) starts_.push_back({number, pushed_, queuedMs});
                buffer_.insert(buffer_.end(), samples, samples + count);
                pushed_ += count;
                made += count;
                return true;
            },
            [&](size_t, size_t sample) { timeline_.word(number, ms(sample)); });
        timeline_.length(number, ms(made), complete);
    }

    // SDL's audio thread: plays what is buffered, silence when nothing is.
    static void fill(void* self, Uint8* stream, int length) {
        auto* live = static_cast<LiveSpeechBackend*>(self);
        auto* out = reinterpret_cast<int16_t*>(stream);
        size_t wanted = size_t(length) / 2, taken = 0;
        {
            std::lock_guard<std::mutex> lock(live->mutex_);
            taken = std::min(wanted, live->buffer_.size());
            std::copy(live->buffer_.begin(), live->buffer_.begin() + long(taken), out);
            live->buffer_.erase(live->buffer_.begin(), live->buffer_.begin() + long(taken));
            live->placeStarts(taken);
        }
        std::fill(out + taken, out + wanted, int16_t(0));
        live->space_.notify_all();
    }

    // Called with mutex_ held, as `taken` buffered samples go to the device:
    // each passage whose first sample is among them is heard a device buffer
    // after its offset into this one.
    void placeStarts(size_t taken) {
        const uint32_t now = nowMs();
        while (!starts_.empty() && starts_.front().sample < played_ + taken) {
            const Start& start = starts_.front();
            const uint32_t heard = now + ms(start.sample - played_) + latencyMs_;
            timeline_.place(start.number, heard > start.queuedMs ? heard - start.queuedMs : 0);
            starts_.pop_front();
        }
        played_ += taken;
    }

    uint32_t ms(size_t samples) const {
        return uint32_t(uint64_t(samples) * 1000 / uint64_t(engine_->sampleRate()));
    }

    struct Start {
        size_t number;     // the passage, in speak order
        uint64_t sample;   // its first sample, counted over everything buffered
        uint32_t queuedMs; // when speak handed it over
    };

    SpeechEngine* engine_ = nullptr;
    VoiceSettings voice_;  // read only by the worker
    SpeechWorker worker_;
    std::mutex mutex_;
    std::condition_variable space_;
    std::deque<int16_t> buffer_;
    size_t bufferLimit_ = 0;
    WordTimeline timeline_;
    std::deque<Start> starts_;  // passages buffered whose first sample has not played
    uint64_t pushed_ = 0;       // samples ever buffered
    uint64_t played_ = 0;       // samples ever handed to the device
    size_t rendered_ = 0;       // passages begun by the worker
    uint32_t latencyMs_ = 0;
    std::chrono::steady_clock::time_point opened_;
    std::unique_ptr<SpeechBackend> quiet_;  // without a sound device: the timing alone
    bool stopping_ = false;
    bool audioOpen_ = false;
    bool ownsAudio_ = false;
};

}  // namespace

std::unique_ptr<SpeechBackend> makeLiveSpeechBackend() { return std::make_unique<LiveSpeechBackend>(); }
