/*
 * Turns caption cues into SubRip or WebVTT text. formatSrt and formatVtt both pass the cues to
 * formatCues, which writes each cue's number or header, its time range and its lines. For WebVTT
 * the lines come from timedLines, which escapes the text and puts a timestamp tag before each word
 * whose time lies inside the cue and after the tag before it.
 */
#include "tools/render/Captions.h"

#include <cstdio>

namespace {

// Escapes the three characters that WebVTT cue text would read as markup, so the timestamp tags
// added by timedLines are the only tags.
std::string escapeVtt(const std::string& text)
{
    std::string out;
    for (char c : text) {
        if (c == '&') out += "&amp;";
        else if (c == '<') out += "&lt;";
        else if (c == '>') out += "&gt;";
        else out += c;
    }
    return out;
}

// A WebVTT cue's lines with the words' times between them. A timestamp must
// lie after the cue's start and before its end, each after the one before.
std::vector<std::string> timedLines(const Cue& cue)
{
    std::vector<std::string> lines;
    std::uint32_t last = cue.startMs;
    std::size_t piece = 0;
    for (std::size_t l = 0; l < cue.lines.size(); ++l) {
        const std::string& line = cue.lines[l];
        std::string out;
        std::size_t copied = 0;
        // The words are walked once across all lines, and each line takes the run whose line index
        // matches it, so the words must come grouped by line, in line order.
        for (; piece < cue.words.size() && cue.words[piece].line == l; ++piece) {
            const CueWord& w = cue.words[piece];
            // A skipped word gets no tag, and its text stays in the next chunk copied. E.g. in a
            // cue from 1000 to 3000, words at 1000, 1500 and 1500 give one tag, on the second
            // word.
            if (w.startMs == kNotYetMs || w.startMs <= last || w.startMs >= cue.endMs) continue;
            out += escapeVtt(line.substr(copied, w.begin - copied));
            out += "<" + formatTimestamp(w.startMs, '.') + ">";
            copied = w.begin;
            last = w.startMs;
        }
        out += escapeVtt(line.substr(copied));
        lines.push_back(out);
    }
    return lines;
}

std::string formatCues(const std::vector<Cue>& cues, bool vtt)
{
    std::string out = vtt ? "WEBVTT\n\n" : "";
    const char separator = vtt ? '.' : ',';
    unsigned number = 0;
    for (const Cue& cue : cues) {
        ++number;
        if (!vtt) out += std::to_string(number) + "\n";
        out += formatTimestamp(cue.startMs, separator) + " --> " + formatTimestamp(cue.endMs, separator) + "\n";
        for (const std::string& line : vtt ? timedLines(cue) : cue.lines) out += line + "\n";
        out += "\n";
    }
    return out;
}

}  // namespace

// E.g. 3723004 ms gives 01:02:03.004; past 99 hours the hours field grows wider instead of
// wrapping.
std::string formatTimestamp(std::uint32_t ms, char fractionSeparator)
{
    const std::uint32_t hours = ms / 3600000;
    const std::uint32_t minutes = ms / 60000 % 60;
    const std::uint32_t seconds = ms / 1000 % 60;
    const std::uint32_t millis = ms % 1000;
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02u:%02u:%02u%c%03u", static_cast<unsigned>(hours),
                  static_cast<unsigned>(minutes), static_cast<unsigned>(seconds), fractionSeparator,
                  static_cast<unsigned>(millis));
    return buffer;
}

std::string formatSrt(const std::vector<Cue>& cues) { return formatCues(cues, false); }

std::string formatVtt(const std::vector<Cue>& cues) { return formatCues(cues, true); }
