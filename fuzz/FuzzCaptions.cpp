// Caption building over arbitrary words: every cue keeps to two lines of 42
// characters, no character of the text is lost or invented, and the cues
// follow each other in order, timed by the span or by arbitrary word times.
#include "tools/render/Captions.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

std::string withoutBlanks(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c != ' ') out += c;
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size < 5) return 0;
    SpokenPassage passage;
    passage.startMs = static_cast<std::uint32_t>(data[0]) * 1000u;
    passage.endMs = passage.startMs + static_cast<std::uint32_t>(data[1] | (data[2] << 8)) * 10u;
    // Bit 0: the voice reports word times (derived from the text's bytes);
    // bit 1: the passage is still being spoken.
    const bool timed = data[3] & 1;
    if (data[3] & 2) passage.endMs = kNotYetMs;
    // The speech layer hands over words with single blanks between them.
    for (std::size_t i = 4; i < size; ++i) {
        const char c = static_cast<char>(data[i]);
        passage.text += (c == '\n' || c == '\t' || c == '\r') ? ' ' : c;
    }
    if (timed) {
        std::uint32_t at = passage.startMs;
        for (std::size_t i = 4; i < size; ++i)
            if (data[i] == ' ' && passage.wordMs.size() < size / 2) passage.wordMs.push_back(at += data[i - 1]);
    }

    const std::vector<Cue> cues = passageCues(passage);
    std::string seen;
    std::uint32_t at = passage.startMs;
    for (std::size_t i = 0; i < cues.size(); ++i) {
        const Cue& cue = cues[i];
        if (cue.lines.empty() || cue.lines.size() > kCaptionLinesPerCue) std::abort();
        for (const std::string& line : cue.lines) {
            if (line.empty() || characterCount(line) > kCaptionLineLength) std::abort();
            seen += line;
        }
        if (cue.startMs == kNotYetMs) continue;
        if (cue.startMs < at || cue.endMs < cue.startMs || cue.voiceEndMs > cue.endMs) std::abort();
        const bool last = i + 1 == cues.size();
        if (!last && cue.endMs != cues[i + 1].startMs) std::abort();
        if (last && passage.endMs != kNotYetMs) {
            // It stays to the passage's end, longer only to be read.
            std::size_t characters = 0;
            for (const std::string& line : cue.lines) characters += characterCount(line);
            if (cue.endMs < passage.endMs ||
                cue.endMs > std::max<std::uint64_t>(passage.endMs, std::uint64_t(cue.startMs) + readingMs(characters)))
                std::abort();
        }
        const std::size_t word = spokenWord(cue, cue.startMs);
        if (word != kNoWord && (cue.words.empty() || word < cue.words.front().word || word > cue.words.back().word))
            std::abort();
        at = cue.startMs;
    }
    if (withoutBlanks(seen) != withoutBlanks(passage.text)) std::abort();
    if (!timed && !cues.empty() && passage.endMs != kNotYetMs && cues.front().startMs != passage.startMs) std::abort();

    (void)formatSrt(cues);
    (void)formatVtt(cues);
    return 0;
}
