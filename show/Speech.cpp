// The process-wide voice: empty at start, served by startSpeech, speak and
// stopSpeech on the main thread.
#include "show/Speech.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "show/SpeechBackend.h"

namespace {

// Null while no voice is started; every call below checks it first.
std::unique_ptr<SpeechBackend> voice;
// Reset by startSpeechWith. speak adds one for each passage it hands over, so the first passage is
// number 1.
std::size_t spoken = 0;  // passages handed to the voice since it started

class SilentSpeechBackend : public SpeechBackend {
public:
    bool open() override { return true; }
    void speak(const char16_t*) override {}
    void stop() override {}
};

}  // namespace

std::unique_ptr<SpeechBackend> makeSilentSpeechBackend() { return std::make_unique<SilentSpeechBackend>(); }

std::unique_ptr<SpeechBackend> makeSpeechBackendFromEnvironment() {
    const char* choice = std::getenv("GLOWMOTH_SPEECH");
    std::string name = choice ? choice : "";
    if (name == "silent") return makeSilentSpeechBackend();
    // A bare "capture" leaves wavPath empty, so nothing is written at stop; "capture:out.wav"
    // writes out.wav.
    if (name == "capture" || name.compare(0, 8, "capture:") == 0) {
        CaptureSpeechBackend::Options options;
        if (name.size() > 8) options.wavPath = name.substr(8);
        return std::make_unique<CaptureSpeechBackend>(options);
    }
    // Any other value, or none, gives the live backend.
    return makeLiveSpeechBackend();
}

// The old voice is stopped first, so a backend that fails to open leaves no voice at all rather
// than the previous one.
bool startSpeechWith(std::unique_ptr<SpeechBackend> backend) {
    stopSpeech();
    spoken = 0;
    if (backend && backend->open()) voice = std::move(backend);
    return voice != nullptr;
}

bool speechStarted() { return voice != nullptr; }

SpeechBackend* speechBackend() { return voice.get(); }

void startSpeech() { startSpeechWith(makeSpeechBackendFromEnvironment()); }

void speak(const char16_t* text) {
    if (!voice || !text) return;
    ++spoken;
    voice->speak(text);
}

// 0 while no voice is started, whatever count remains from an earlier voice.
std::size_t passagesSpoken() { return voice ? spoken : 0; }

void stopSpeech() {
    if (!voice) return;
    voice->stop();
    voice.reset();
}
