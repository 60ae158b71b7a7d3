/*
 * Keeps one entry per passage handed to the voice and, on each update, reads the words the voice's
 * record holds for it, places them on the show clock and rebuilds the passage's cues when that
 * placing changes. Placing takes one of two paths: placeLive and keepWhatWasHeard for a live voice
 * that is playing, or placeQueued for passages laid end to end as a capture renders them, whether
 * by the voice or by the track's own capture. handedOver must come before the update that places a
 * passage, and update before at, which only reads the entries' cues.
 */
#include "show/CaptionTrack.h"

#include "show/SpeechBackend.h"
#include "show/SpeechLive.h"

#include <algorithm>
#include <cmath>

namespace {

// Clamps below kNotYetMs so a placed time is never taken for "not yet". For example, -5 becomes 0
// and 5e9 becomes kNotYetMs - 1.
std::uint32_t clampMs(double ms)
{
    return static_cast<std::uint32_t>(std::clamp(ms, 0.0, double(kNotYetMs - 1)));
}

// Compares every field, so place rebuilds cues only when something actually moved.
bool samePlacing(const SpokenPassage& a, const SpokenPassage& b)
{
    return a.startMs == b.startMs && a.endMs == b.endMs && a.wordMs == b.wordMs && a.text == b.text;
}

// A live passage's placing is kept up to date while it can still move (the
// device's pace rises after a stall); this long after its end it is left be.
constexpr std::uint32_t kSettledMs = 5000;

}  // namespace

// Each sample's voice-clock time is shifted so that played.handedMs lands on handedShowMs. For
// example, with handedShowMs 10000, handedMs 500 and a sample heard at 750, the show time is
// 10250. A heard time before the hand-over counts as the hand-over itself.
bool placeLive(const LivePassage& played, const PassageWords& words, std::uint32_t handedShowMs,
               const std::function<double(std::uint64_t)>& heardMs, SpokenPassage& out)
{
    if (std::isnan(played.deviceMs))
        return false;
    bool known = true;
    auto show = [&](std::uint64_t sample) {
        const double heard = heardMs(played.firstSample + sample);
        if (!std::isfinite(heard))
            known = false;
        return clampMs(double(handedShowMs) + std::max(0.0, heard - played.handedMs));
    };
    SpokenPassage placed;
    placed.text = words.words;
    placed.startMs = show(0);
    for (std::uint64_t sample : words.wordSamples)
        placed.wordMs.push_back(show(sample));
    placed.endMs = words.complete ? show(words.samples) : kNotYetMs;
    // Any non-finite heard time leaves out untouched, so the caller can keep the placing it had.
    if (!known)
        return false;
    out = std::move(placed);
    return true;
}

// For example, at showMs 2000, a word placed at 1800 before and 1900 now keeps 1800, while one
// placed at 2500 before and 2600 now takes 2600. The second pass then lifts each word to at least
// the one before it: with start 1000 and words 1800, 1700, the words become 1800 and 1800.
void keepWhatWasHeard(const SpokenPassage& before, SpokenPassage& now, std::uint32_t showMs)
{
    // A time already past was heard where it was placed then.
    auto kept = [showMs](std::uint32_t was, std::uint32_t is) { return was <= showMs ? was : is; };
    now.startMs = kept(before.startMs, now.startMs);
    // Only the words both placings hold are compared; words new to `now` keep their new times.
    for (std::size_t k = 0; k < now.wordMs.size() && k < before.wordMs.size(); ++k)
        now.wordMs[k] = kept(before.wordMs[k], now.wordMs[k]);
    // An end that was still unknown has nothing heard to keep.
    if (before.endMs != kNotYetMs)
        now.endMs = kept(before.endMs, now.endMs);
    // A pace that fell must not bring a word still to come before one heard.
    std::uint32_t latest = now.startMs;
    for (std::uint32_t& word : now.wordMs)
        latest = word = std::max(word, latest);
    if (now.endMs != kNotYetMs)
        now.endMs = std::max(now.endMs, latest);
}

// For example, at 22050 Hz with queue.end 44100 and handedShowMs 1500 (33075 samples), the start
// is 44100, so startMs is 2000 and a word at sample 11025 is placed at 2500.
bool placeQueued(const PassageWords& words, int sampleRate, std::uint32_t handedShowMs, Queue& queue,
                 SpokenPassage& out)
{
    // Once unknown, the queue stays unknown for the rest of this pass, so no later passage is
    // placed.
    if (sampleRate <= 0 || !queue.known) {
        queue.known = false;
        return false;
    }
    const auto rate = static_cast<std::uint64_t>(sampleRate);
    auto ms = [rate](std::uint64_t sample) { return clampMs(double(sample * 1000 / rate)); };
    const std::uint64_t start = std::max(queue.end, std::uint64_t(handedShowMs) * rate / 1000);
    out.text = words.words;
    out.startMs = ms(start);
    out.wordMs.clear();
    for (std::uint64_t sample : words.wordSamples)
        out.wordMs.push_back(ms(start + sample));
    out.endMs = words.complete ? ms(start + words.samples) : kNotYetMs;
    // An incomplete passage has no known end, so the passage after it cannot be placed yet.
    queue.known = words.complete;
    queue.end = start + words.samples;
    return true;
}

CaptionTrack::CaptionTrack() = default;

// The track's own capture is dropped, not stopped: a stop would first render
// everything still queued.
CaptionTrack::~CaptionTrack() = default;

void CaptionTrack::handedOver(const char16_t* text, std::size_t number, std::uint32_t showMs)
{
    // A null text adds no entry, and the own capture's numbering (entry index + 1) then skips it.
    if (!text)
        return;
    Entry entry;
    entry.text = text;
    entry.number = number;
    entry.handedMs = showMs;
    entries.push_back(std::move(entry));
}

void CaptionTrack::readWords(const SpokenWords* record, Entry& entry, std::uint32_t number)
{
    // A complete record no longer changes, so it is read only once; an incomplete one is read
    // again on each update, and a failed read keeps the previous one.
    if (!record || (entry.read && entry.words.complete))
        return;
    PassageWords words;
    if (record->read(number, words)) {
        entry.words = std::move(words);
        entry.read = true;
    }
}

void CaptionTrack::place(Entry& entry, bool placed, SpokenPassage heard)
{
    // Cues are rebuilt only when the placed flag or the placing changes; an unplaced entry has no
    // cues.
    if (placed == entry.placed && (!placed || samePlacing(heard, entry.heard)))
        return;
    entry.placed = placed;
    entry.heard = std::move(heard);
    entry.cues = placed ? passageCues(entry.heard) : std::vector<Cue>();
}

void CaptionTrack::feedOwnCapture()
{
    // The capture is made at most once; after a failed open it is never tried again.
    if (!own && !ownFailed) {
        CaptureSpeechBackend::Options options;
        // Each passage is handed over at its own show time, however late
        // the capture starts.
        options.clock = [this] { return ownClock; };
        options.keepAudio = false;
        options.cutAtStop = false;
        own.reset(new CaptureSpeechBackend(options));
        if (!own->open()) {
            own.reset();
            ownFailed = true;
        }
    }
    for (; own && ownFed < entries.size(); ++ownFed) {
        // Set before speak so the capture's clock reads this entry's hand-over time.
        ownClock = entries[ownFed].handedMs;
        own->speak(entries[ownFed].text);
    }
}

void CaptionTrack::update(SpeechBackend* voice, std::uint32_t showMs)
{
    auto* live = dynamic_cast<LiveSpeechBackend*>(voice);
    if (live && live->playing()) {
        const SpokenWords* record = live->spokenWords();
        const std::vector<LivePassage> played = live->passages();
        const std::function<double(std::uint64_t)> heardMs = [live](std::uint64_t position) {
            return live->heardTimeOfSample(position);
        };
        for (Entry& entry : entries) {
            // Skips an entry whose end has been past for over kSettledMs. For example, endMs 10000
            // is skipped from showMs 15001. The first test keeps endMs + kSettledMs from wrapping.
            if (entry.placed && entry.heard.endMs < kNotYetMs - kSettledMs && entry.heard.endMs + kSettledMs < showMs)
                continue;
            // Number 0 means there was no voice; a number beyond the played list has no record on
            // the device yet.
            if (entry.number == 0 || entry.number > played.size())
                continue;
            readWords(record, entry, static_cast<std::uint32_t>(entry.number));
            SpokenPassage heard;
            const bool placed =
                entry.read && placeLive(played[entry.number - 1], entry.words, entry.handedMs, heardMs, heard);
            if (placed && entry.placed)
                keepWhatWasHeard(entry.heard, heard, showMs);
            // A failed re-placing keeps the cues of an entry placed before.
            if (placed || !entry.placed)
                place(entry, placed, std::move(heard));
        }
        return;
    }

    // A voice that renders (a capture) keeps its own record, numbered as
    // speak counted; for any other, the track's own capture renders the
    // passages, numbered in the order handed over.
    const SpokenWords* record = voice && !live ? voice->spokenWords() : nullptr;
    const bool ownNumbers = record == nullptr;
    if (ownNumbers) {
        feedOwnCapture();
        record = own ? own->spokenWords() : nullptr;
    }
    if (!record)
        return;
    // A fresh queue each pass lays every passage again from the first, each depending on those
    // before it.
    Queue queue;
    for (std::size_t k = 0; k < entries.size(); ++k) {
        Entry& entry = entries[k];
        readWords(record, entry, static_cast<std::uint32_t>(ownNumbers ? k + 1 : entry.number));
        SpokenPassage heard;
        const bool placed = entry.read && placeQueued(entry.words, record->sampleRate(), entry.handedMs, queue, heard);
        // An entry not read yet holds back every entry after it.
        if (!entry.read)
            queue.known = false;
        place(entry, placed, std::move(heard));
    }
}

// Only the latest-begun cue is considered: if it has gone, nothing is shown, even when an earlier
// cue would still be up.
const Cue* CaptionTrack::at(std::uint32_t showMs, std::size_t* spoken) const
{
    if (spoken)
        *spoken = kNoWord;
    // The latest cue begun by now, unless it has gone. A passage's last cue
    // gives way to the next passage's first.
    const Cue* shown = nullptr;
    std::uint32_t until = 0;
    std::uint32_t nextStart = kNotYetMs;
    for (auto entry = entries.rbegin(); entry != entries.rend() && !shown; ++entry) {
        const std::vector<Cue>& cues = entry->cues;
        for (auto cue = cues.rbegin(); cue != cues.rend(); ++cue) {
            if (cue->startMs == kNotYetMs || cue->startMs > showMs)
                continue;
            shown = &*cue;
            // Only a passage's last cue is cut at the next passage's first start, and never before
            // its own start.
            until = cue == cues.rbegin() ? std::min(cue->endMs, std::max(nextStart, cue->startMs)) : cue->endMs;
            break;
        }
        // Set after scanning a passage, so it holds the first start of the passage scanned just
        // before, which is the later one.
        if (!cues.empty() && cues.front().startMs != kNotYetMs)
            nextStart = cues.front().startMs;
    }
    if (!shown || showMs >= until)
        return nullptr;
    if (spoken)
        *spoken = spokenWord(*shown, showMs);
    return shown;
}

// Matched by address, so the cue must come from at since the last update; place replaces a
// passage's cue vector.
bool CaptionTrack::locate(const Cue* cue, std::size_t& passage, std::size_t& index) const
{
    for (std::size_t k = 0; k < entries.size(); ++k) {
        const std::vector<Cue>& cues = entries[k].cues;
        if (!cues.empty() && cue >= cues.data() && cue < cues.data() + cues.size()) {
            passage = k;
            index = static_cast<std::size_t>(cue - cues.data());
            return true;
        }
    }
    return false;
}

void CaptionTrack::finishTiming()
{
    // Without an own capture there is nothing to wait for.
    if (own)
        own->finish();
}
