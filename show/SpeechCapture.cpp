// The capture backend: the live voice's rendering, laid on a timeline in
// memory instead of a sound device. Each passage starts when speak handed it
// over, or when the passage before it ends if that is later, as a voice with
// a queue would say it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <utility>
#include <vector>

#include "show/SpeechBackend.h"
#include "show/SpeechEngine.h"
#include "show/SpeechWorker.h"

// Samples to milliseconds, widened to 64 bits: 44100 samples at 22050 Hz give 2000 ms. The result
// is 0 until open sets the rate.
uint32_t SpeechCapture::lengthMs() const {
    return sampleRate > 0 ? uint32_t(uint64_t(pcm.size()) * 1000 / uint64_t(sampleRate)) : 0;
}

namespace {

// Little-endian, as RIFF requires, whatever the host's byte order.
void putU32(std::FILE* f, uint32_t v) {
    unsigned char b[4] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
    std::fwrite(b, 1, 4, f);
}
void putU16(std::FILE* f, uint16_t v) {
    unsigned char b[2] = {uint8_t(v), uint8_t(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

}  // namespace

// The header is 44 bytes. The RIFF size counts everything after its own field: 4 for WAVE, 24 for
// the fmt chunk and 8 for the data header, hence 36 + bytes. Byte rate is rate × 2 and block align
// is 2 for 16-bit mono. One second at 22050 Hz gives 44100 data bytes and a RIFF size of 44136.
bool SpeechCapture::writeWav(const std::string& path) const {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    uint32_t bytes = uint32_t(pcm.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    putU32(f, 36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    putU32(f, 16);
    putU16(f, 1);  // PCM
    putU16(f, 1);  // mono
    putU32(f, uint32_t(sampleRate));
    putU32(f, uint32_t(sampleRate) * 2);
    putU16(f, 2);
    putU16(f, 16);
    std::fwrite("data", 1, 4, f);
    putU32(f, bytes);
    for (int16_t s : pcm) putU16(f, uint16_t(s));
    bool ok = !std::ferror(f);
    return std::fclose(f) == 0 && ok;
}

struct CaptureSpeechBackend::Impl {
    SpeechEngine* engine = nullptr;
    VoiceSettings voice;
    SpeechWorker worker;
    SpokenWords words;
    std::mutex mutex;  // guards the capture while the worker writes it
    // Queued at 2000 ms at 22050 Hz, a passage may start no earlier than sample 44100.
    size_t position = 0;          // the audio's end, in samples: where the next passage may start
    size_t cutSample = SIZE_MAX;  // the worker stops rendering past it
    uint32_t rendered = 0;        // passages begun, the last one's number
};

CaptureSpeechBackend::CaptureSpeechBackend() : CaptureSpeechBackend(Options()) {}

CaptureSpeechBackend::CaptureSpeechBackend(Options options)
    : options_(std::move(options)), capture_(std::make_shared<SpeechCapture>()), impl_(new Impl) {}

CaptureSpeechBackend::~CaptureSpeechBackend() { impl_->worker.cancel(); }

// False when the engine cannot start. The engine then stays null, so speak, spokenWords, finish
// and stop do nothing.
bool CaptureSpeechBackend::open() {
    impl_->engine = SpeechEngine::get();
    if (!impl_->engine) return false;
    capture_->sampleRate = impl_->engine->sampleRate();
    impl_->words.setSampleRate(capture_->sampleRate);
    // limitMs 10000 at 22050 Hz puts the cut at sample 220500.
    if (options_.limitMs) impl_->cutSample = size_t(uint64_t(options_.limitMs) * uint64_t(capture_->sampleRate) / 1000);
    if (!options_.clock) {
        auto opened = std::chrono::steady_clock::now();
        options_.clock = [opened] {
            return uint32_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - opened).count());
        };
    }
    // The worker starts only here, after the rate and cut are set, and only when not synchronous.
    if (!options_.synchronous) impl_->worker.start([this](const char16_t* text, uint32_t ms) { render(text, ms); });
    return true;
}

void CaptureSpeechBackend::speak(const char16_t* text) {
    if (!impl_->engine || !text) return;
    // The time is read when the passage is handed over, so a passage waiting behind another still
    // keeps its own due time.
    uint32_t now = options_.clock();
    if (options_.synchronous) render(text, now);
    else impl_->worker.push(text, now);
}

const SpokenWords* CaptureSpeechBackend::spokenWords() { return impl_->engine ? &impl_->words : nullptr; }

void CaptureSpeechBackend::render(const char16_t* text, uint32_t queuedMs) {
    SpeechPassage passage = readSpeechMarkup(text, impl_->voice);
    // Passages are numbered from 1 in the order they are rendered, which is the order speak handed
    // them over.
    const uint32_t number = ++impl_->rendered;
    impl_->words.begin(number, passage.words);
    const int rate = capture_->sampleRate;
    auto ms = [rate](size_t sample) { return uint32_t(uint64_t(sample) * 1000 / uint64_t(rate)); };
    size_t cut;
    size_t startSample;
    {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        cut = impl_->cutSample;
        // At 22050 Hz, a passage queued at 2000 ms is due at 44100. With position at 30000, it
        // starts at 44100 and samples 30000 to 44099 are zeros. With position at 50000, the one
        // before still speaks, and this one starts at 50000.
        size_t due = std::min(size_t(uint64_t(queuedMs) * uint64_t(rate) / 1000), cut);
        if (impl_->position < due) impl_->position = due;
        if (options_.keepAudio) capture_->pcm.resize(impl_->position, 0);
        startSample = impl_->position;
    }
    // Nothing is rendered at or past the cut: the passage's words are closed as incomplete with no
    // audio, and it gets no entry in passages.
    if (startSample >= cut) {
        impl_->words.end(number, 0, false);
        return;
    }
    std::vector<uint32_t> wordMs;
    // Only this thread appends; the lock keeps readers of the capture safe.
    bool complete = impl_->engine->render(
        passage,
        [&](const int16_t* samples, size_t count) {
            std::lock_guard<std::mutex> lock(impl_->mutex);
            if (options_.keepAudio) capture_->pcm.insert(capture_->pcm.end(), samples, samples + count);
            impl_->position += count;
            // False once the cut is passed or the worker is cancelled, which stops the engine. The
            // chunk that crossed the cut is already kept, so audio can run up to one chunk past
            // it.
            return impl_->position < impl_->cutSample && !impl_->worker.cancelled();
        },
        [&](size_t, size_t sample) {
            // The engine counts samples from the passage's own start, so adding startSample places
            // each word on the capture's clock.
            wordMs.push_back(ms(startSample + sample));
            impl_->words.word(number, sample);
        });
    std::lock_guard<std::mutex> lock(impl_->mutex);
    impl_->words.end(number, impl_->position - startSample, complete);
    capture_->passages.push_back({queuedMs, ms(startSample), ms(impl_->position), passage.words, std::move(wordMs)});
}

void CaptureSpeechBackend::finish() {
    if (impl_->engine && !options_.synchronous) impl_->worker.waitIdle();
}

void CaptureSpeechBackend::stop() {
    if (!impl_->engine) return;
    uint32_t stopMs = options_.clock();
    // A stop at 5000 ms at 22050 Hz cuts at sample 110250.
    size_t cutSample = size_t(uint64_t(stopMs) * uint64_t(capture_->sampleRate) / 1000);
    if (options_.cutAtStop) {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        // The cut is lowered before the drain, so the worker stops rendering at the stop time; the
        // trim below then removes the part of a chunk past it.
        impl_->cutSample = std::min(impl_->cutSample, cutSample);
    }
    // What was handed over before the stop is rendered up to the stop.
    impl_->worker.drainAndJoin();
    if (options_.cutAtStop) {
        std::lock_guard<std::mutex> lock(impl_->mutex);
        if (capture_->pcm.size() > cutSample) capture_->pcm.resize(cutSample);
        // A passage that starts at or after the stop is dropped; those before it end at the stop
        // at the latest.
        auto& passages = capture_->passages;
        while (!passages.empty() && passages.back().startMs >= stopMs) passages.pop_back();
        for (auto& p : passages) {
            p.endMs = std::min(p.endMs, stopMs);
            // Words after the stop were never heard.
            while (!p.wordMs.empty() && p.wordMs.back() >= stopMs) p.wordMs.pop_back();
        }
    }
    // Written after the trim, so with cutAtStop the file holds only what was heard.
    if (!options_.wavPath.empty() && !capture_->writeWav(options_.wavPath))
        std::fprintf(stderr, "glowmoth: cannot write %s\n", options_.wavPath.c_str());
    // With the engine cleared, later speak, finish and stop calls do nothing.
    impl_->engine = nullptr;
}

// The virtual clock is set to each passage's due time before speak. Synchronous rendering finishes
// the passage inside speak, so the next one queues behind it as on a live voice. cutAtStop is off,
// so the last passage is rendered to its end, though the clock stops at its due time.
std::shared_ptr<const SpeechCapture> captureOnShowClock(const std::vector<TimedPassage>& passages,
                                                        uint32_t limitMs) {
    uint32_t now = 0;
    CaptureSpeechBackend::Options options;
    options.clock = [&now] { return now; };
    options.synchronous = true;
    options.cutAtStop = false;
    options.limitMs = limitMs;
    CaptureSpeechBackend backend(options);
    if (!backend.open()) return nullptr;
    for (const TimedPassage& p : passages) {
        now = p.dueMs;
        backend.speak(p.text);
    }
    backend.stop();
    return backend.capture();
}
