#include "show/CaptionTrack.h"

#include <algorithm>

namespace {

std::uint32_t later(std::uint32_t at, std::uint32_t by)
{
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(at) + by, kNotYetMs - 1));
}

bool sameKnowledge(const HeardPassage& a, const HeardPassage& b)
{
    return a.placed == b.placed && a.delayMs == b.delayMs && a.wordMs.size() == b.wordMs.size() &&
           a.lengthMs == b.lengthMs && a.complete == b.complete && a.words == b.words;
}

}  // namespace

void CaptionTrack::handedOver(std::size_t number, std::uint32_t showMs)
{
    Entry entry;
    entry.number = number;
    entry.handedMs = showMs;
    entries.push_back(entry);
}

void CaptionTrack::update(const WordTimeline* timeline)
{
    if (!timeline)
        return;
    for (Entry& entry : entries) {
        if (entry.heard.complete && entry.heard.placed)
            continue;
        HeardPassage heard;
        if (!timeline->read(entry.number, heard) || sameKnowledge(heard, entry.heard))
            continue;
        entry.heard = std::move(heard);
        entry.cues.clear();
        if (!entry.heard.placed)
            continue;
        SpokenPassage passage;
        passage.startMs = later(entry.handedMs, entry.heard.delayMs);
        passage.endMs = entry.heard.complete ? later(passage.startMs, entry.heard.lengthMs) : kNotYetMs;
        passage.text = entry.heard.words;
        for (std::uint32_t ms : entry.heard.wordMs)
            passage.wordMs.push_back(later(passage.startMs, ms));
        entry.cues = passageCues(passage);
    }
}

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
            until = cue == cues.rbegin() ? std::min(cue->endMs, std::max(nextStart, cue->startMs)) : cue->endMs;
            break;
        }
        if (!cues.empty() && cues.front().startMs != kNotYetMs)
            nextStart = cues.front().startMs;
    }
    if (!shown || showMs >= until)
        return nullptr;
    if (spoken)
        *spoken = spokenWord(*shown, showMs);
    return shown;
}
