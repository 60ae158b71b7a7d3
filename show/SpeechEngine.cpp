#include "show/SpeechEngine.h"

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>

#include <locale.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

// Where the passage's words begin in its audio. espeak-ng reports each word
// it speaks by its character position in the run it was given and its time
// into that run's audio. The runs' characters, blanks aside, are the
// passage's words' characters in order, which places each run among them.
class WordTracker {
public:
    WordTracker(const std::string& words, const SpeechEngine::WordSink& sink, int sampleRate)
        : sink_(sink), sampleRate_(sampleRate) {
        size_t word = 0;
        bool inWord = false;
        for (size_t i = 0; i < words.size(); ++i) {
            if (words[i] == ' ') {
                if (inWord) ++word;
                inWord = false;
            } else if (startsCharacter(words[i])) {
                wordOfLetter_.push_back(word);
                inWord = true;
            }
        }
    }

    // Before a run goes to the engine, starting at the given sample.
    void startRun(const std::string& run, size_t sample) {
        runStart_ = sample;
        runWords_.clear();
        for (char c : run) {
            if (!startsCharacter(c)) continue;
            if (c == ' ' || wordOfLetter_.empty()) {
                runWords_.push_back(kBlank);
            } else {
                runWords_.push_back(wordOfLetter_[std::min(letters_, wordOfLetter_.size() - 1)]);
                ++letters_;
            }
        }
    }

    // A word event: its character position in the run (from 1) and its time
    // into the run's audio. Numbers and hyphenated words give several events
    // for one word; the first counts.
    void event(int position, int audioMs) {
        if (position < 1 || size_t(position) > runWords_.size() || audioMs < 0) return;
        size_t k = size_t(position) - 1;
        while (k < runWords_.size() && runWords_[k] == kBlank) ++k;
        if (k == runWords_.size()) return;
        tell(runWords_[k], runStart_ + size_t((long long)audioMs * sampleRate_ / 1000));
    }

    // After the run: its words the engine said nothing of begin at its end.
    void endRun(size_t sample) {
        for (auto w = runWords_.rbegin(); w != runWords_.rend(); ++w) {
            if (*w == kBlank) continue;
            tell(*w, sample);
            break;
        }
    }

private:
    static constexpr size_t kBlank = size_t(-1);
    static bool startsCharacter(char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }

    void tell(size_t upTo, size_t sample) {
        sample = std::max(sample, lastSample_);
        for (; next_ <= upTo; ++next_) sink_(next_, sample);
        lastSample_ = sample;
    }

    const SpeechEngine::WordSink& sink_;
    int sampleRate_;
    std::vector<size_t> wordOfLetter_;  // the word of each character of the words, blanks aside
    std::vector<size_t> runWords_;      // the word of each character of the run, or kBlank
    size_t letters_ = 0;                // the words' characters placed in runs so far
    size_t runStart_ = 0;
    size_t next_ = 0;                   // the first word not told yet
    size_t lastSample_ = 0;
};

// espeak-ng keeps its state in globals: one rendering at a time, and the
// callback finds its sink through these.
std::mutex engineLock;
const SpeechEngine::Sink* currentSink = nullptr;
WordTracker* currentWords = nullptr;
size_t currentSamples = 0;  // made for the sink so far in this passage, its leading silence too
int currentVolume = 100;
bool currentStopped = false;

int onSynth(short* wav, int count, espeak_EVENT* events) {
    if (currentStopped) return 1;
    for (espeak_EVENT* e = events; currentWords && e && e->type != espeakEVENT_LIST_TERMINATED; ++e)
        if (e->type == espeakEVENT_WORD) currentWords->event(e->text_position, e->audio_position);
    if (!wav || count <= 0) return 0;
    if (currentVolume != 100) {
        for (int i = 0; i < count; ++i) wav[i] = short(wav[i] * currentVolume / 100);
    }
    currentSamples += size_t(count);
    if (!(*currentSink)(reinterpret_cast<const int16_t*>(wav), size_t(count))) {
        currentStopped = true;
        return 1;
    }
    return 0;
}

bool endsClause(const std::string& text) {
    size_t i = text.size();
    while (i > 0 && text[i - 1] != 0 && std::strchr(" \"')]", text[i - 1])) --i;
    return i > 0 && text[i - 1] != 0 && std::strchr(".,;:!?", text[i - 1]);
}

// Audio is handed over in pieces of this length, so a stop is noticed soon.
constexpr int kChunkMs = 50;

// espeak-ng switches the whole process to a UTF-8 LC_CTYPE when it starts,
// for its own character classes. The rest of the program must keep the
// locale it runs in (X, for one, stores the window title differently under
// another), so the process's locale is put back once the engine has started,
// and the engine gets its character locale per thread, for each rendering
// only: renderings run on the speech worker threads, or on the caller's in
// synchronous capture, and uselocale touches no other thread.
locale_t engineLocale = locale_t(0);

class KeepProcessLocale {
public:
    KeepProcessLocale() {
        const char* current = std::setlocale(LC_ALL, nullptr);
        saved_ = current ? current : "C";
    }
    ~KeepProcessLocale() { std::setlocale(LC_ALL, saved_.c_str()); }

    // The process's locale with the character classes espeak-ng chose.
    static locale_t engineCharacters() {
        const char* chosen = std::setlocale(LC_CTYPE, nullptr);
        return chosen ? newlocale(LC_CTYPE_MASK, chosen, locale_t(0)) : locale_t(0);
    }

private:
    std::string saved_;
};

class EngineLocaleOnThisThread {
public:
    EngineLocaleOnThisThread() : previous_(engineLocale ? uselocale(engineLocale) : locale_t(0)) {}
    ~EngineLocaleOnThisThread() {
        if (previous_) uselocale(previous_);
    }

private:
    locale_t previous_;
};

}  // namespace

SpeechEngine* SpeechEngine::get() {
    static std::once_flag once;
    static SpeechEngine* engine = nullptr;
    std::call_once(once, [] {
        std::lock_guard<std::mutex> lock(engineLock);
        // Started from a backend's open, before its worker thread runs.
        KeepProcessLocale keep;
        // Through espeak_ng_* rather than espeak_Initialize: the latter exits
        // the process when the voice data is missing.
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        if (espeak_ng_Initialize(&context) != ENS_OK) {
            espeak_ng_ClearErrorContext(&context);
            return;
        }
        engineLocale = KeepProcessLocale::engineCharacters();
        if (espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, kChunkMs, nullptr) != ENS_OK) return;
        if (espeak_ng_SetVoiceByName("en") != ENS_OK) return;
        int rate = espeak_ng_GetSampleRate();
        if (rate <= 0) return;
        espeak_SetSynthCallback(onSynth);
        // Never deleted: espeak-ng cannot be started a second time reliably.
        engine = new SpeechEngine(rate);
    });
    return engine;
}

const char* SpeechEngine::version() {
    return espeak_Info(nullptr);
}

// Rate v asks for 175 words per minute times 3^(v/10). espeak-ng speaks from
// 80 to 450 words per minute; faster requests stop at 450. Below 80 the rate
// stays at 80 and the missing slowness becomes pauses between words: at
// 80 wpm a word lasts about 670 ms and one unit of word gap adds about 35 ms,
// so the gap is 19 units per extra "80 wpm" worth of length, up to three
// times the floor's length.
//
// Pitch v asks for the mean pitch times 2^(v/24). espeak-ng's pitch parameter
// (0..100, 50 normal) moves only the base of the intonation, so the range is
// scaled by the same factor to move the whole contour. The pitch slopes below
// were measured on espeak-ng 1.51's English voice: the median F0 lands within
// about 1% of the target from v = -17 to v = +20. Beyond those the engine's
// limits hold (about 0.6 and 1.7 times the normal pitch).
SpeechEngine::Parameters SpeechEngine::parameters(const VoiceSettings& voice) {
    Parameters p;
    double wpm = 175.0 * std::pow(3.0, voice.rate / 10.0);
    double slowness = std::min(80.0 / wpm, 3.0);
    p.wordsPerMinute = int(std::lround(std::clamp(wpm, 80.0, 450.0)));
    p.wordGap = slowness > 1.0 ? int(std::lround(19.0 * (slowness - 1.0))) : 0;

    double factor = std::pow(2.0, voice.pitch / 24.0);
    double base = voice.pitch < 0 ? 50.0 + 2.8 * voice.pitch : 50.0 + 2.5 * voice.pitch;
    p.pitch = int(std::lround(std::clamp(base, 0.0, 100.0)));
    p.range = int(std::lround(std::clamp(50.0 * factor, 0.0, 100.0)));
    return p;
}

bool SpeechEngine::render(const SpeechPassage& passage, const Sink& given, const WordSink& words) {
    std::lock_guard<std::mutex> lock(engineLock);
    EngineLocaleOnThisThread characters;
    // A passage starts with its first sound: the engine opens some words with
    // up to 60 ms of digital silence (the closure before a "p" or a "k"),
    // which would only push the voice behind its cue. A silence the markup
    // asks for at the start is kept. Words are told where they lie in what
    // the sink gets, so the samples dropped come off their positions; those
    // told before the first sound wait for it, when the drop is known.
    bool begun = false;
    size_t dropped = 0;
    std::vector<std::pair<size_t, size_t>> early;
    auto tellEarly = [&] {
        for (const auto& w : early) words(w.first, w.second > dropped ? w.second - dropped : 0);
        early.clear();
    };
    auto begin = [&] {
        begun = true;
        tellEarly();
    };
    const WordSink told = [&](size_t word, size_t sample) {
        if (!begun) early.emplace_back(word, sample);
        else words(word, sample > dropped ? sample - dropped : 0);
    };
    Sink sink = [&](const int16_t* samples, size_t count) {
        if (!begun) {
            size_t lead = 0;
            while (lead < count && samples[lead] == 0) ++lead;
            dropped += lead;
            if (lead == count) return true;
            begin();
            samples += lead;
            count -= lead;
        }
        return given(samples, count);
    };
    std::unique_ptr<WordTracker> tracker;
    if (words) tracker.reset(new WordTracker(passage.words, told, sampleRate_));
    currentSink = &sink;
    currentWords = tracker.get();
    currentSamples = 0;
    currentStopped = false;
    VoiceSettings voice = passage.start;
    std::vector<int16_t> quiet(size_t(sampleRate_ * kChunkMs / 1000), 0);

    size_t lastText = passage.items.size();
    for (size_t k = 0; k < passage.items.size(); ++k)
        if (passage.items[k].kind == SpeechItem::Text) lastText = k;

    for (size_t k = 0; k < passage.items.size(); ++k) {
        const SpeechItem& item = passage.items[k];
        if (currentStopped) break;
        switch (item.kind) {
        case SpeechItem::Rate: voice.rate = item.value; break;
        case SpeechItem::Pitch: voice.pitch = item.value; break;
        case SpeechItem::Volume: voice.volume = item.value; break;
        case SpeechItem::Silence: {
            size_t left = size_t((long long)item.value * sampleRate_ / 1000);
            if (left > 0 && !begun) begin();
            while (left > 0 && !currentStopped) {
                size_t n = std::min(left, quiet.size());
                currentSamples += n;
                if (!sink(quiet.data(), n)) currentStopped = true;
                left -= n;
            }
            break;
        }
        case SpeechItem::Text: {
            Parameters p = parameters(voice);
            espeak_SetParameter(espeakRATE, p.wordsPerMinute, 0);
            espeak_SetParameter(espeakWORDGAP, p.wordGap, 0);
            espeak_SetParameter(espeakPITCH, p.pitch, 0);
            espeak_SetParameter(espeakRANGE, p.range, 0);
            espeak_SetParameter(espeakVOLUME, 100, 0);
            currentVolume = std::clamp(voice.volume, 0, 100);
            // A run is a clause to the engine, which would drop the pause its
            // closing punctuation asks for; it is kept where more words
            // follow in the passage. Otherwise no end pause: a tag's silence
            // adds exactly its own length.
            unsigned flags = espeakCHARS_UTF8;
            if (k < lastText && endsClause(item.text)) flags |= espeakENDPAUSE;
            if (tracker) tracker->startRun(item.text, currentSamples);
            espeak_Synth(item.text.c_str(), item.text.size() + 1, 0, POS_CHARACTER, 0, flags, nullptr, nullptr);
            if (tracker && !currentStopped) tracker->endRun(currentSamples);
            break;
        }
        }
    }
    // A passage that never sounded: its words are all at its start.
    if (!currentStopped) tellEarly();
    bool completed = !currentStopped;
    currentSink = nullptr;
    currentWords = nullptr;
    return completed;
}
