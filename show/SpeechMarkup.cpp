/*
 * Turns UTF-16 text with a small tag markup into a SpeechPassage: plain text runs, setting changes
 * and silences in reading order, plus the whole spoken text as UTF-8 in words. MarkupReader walks
 * the text once. Tags go through readTag, then applyTag or closeTag, and entities go through
 * readEntity; every other character joins both the current run and allText_. Each setting change
 * or silence flushes the run first, so the items keep the order of the text. The caller's
 * VoiceSettings is changed in place, so settings left open outlast the call. The UTF-8 and UTF-16
 * converters turn malformed input into U+FFFD.
 */
#include "show/SpeechMarkup.h"

#include <algorithm>
#include <cstdint>
#include <map>

namespace {

// Only these four ASCII blanks count; other Unicode spaces are read as text.
bool isBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }
bool isLetter(char16_t c) { return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z'); }
// Names must start with a letter, which the callers check; after that they may also hold digits,
// '_', '-', ':' and '.'.
bool isNameChar(char16_t c) {
    return isLetter(c) || (c >= u'0' && c <= u'9') || c == u'_' || c == u'-' || c == u':' || c == u'.';
}
// ASCII-only folding, so "RATE" and "rate" name the same tag.
char16_t lower(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c - u'A' + u'a') : c; }

// Callers pass code points below 0x110000 with surrogates already replaced; e.g. U+00E9 gives 0xC3
// 0xA9.
void appendUtf8(std::string& out, uint32_t cp) {
    if (cp < 0x80) {
        out += char(cp);
    } else if (cp < 0x800) {
        out += char(0xC0 | (cp >> 6));
        out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += char(0xE0 | (cp >> 12));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    } else {
        out += char(0xF0 | (cp >> 18));
        out += char(0x80 | ((cp >> 12) & 0x3F));
        out += char(0x80 | ((cp >> 6) & 0x3F));
        out += char(0x80 | (cp & 0x3F));
    }
}

// Out-of-range code points and lone surrogates become U+FFFD; the 0x110000 that readEntity
// saturates to lands here. E.g. U+1F600 gives 0xD83D 0xDE00.
void appendUtf16(std::u16string& out, uint32_t cp) {
    if (cp >= 0x110000 || (cp >= 0xD800 && cp < 0xE000)) cp = 0xFFFD;
    if (cp < 0x10000) {
        out += char16_t(cp);
    } else {
        cp -= 0x10000;
        out += char16_t(0xD800 + (cp >> 10));
        out += char16_t(0xDC00 + (cp & 0x3FF));
    }
}

std::string toUtf8(const char16_t* s, size_t n) {
    std::string out;
    out.reserve(n);
    for (size_t i = 0; i < n; ++i) {
        uint32_t c = s[i];
        // A high surrogate followed by a low one is joined: 0xD83D, 0xDE00 gives 0x10000 + (0x3D
        // << 10) + 0x200 = 0x1F600.
        if (c >= 0xD800 && c < 0xDC00 && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
            ++i;
        } else if (c >= 0xD800 && c < 0xE000) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    return out;
}

// Collapses every run of blanks into one space and trims both ends.
std::u16string collapseBlanks(const std::u16string& s) {
    std::u16string out;
    bool pendingBlank = false;
    for (char16_t c : s) {
        if (isBlank(c)) {
            // Leading blanks never set pendingBlank because out is still empty, and trailing ones
            // stay pending and are dropped: "  a \n b  " gives "a b".
            pendingBlank = !out.empty();
        } else {
            if (pendingBlank) out += u' ';
            pendingBlank = false;
            out += c;
        }
    }
    return out;
}

// A whole attribute value as a signed integer, saturated far beyond any
// meaningful setting. Anything but blanks around [+-]digits is rejected.
bool parseNumber(const std::u16string& v, int& result) {
    // Saturating at 1e9 keeps value * 10 within long long and the result within int; "-0012" gives
    // -12, while "1.5" and "" are rejected.
    size_t i = 0;
    while (i < v.size() && isBlank(v[i])) ++i;
    bool negative = false;
    if (i < v.size() && (v[i] == u'+' || v[i] == u'-')) negative = v[i++] == u'-';
    size_t digitsStart = i;
    long long value = 0;
    while (i < v.size() && v[i] >= u'0' && v[i] <= u'9') {
        value = std::min<long long>(value * 10 + (v[i] - u'0'), 1000000000LL);
        ++i;
    }
    if (i == digitsStart) return false;
    while (i < v.size() && isBlank(v[i])) ++i;
    if (i != v.size()) return false;
    result = int(negative ? -value : value);
    return true;
}

// Reads one text once. It holds references to the voice and the stop test, so both must outlive
// it.
class MarkupReader {
public:
    MarkupReader(const char16_t* text, VoiceSettings& voice, const std::function<bool()>& stopped)
        : s_(text ? text : u""), voice_(voice), stopped_(stopped) {
        n_ = std::char_traits<char16_t>::length(s_);
        // A snapshot taken before any tag changes the voice.
        passage_.start = voice;
    }

    SpeechPassage read() {
        // The stop test is asked only every 4096 characters. A stopped reading returns its items
        // so far, without flushing the pending run and without words.
        constexpr size_t kAskEvery = 4096;
        size_t i = 0, ask = kAskEvery;
        while (i < n_) {
            if (stopped_ && i >= ask) {
                if (stopped_()) return std::move(passage_);
                ask = i + kAskEvery;
            }
            char16_t c = s_[i];
            if (c == u'<') {
                i = readTag(i);
            } else if (c == u'&') {
                i = readEntity(i);
            } else {
                addText(c);
                ++i;
            }
        }
        flushRun();
        // Words come from allText_, where tags add nothing, so "a<x/>b" yields the single word
        // "ab".
        passage_.words = toUtf8Str(collapseBlanks(allText_));
        return std::move(passage_);
    }

private:
    using Attributes = std::map<std::u16string, std::u16string>;

    // The setting's value from before a container opened, restored when it closes.
    struct Scoped {
        SpeechItem::Kind kind;
        int previous;
    };

    static std::string toUtf8Str(const std::u16string& s) { return toUtf8(s.data(), s.size()); }

    void addText(char16_t c) {
        run_ += c;
        allText_ += c;
    }

    void flushRun() {
        // Each run is trimmed on its own, so a blank beside a tag does not appear in either
        // neighbouring run; an empty run gives no item.
        std::u16string text = collapseBlanks(run_);
        run_.clear();
        if (!text.empty()) passage_.items.push_back({SpeechItem::Text, 0, toUtf8Str(text)});
    }

    // Flushing first puts the text read before the tag ahead of the change.
    void emit(SpeechItem::Kind kind, int value) {
        flushRun();
        passage_.items.push_back({kind, value, std::string()});
    }

    // Rate and pitch map to their fields; any other kind maps to volume.
    int& setting(SpeechItem::Kind kind) {
        if (kind == SpeechItem::Rate) return voice_.rate;
        if (kind == SpeechItem::Pitch) return voice_.pitch;
        return voice_.volume;
    }

    // How many containers of a kind are open: a closing tag with none open
    // is dropped at once, however many containers of other kinds are open.
    int& openCount(SpeechItem::Kind kind) {
        return kind == SpeechItem::Rate ? openRate_ : kind == SpeechItem::Pitch ? openPitch_ : openVolume_;
    }

    // Only containers push the old value; a self-closing or unclosed tag changes the voice with
    // nothing to restore.
    void set(SpeechItem::Kind kind, int value, bool container) {
        int& current = setting(kind);
        if (container) {
            scoped_.push_back({kind, current});
            ++openCount(kind);
        }
        current = value;
        emit(kind, value);
    }

    // "&name;" or "&#n;" / "&#xh;"; anything else leaves the '&' as text.
    size_t readEntity(size_t i) {
        // The name is looked for within ten characters after '&', stopping at ';', a blank or '<'.
        size_t end = i + 1;
        while (end < n_ && end - i <= 10 && s_[end] != u';' && !isBlank(s_[end]) && s_[end] != u'<') ++end;
        // With no ';' in reach, the '&' is kept as text and reading goes on right after it, so
        // "AT&T" is read as written.
        if (end >= n_ || s_[end] != u';') {
            addText(u'&');
            return i + 1;
        }
        std::u16string name(s_ + i + 1, end - i - 1);
        uint32_t cp = 0;
        if (name == u"lt") cp = '<';
        else if (name == u"gt") cp = '>';
        else if (name == u"amp") cp = '&';
        else if (name == u"quot") cp = '"';
        else if (name == u"apos") cp = '\'';
        else if (name.size() >= 2 && name[0] == u'#') {
            // "&#65;" and "&#x41;" both give 65. The clamp at 0x110000 stops overflow on long
            // digit strings.
            bool hex = name[1] == u'x' || name[1] == u'X';
            size_t k = hex ? 2 : 1;
            if (k == name.size()) cp = 0;
            for (; k < name.size(); ++k) {
                char16_t d = name[k];
                int digit = (d >= u'0' && d <= u'9') ? d - u'0'
                          : (hex && d >= u'a' && d <= u'f') ? d - u'a' + 10
                          : (hex && d >= u'A' && d <= u'F') ? d - u'A' + 10 : -1;
                if (digit < 0) { cp = 0; break; }
                cp = std::min<uint32_t>(cp * (hex ? 16 : 10) + uint32_t(digit), 0x110000);
            }
        }
        // Unknown names, bad digits, "&#;" and "&#0;" all leave cp at 0: the '&' is kept as text
        // and the rest is read on.
        if (cp == 0) {
            addText(u'&');
            return i + 1;
        }
        std::u16string decoded;
        appendUtf16(decoded, cp);
        for (char16_t c : decoded) addText(c);
        return end + 1;
    }

    size_t skipBlanks(size_t i) const {
        while (i < n_ && isBlank(s_[i])) ++i;
        return i;
    }

    size_t readName(size_t i, std::u16string& name) const {
        name.clear();
        while (i < n_ && isNameChar(s_[i])) name += lower(s_[i++]);
        return i;
    }

    // Returns where the text goes on after the tag at i (s_[i] == '<').
    size_t readTag(size_t i) {
        size_t j = i + 1;
        if (j < n_ && (s_[j] == u'!' || s_[j] == u'?')) {
            // Comments, declarations and processing instructions say nothing.
            bool comment = n_ - j >= 3 && s_[j] == u'!' && s_[j + 1] == u'-' && s_[j + 2] == u'-';
            for (size_t k = j; k < n_; ++k) {
                if (comment ? (k + 2 < n_ && s_[k] == u'-' && s_[k + 1] == u'-' && s_[k + 2] == u'>')
                            : s_[k] == u'>')
                    return k + (comment ? 3 : 1);
            }
            return n_;  // unclosed: the rest is inside it
        }
        if (j < n_ && s_[j] == u'/') {
            std::u16string name;
            size_t k = readName(j + 1, name);
            // "</>" or "</3" has no name, so the '<' is text.
            if (name.empty()) {
                addText(u'<');
                return i + 1;
            }
            k = skipBlanks(k);
            closeTag(name);
            // An unknown closing name is still consumed. Without a '>', reading resumes just after
            // the name.
            return (k < n_ && s_[k] == u'>') ? k + 1 : k;
        }
        if (j >= n_ || !isLetter(s_[j])) {
            // "a < b": not markup.
            addText(u'<');
            return i + 1;
        }

        std::u16string name;
        j = readName(j, name);
        Attributes attributes;
        bool container = false;
        // Only a plain '>' makes a container. "/>" or running out of text leaves container false,
        // and a break leaves j on the character that stopped it, which is then read as text.
        for (;;) {
            j = skipBlanks(j);
            if (j >= n_) break;  // unclosed: keep what was read
            if (s_[j] == u'>') {
                container = true;
                ++j;
                break;
            }
            // A '/' that is not part of "/>" is skipped.
            if (s_[j] == u'/') {
                size_t k = skipBlanks(j + 1);
                if (k < n_ && s_[k] == u'>') {
                    j = k + 1;
                    break;
                }
                j = j + 1;
                continue;
            }
            if (!isLetter(s_[j])) break;  // malformed: the text resumes here
            std::u16string attribute;
            size_t afterName = readName(j, attribute);
            size_t k = skipBlanks(afterName);
            // j still points at the word, so it is read on as text.
            if (k >= n_ || s_[k] != u'=') break;  // a word, not an attribute
            k = skipBlanks(k + 1);
            if (k >= n_) {
                j = k;
                break;
            }
            std::u16string value;
            // A quoted value ends at its quote or at '>', so it can never hold a '>'.
            if (s_[k] == u'"' || s_[k] == u'\'') {
                char16_t quote = s_[k];
                size_t close = k + 1;
                while (close < n_ && s_[close] != quote && s_[close] != u'>') ++close;
                value.assign(s_ + k + 1, close - k - 1);
                if (close < n_ && s_[close] == quote) {
                    j = close + 1;
                } else {
                    // Unclosed quote: the '>' ends both value and tag.
                    if (!value.empty() && value.back() == u'/') value.pop_back();
                    j = close;
                }
            } else {
                size_t end = k;
                while (end < n_ && !isBlank(s_[end]) && s_[end] != u'>' &&
                       !(s_[end] == u'/' && end + 1 < n_ && s_[end + 1] == u'>'))
                    ++end;
                value.assign(s_ + k, end - k);
                j = end;
            }
            // A repeated attribute keeps its last value.
            attributes[attribute] = value;
        }
        applyTag(name, attributes, container);
        return j;
    }

    void applyTag(const std::u16string& name, const Attributes& attributes, bool container) {
        auto number = [&](const char16_t* key, int& out) {
            auto it = attributes.find(key);
            return it != attributes.end() && parseNumber(it->second, out);
        };
        auto clampSetting = [](long long v) {
            return int(std::clamp<long long>(v, -kMarkupSettingLimit, kMarkupSettingLimit));
        };
        int absolute = 0, relative = 0;
        // An absolute value replaces the setting and a relative one is added to it. With rate at
        // 10, absspeed="4" speed="-2" gives 2, and speed="3" alone gives 13. The sum is in long
        // long before clamping to ±kMarkupSettingLimit.
        if (name == u"rate" || name == u"pitch") {
            SpeechItem::Kind kind = name == u"rate" ? SpeechItem::Rate : SpeechItem::Pitch;
            bool hasAbsolute = number(kind == SpeechItem::Rate ? u"absspeed" : u"absmiddle", absolute);
            bool hasRelative = number(kind == SpeechItem::Rate ? u"speed" : u"middle", relative);
            // A tag with neither attribute pushes nothing, so its closing tag closes an outer
            // container of the same kind, if one is open.
            if (!hasAbsolute && !hasRelative) return;
            long long value = hasAbsolute ? absolute : setting(kind);
            if (hasRelative) value += relative;
            set(kind, clampSetting(value), container);
        } else if (name == u"volume") {
            // Level is clamped to 0..100; a volume tag without one is ignored the same way.
            if (number(u"level", absolute)) set(SpeechItem::Volume, std::clamp(absolute, 0, 100), container);
        } else if (name == u"silence") {
            // A silence breaks the text into separate runs even when it is empty.
            if (number(u"msec", absolute)) {
                // A negative silence counts as 0. Each silence is capped at kMarkupSilenceLimitMs
                // and the passage's total at kMarkupPassageSilenceLimitMs; once that budget is
                // spent, ms is 0 and nothing is emitted.
                int ms = std::min({std::max(absolute, 0), kMarkupSilenceLimitMs,
                                   kMarkupPassageSilenceLimitMs - silenceMs_});
                silenceMs_ += ms;
                if (ms > 0) emit(SpeechItem::Silence, ms);
            }
        }
        // Every other tag is dropped; its text is read on as plain text.
    }

    // Closes the innermost open container of that name and every one opened
    // inside it. Each container is looked at once more at most, when it is
    // closed, so reading stays linear however the tags are mismatched.
    void closeTag(const std::u16string& name) {
        SpeechItem::Kind kind;
        if (name == u"rate") kind = SpeechItem::Rate;
        else if (name == u"pitch") kind = SpeechItem::Pitch;
        else if (name == u"volume") kind = SpeechItem::Volume;
        else return;
        // This guard means the backward search below always finds a match, so k never drops below
        // zero.
        if (openCount(kind) == 0) return;
        size_t k = scoped_.size();
        while (scoped_[--k].kind != kind) {
        }
        Scoped scope = scoped_[k];
        // Containers opened inside it are dropped with it and their counts lowered. Only the named
        // container's setting is restored and emitted; the dropped ones keep their current
        // settings.
        for (size_t j = k; j < scoped_.size(); ++j) --openCount(scoped_[j].kind);
        scoped_.erase(scoped_.begin() + long(k), scoped_.end());
        setting(scope.kind) = scope.previous;
        emit(scope.kind, scope.previous);
    }

    // Points into the caller's text, which must stay alive while reading.
    const char16_t* s_;
    size_t n_ = 0;
    VoiceSettings& voice_;
    const std::function<bool()>& stopped_;
    SpeechPassage passage_;
    std::u16string run_;
    std::u16string allText_;
    // The open containers, innermost last.
    std::vector<Scoped> scoped_;
    int openRate_ = 0, openPitch_ = 0, openVolume_ = 0;
    // The silence given so far, kept for the per-passage cap.
    int silenceMs_ = 0;
};

}  // namespace

// A null text reads as empty. The voice is left as the markup leaves it.
SpeechPassage readSpeechMarkup(const char16_t* text, VoiceSettings& voice, const std::function<bool()>& stopped) {
    return MarkupReader(text, voice, stopped).read();
}

// A null pointer gives an empty string.
std::string utf16ToUtf8(const char16_t* text) {
    if (!text) return std::string();
    return toUtf8(text, std::char_traits<char16_t>::length(text));
}

std::string utf16ToUtf8(const std::u16string& text) { return toUtf8(text.data(), text.size()); }

// The lead byte sets how many continuation bytes follow; e.g. 0xC3 0xA9 gives U+00E9. Decoded
// values in the surrogate range or above U+10FFFF become U+FFFD through appendUtf16.
std::u16string utf8ToUtf16(const std::string& text) {
    std::u16string out;
    size_t i = 0, n = text.size();
    while (i < n) {
        unsigned char c = (unsigned char)text[i];
        uint32_t cp;
        size_t extra;
        if (c < 0x80) { cp = c; extra = 0; }
        else if ((c & 0xE0) == 0xC0) { cp = c & 0x1F; extra = 1; }
        else if ((c & 0xF0) == 0xE0) { cp = c & 0x0F; extra = 2; }
        else if ((c & 0xF8) == 0xF0) { cp = c & 0x07; extra = 3; }
        else { appendUtf16(out, 0xFFFD); ++i; continue; }
        bool ok = true;
        for (size_t k = 1; k <= extra; ++k) {
            // A truncated sequence or a byte that is not a continuation gives one U+FFFD, and only
            // the lead byte is skipped, so the next byte is tried as a lead.
            if (i + k >= n || ((unsigned char)text[i + k] & 0xC0) != 0x80) { ok = false; break; }
            cp = (cp << 6) | ((unsigned char)text[i + k] & 0x3F);
        }
        if (!ok) { appendUtf16(out, 0xFFFD); ++i; continue; }
        appendUtf16(out, cp);
        i += extra + 1;
    }
    return out;
}
