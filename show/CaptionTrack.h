// What the captions show at each moment of the show: the passages the
// presentation handed to the voice, when their words are heard, and their
// cues on the show's clock.
//
// Where each word lies in its passage's audio is what the engine said while
// rendering it (show/SpokenWords.h). When that audio is heard depends on the
// voice:
//
//   - the live voice on a sound device: its passage records and where the
//     device is in its stream (its PulseAudio stream's account, or SDL
//     audio's measured pace: show/SpeechLive.h) say when each word's sample
//     is heard,
//     on the voice's clock. The show time is the hand-over's plus the time
//     since the hand-over on that clock, so the show never needs the voice's
//     clock, and the loop's own lateness in firing steps cancels out.
//   - another voice that renders (a capture): each passage starts at its
//     hand-over, or where the one before ends if that is later, as a capture
//     lays them.
//   - a voice that renders nothing (the silent voice, the live voice without
//     a device): a capture of the track's own, started the first time it is
//     needed, renders what was handed over on a worker thread, and the
//     captions run on the timing the voice would have, queued as above.
//
// update and at run on the main loop and never wait on the voice.
#pragma once

#include "show/CaptionCues.h"
#include "show/SpokenWords.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CaptureSpeechBackend;
class SpeechBackend;
struct LivePassage;

// A passage the live voice played: word k is heard at
// heardMs(firstSample + wordSamples[k]) on the voice's clock, and its show
// time is handedShowMs plus the time since played.handedMs. False until the
// device has taken its first sample.
bool placeLive(const LivePassage& played, const PassageWords& words, std::uint32_t handedShowMs,
               const std::function<double(std::uint64_t)>& heardMs, SpokenPassage& out);

// A live passage placed again (`now`) after it was placed as `before`. The
// device's pace applies to every sample alike, so a stall that raises it
// moves the times of samples heard before the stall too; what was heard by
// showMs keeps the time it was placed at, so a caption already shown or gone
// does not jump about, and only what is still to come moves.
void keepWhatWasHeard(const SpokenPassage& before, SpokenPassage& now, std::uint32_t showMs);

// Where the passages before end, in samples of show time; unknown while one
// of them is still being rendered.
struct Queue {
    bool known = true;
    std::uint64_t end = 0;
};

// A passage queued behind the ones before it, counted in samples as a capture
// counts them: it starts at its hand-over or at queue.end, whichever is
// later. Moves queue to the passage's end (unknown until it is complete).
// False while the start is unknown.
bool placeQueued(const PassageWords& words, int sampleRate, std::uint32_t handedShowMs, Queue& queue,
                 SpokenPassage& out);

class CaptionTrack {
public:
    CaptionTrack();
    ~CaptionTrack();
    CaptionTrack(const CaptionTrack&) = delete;
    CaptionTrack& operator=(const CaptionTrack&) = delete;

    // The presentation handed the voice `text` at show time showMs: the
    // voice's passage `number` (passagesSpoken() after speak; 0 when there
    // was no voice). The text must live as long as the track.
    void handedOver(const char16_t* text, std::size_t number, std::uint32_t showMs);

    // Reads what the voice (the started one, or null) knows now. Never
    // waits: what it cannot read now it reads next time.
    void update(SpeechBackend* voice, std::uint32_t showMs);

    // The cue up at showMs, or null; `spoken`, when given, receives the
    // passage word being spoken then (kNoWord: none).
    const Cue* at(std::uint32_t showMs, std::size_t* spoken = nullptr) const;

    std::size_t passageCount() const { return entries.size(); }
    // The index, among the passages handed over, of the one a cue belongs
    // to, and the cue's index in it; false for a cue not of this track.
    bool locate(const Cue* cue, std::size_t& passage, std::size_t& index) const;

    // Waits until the track's own capture, when it has one, has rendered all
    // it was handed: for tests on a virtual clock, which cannot wait in time.
    void finishTiming();

private:
    struct Entry {
        const char16_t* text = nullptr;
        std::size_t number = 0;
        std::uint32_t handedMs = 0;
        PassageWords words;     // the last read of the voice's record
        bool read = false;      // words holds a read
        SpokenPassage heard;    // as placed last
        bool placed = false;
        std::vector<Cue> cues;
    };

    void readWords(const SpokenWords* record, Entry& entry, std::uint32_t number);
    void place(Entry& entry, bool placed, SpokenPassage heard);
    void feedOwnCapture();

    std::vector<Entry> entries;
    std::unique_ptr<CaptureSpeechBackend> own;  // for a voice that renders nothing
    bool ownFailed = false;
    std::size_t ownFed = 0;
    std::uint32_t ownClock = 0;
};
