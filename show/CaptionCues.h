// Captions for the narration: the words of each spoken passage (as the
// speech layer read them, markup removed) broken into short lines and cues,
// each cue timed by when its words are heard. The live show draws them and
// glowmoth-render writes them to files, so both split and time alike.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Longest caption line, in characters, and lines per cue: the usual limits
// that keep a caption readable at a glance.
constexpr std::size_t kCaptionLineLength = 42;
constexpr std::size_t kCaptionLinesPerCue = 2;

// A time not reached yet: a word not heard so far, or the end of a passage
// that is still being spoken.
constexpr std::uint32_t kNotYetMs = 0xFFFFFFFFu;

// A passage as heard, in ms of show time.
struct SpokenPassage {
    std::uint32_t startMs = 0;  // its first sample
    std::uint32_t endMs = 0;    // its last sample; kNotYetMs while it is still spoken
    std::string text;           // UTF-8, no markup, words separated by blanks
    // When each word (the text split at blanks) begins to be heard. Empty
    // when the voice did not say: the span is then shared among the words
    // by their characters. Shorter than the words: the rest are not heard yet.
    std::vector<std::uint32_t> wordMs = {};
};

// One word as a cue shows it. A word longer than a line is cut, and each
// piece is a CueWord of the same word.
struct CueWord {
    std::size_t line = 0;     // index into the cue's lines
    std::size_t begin = 0;    // its bytes in that line: [begin, end)
    std::size_t end = 0;
    std::size_t word = 0;     // its index among the passage's words
    std::uint32_t startMs = kNotYetMs;
};

struct Cue {
    std::uint32_t startMs = 0;  // its first word is heard
    std::uint32_t endMs = 0;    // it leaves the screen
    std::vector<std::string> lines;
    std::vector<CueWord> words = {};
    // The voice speaks this cue's words until then: the next cue's start,
    // or the passage's end for its last cue, which may stay longer to be read.
    std::uint32_t voiceEndMs = 0;
};

// Number of characters (code points) in a UTF-8 string.
std::size_t characterCount(const std::string& utf8);

// Breaks text at blanks into lines of at most maxLength characters. A word
// longer than a line is cut into line-sized pieces.
std::vector<std::string> wrapText(const std::string& text, std::size_t maxLength = kCaptionLineLength);

// The text of each cue, as lines: sentences are kept together in a cue when
// they fit, and a cue ends at a sentence's end where it can; a sentence too
// long for one cue runs on over several, kCaptionLinesPerCue lines each.
std::vector<std::vector<std::string>> captionBlocks(const std::string& text);

// How long a cue of this many characters must stay up to be read.
std::uint32_t readingMs(std::size_t characters);

// The cues of one passage, its caption blocks in order. A cue appears when
// its first word is heard and gives way to the next when that one's first
// word is; the last leaves at the passage's end, or when it has been up for
// its reading time if that is later. No cues for a passage without words.
std::vector<Cue> passageCues(const SpokenPassage& passage);

// A passage's last cue never stays past the next passage's first cue.
void endBefore(std::vector<Cue>& cues, const std::vector<Cue>& next);

// All passages' cues, in order.
std::vector<Cue> buildCues(const std::vector<SpokenPassage>& passages);

// The passage word being spoken at showMs during the cue: the last of its
// words heard by then, while the voice is on the cue. kNoWord otherwise.
constexpr std::size_t kNoWord = static_cast<std::size_t>(-1);
std::size_t spokenWord(const Cue& cue, std::uint32_t showMs);
