/*
 * Turns a spoken passage's text into timed caption cues. captionBlocks cuts the text into
 * sentences, then into lines that wrapText wraps greedily, then into blocks of at most
 * kCaptionLinesPerCue lines. passageCues ties each blank-separated piece of those lines back to a
 * passage word through WordFinder and times it, from the passage's word times or by sharing its
 * span among characters. buildCues joins the passages' cues, cutting each passage's last cue off
 * where the next passage starts. spokenWord then reads a cue's word times to find the word being
 * heard at a given moment.
 */
#include "show/CaptionCues.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace {

// The length in bytes of the character at utf8[i]: a lead byte and the
// continuation bytes after it (three at most). A stray or malformed byte is
// a character of its own, so counting and cutting always agree.
std::size_t characterLength(const std::string& utf8, std::size_t i)
{
    std::size_t len = 1;
    // Continuation bytes count only after a lead byte with both top bits set; after an ASCII or
    // continuation byte the loop stops at once, leaving a length of 1.
    while (i + len < utf8.size() && len < 4 && (static_cast<unsigned char>(utf8[i + len]) & 0xc0) == 0x80 &&
           (static_cast<unsigned char>(utf8[i]) & 0xc0) == 0xc0)
        ++len;
    return len;
}

// Where each word (a run of anything but blanks) lies in text: [first, second).
std::vector<std::pair<std::size_t, std::size_t>> wordSpans(const std::string& text)
{
    std::vector<std::pair<std::size_t, std::size_t>> spans;
    std::size_t pos = 0;
    while (pos < text.size()) {
        while (pos < text.size() && text[pos] == ' ') ++pos;
        if (pos >= text.size()) break;
        std::size_t end = text.find(' ', pos);
        if (end == std::string::npos) end = text.size();
        spans.emplace_back(pos, end);
        pos = end;
    }
    return spans;
}

// Splits UTF-8 text into character-sized pieces.
std::vector<std::string> characters(const std::string& utf8)
{
    std::vector<std::string> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t len = characterLength(utf8, i);
        out.push_back(utf8.substr(i, len));
        i += len;
    }
    return out;
}

// Splits text after sentence-ending punctuation (with any closing quotes or
// brackets) that is followed by a blank.
std::vector<std::string> sentences(const std::string& text)
{
    std::vector<std::string> out;
    std::string current;
    for (std::size_t i = 0; i < text.size(); ++i) {
        current += text[i];
        const char c = text[i];
        // Only '.', '!' and '?' can end a sentence; the run of quotes, brackets and further
        // punctuation after one goes into the same sentence.
        if (c != '.' && c != '!' && c != '?') continue;
        std::size_t j = i + 1;
        while (j < text.size() && (text[j] == '"' || text[j] == '\'' || text[j] == ')' || text[j] == '.' ||
                                   text[j] == '!' || text[j] == '?'))
            current += text[j++];
        i = j - 1;
        // No blank after the run means no break, so "3.5" or "e.g.x" stays inside a sentence; the
        // end of the text counts as a break.
        if (j < text.size() && text[j] != ' ') continue;
        while (!current.empty() && current.front() == ' ') current.erase(current.begin());
        if (!current.empty()) out.push_back(current);
        current.clear();
    }
    while (!current.empty() && current.front() == ' ') current.erase(current.begin());
    if (!current.empty()) out.push_back(current);
    return out;
}

}  // namespace

std::size_t characterCount(const std::string& utf8)
{
    std::size_t count = 0;
    for (std::size_t i = 0; i < utf8.size(); i += characterLength(utf8, i)) ++count;
    return count;
}

std::vector<std::string> wrapText(const std::string& text, std::size_t maxLength)
{
    std::vector<std::string> lines;
    // A zero width would make the cutting loop below never finish, so it yields no lines.
    if (maxLength == 0) return lines;
    std::string line;
    std::size_t lineLength = 0;
    for (const auto& span : wordSpans(text)) {
        std::string word = text.substr(span.first, span.second - span.first);
        std::size_t wordLength = characterCount(word);
        // Widths are counted in characters, not bytes, and the joining blank counts as one.
        if (lineLength > 0 && lineLength + 1 + wordLength <= maxLength) {
            line += ' ';
            line += word;
            lineLength += 1 + wordLength;
            continue;
        }
        if (lineLength > 0) {
            lines.push_back(line);
            line.clear();
            lineLength = 0;
        }
        if (wordLength > maxLength) {
            std::vector<std::string> chars = characters(word);
            std::size_t k = 0;
            // With maxLength 4 a 10-character word gives "abcd" and "efgh", and "ij" starts the
            // next line; the remainder is always 1 to maxLength characters, so the line is never
            // empty.
            while (chars.size() - k > maxLength) {
                std::string piece;
                for (std::size_t n = 0; n < maxLength; ++n) piece += chars[k + n];
                lines.push_back(piece);
                k += maxLength;
            }
            word.clear();
            for (; k < chars.size(); ++k) word += chars[k];
            wordLength = characterCount(word);
        }
        line = word;
        lineLength = wordLength;
    }
    if (lineLength > 0) lines.push_back(line);
    return lines;
}

std::vector<std::vector<std::string>> captionBlocks(const std::string& text)
{
    std::vector<std::vector<std::string>> blocks;
    std::string pending;  // sentences waiting for their cue
    auto flush = [&]() {
        const std::vector<std::string> lines = wrapText(pending);
        // Pending text was only kept while it wrapped to at most kCaptionLinesPerCue lines, so
        // this normally makes one block; empty pending makes none.
        for (std::size_t i = 0; i < lines.size(); i += kCaptionLinesPerCue)
            blocks.emplace_back(lines.begin() + static_cast<long>(i),
                                lines.begin() + static_cast<long>(std::min(lines.size(), i + kCaptionLinesPerCue)));
        pending.clear();
    };
    for (const std::string& sentence : sentences(text)) {
        const std::string joined = pending.empty() ? sentence : pending + " " + sentence;
        // Sentences keep gathering into one cue while the joined text still fits; the first that
        // does not fit sends what came before to its own cue.
        if (wrapText(joined).size() <= kCaptionLinesPerCue) {
            pending = joined;
            continue;
        }
        flush();
        const std::vector<std::string> lines = wrapText(sentence);
        if (lines.size() <= kCaptionLinesPerCue) {
            pending = sentence;
            continue;
        }
        // A long sentence fills whole cues; its last lines may share a cue
        // with what follows.
        const std::size_t whole = (lines.size() - 1) / kCaptionLinesPerCue * kCaptionLinesPerCue;
        // With two lines per cue, a 5-line sentence gives whole = 4, so two full cues and one line
        // left pending; a 4-line sentence gives whole = 2, leaving two lines pending. At least one
        // line is always left over.
        for (std::size_t i = 0; i < whole; i += kCaptionLinesPerCue)
            blocks.emplace_back(lines.begin() + static_cast<long>(i), lines.begin() + static_cast<long>(i + kCaptionLinesPerCue));
        for (std::size_t i = whole; i < lines.size(); ++i) pending += (pending.empty() ? "" : " ") + lines[i];
    }
    flush();
    return blocks;
}


std::uint32_t readingMs(std::size_t characters)
{
    // About twenty characters a second, and never less than a second: the
    // pace subtitle guidelines allow for adult viewers.
    constexpr std::uint64_t kPerCharacterMs = 50;
    constexpr std::uint64_t kShortestMs = 1000;
    // For example, 30 characters give 1500 ms and 10 characters the 1000 ms floor; the result is
    // capped at 0xFFFFFF.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(
        std::max<std::uint64_t>(kShortestMs, characters * kPerCharacterMs), 0xFFFFFFu));
}

namespace {

// The passage's words: its text split at blanks.
std::vector<std::string> splitWords(const std::string& text)
{
    std::vector<std::string> words;
    for (const auto& span : wordSpans(text)) words.push_back(text.substr(span.first, span.second - span.first));
    return words;
}

// Finds each piece of a cue's lines among the passage's words. The lines hold
// the words in order, whole or cut into pieces, separated by blanks.
class WordFinder {
public:
    explicit WordFinder(const std::string& text) : words(splitWords(text)) {}

    // Each piece is tagged with the index of the passage word it belongs to; pieces of a word cut
    // across lines share that index.
    void place(Cue& cue)
    {
        for (std::size_t l = 0; l < cue.lines.size(); ++l) {
            for (const auto& span : wordSpans(cue.lines[l])) {
                CueWord piece;
                piece.line = l;
                piece.begin = span.first;
                piece.end = span.second;
                piece.word = next;
                cue.words.push_back(piece);
                consume(span.second - span.first);
            }
        }
    }

    std::size_t wordCount() const { return words.size(); }

private:
    // A piece covers the next bytes of the current word; the word is done
    // when they are all covered.
    void consume(std::size_t bytes)
    {
        if (next >= words.size()) return;
        // Pieces advance through a word by bytes, so this stays right only while the lines hold
        // the passage's words byte for byte and in order.
        offset += bytes;
        if (offset >= words[next].size()) {
            ++next;
            offset = 0;
        }
    }

    std::vector<std::string> words;
    std::size_t next = 0;
    std::size_t offset = 0;
};

std::uint32_t addMs(std::uint32_t at, std::uint32_t length)
{
    if (at == kNotYetMs) return kNotYetMs;
    // A known time saturates one short of kNotYetMs, so an addition never turns a real time into
    // the sentinel.
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t(at) + length, kNotYetMs - 1));
}

}  // namespace

std::vector<Cue> passageCues(const SpokenPassage& passage)
{
    std::vector<Cue> cues;
    WordFinder finder(passage.text);
    std::vector<std::size_t> cueCharacters;  // the weight of each cue
    std::size_t total = 0;
    for (std::vector<std::string>& block : captionBlocks(passage.text)) {
        Cue cue;
        cue.lines = std::move(block);
        finder.place(cue);
        std::size_t weight = 0;
        // A cue's weight counts its lines' characters, blanks inside a line included but nothing
        // for the breaks between lines.
        for (const std::string& line : cue.lines) weight += characterCount(line);
        cueCharacters.push_back(weight);
        total += weight;
        cues.push_back(std::move(cue));
    }
    if (cues.empty()) return cues;

    const std::uint32_t start = passage.startMs;
    if (!passage.wordMs.empty()) {
        // Heard words in order, none before the passage's first sample.
        std::vector<std::uint32_t> heard(finder.wordCount(), kNotYetMs);
        // The running maximum keeps times from going backwards, which spokenWord depends on; words
        // beyond the given times stay kNotYetMs.
        std::uint32_t floor = start;
        for (std::size_t k = 0; k < heard.size() && k < passage.wordMs.size(); ++k) {
            floor = std::max(floor, passage.wordMs[k]);
            heard[k] = floor;
        }
        for (Cue& cue : cues)
            for (CueWord& w : cue.words) w.startMs = w.word < heard.size() ? heard[w.word] : kNotYetMs;
    } else if (passage.endMs == kNotYetMs) {
        for (Cue& cue : cues)
            for (CueWord& w : cue.words) w.startMs = kNotYetMs;
    } else {
        // No word times: the span is shared among the lines' characters.
        const std::uint64_t span = passage.endMs > start ? passage.endMs - start : 0;
        std::size_t before = 0;
        for (Cue& cue : cues) {
            for (CueWord& w : cue.words) {
                // The piece's position counts the characters of all earlier cues, of earlier lines
                // in this cue, and of its own line before it.
                std::size_t at = before + characterCount(cue.lines[w.line].substr(0, w.begin));
                for (std::size_t l = 0; l < w.line; ++l) at += characterCount(cue.lines[l]);
                // For example, a 3000 ms span, 60 characters in all and a piece at character 20
                // start 1000 ms after the passage. Total is never zero here, because every cue has
                // at least one non-empty line.
                w.startMs = start + static_cast<std::uint32_t>(span * at / total);
            }
            for (const std::string& line : cue.lines) before += characterCount(line);
        }
    }

    for (std::size_t i = 0; i < cues.size(); ++i) {
        Cue& cue = cues[i];
        // A cue starts with its first piece, and runs until the next cue's first piece is shown.
        cue.startMs = cue.words.empty() ? kNotYetMs : cue.words.front().startMs;
        if (i + 1 < cues.size()) {
            const std::uint32_t next = cues[i + 1].words.empty() ? kNotYetMs : cues[i + 1].words.front().startMs;
            cue.voiceEndMs = next;
            cue.endMs = next;
        } else {
            cue.voiceEndMs = passage.endMs;
            // The passage's last cue stays up to the end of the voice, or longer if its text needs
            // more reading time.
            cue.endMs = passage.endMs == kNotYetMs
                            ? kNotYetMs
                            : std::max(passage.endMs, addMs(cue.startMs, readingMs(cueCharacters[i])));
        }
    }
    return cues;
}

void endBefore(std::vector<Cue>& cues, const std::vector<Cue>& next)
{
    if (cues.empty() || next.empty() || next.front().startMs == kNotYetMs) return;
    Cue& last = cues.back();
    // The clip never reaches back before the last cue's own start, so a late cue is cut to zero
    // length at worst rather than ending before it starts.
    const std::uint32_t limit = std::max(next.front().startMs, last.startMs);
    last.endMs = std::min(last.endMs, limit);
    last.voiceEndMs = std::min(last.voiceEndMs, limit);
}

std::vector<Cue> buildCues(const std::vector<SpokenPassage>& passages)
{
    std::vector<Cue> all;
    std::vector<Cue> previous;
    for (const SpokenPassage& passage : passages) {
        std::vector<Cue> cues = passageCues(passage);
        // A passage with no cues is passed over and does not clip the one before it.
        if (cues.empty()) continue;
        // Cues are held back one passage so that their last cue can be clipped once the next
        // passage's start is known; the final passage's cues go in unclipped.
        endBefore(previous, cues);
        all.insert(all.end(), previous.begin(), previous.end());
        previous = std::move(cues);
    }
    all.insert(all.end(), previous.begin(), previous.end());
    return all;
}

std::size_t spokenWord(const Cue& cue, std::uint32_t showMs)
{
    // Outside the voiced part of the cue no word is current, even while the cue is still on
    // screen.
    if (showMs < cue.startMs || showMs >= cue.voiceEndMs) return kNoWord;
    std::size_t word = kNoWord;
    for (const CueWord& w : cue.words) {
        // Piece times never decrease, so the first piece starting later ends the search; unknown
        // times stop it too.
        if (w.startMs > showMs) break;
        word = w.word;
    }
    return word;
}
