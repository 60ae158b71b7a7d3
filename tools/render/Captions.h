// The narration's captions as files: SubRip, and WebVTT with each word's
// time inline, so players that support it follow the voice word by word.
// The cues themselves are the show's own (show/CaptionCues.h).
#pragma once

#include "show/CaptionCues.h"

#include <cstdint>
#include <string>
#include <vector>

// "HH:MM:SS,mmm" (SubRip) or "HH:MM:SS.mmm" (WebVTT).
std::string formatTimestamp(std::uint32_t ms, char fractionSeparator);

std::string formatSrt(const std::vector<Cue>& cues);
// Every word heard after its cue's start carries its time as an inline
// timestamp (<HH:MM:SS.mmm>), in order and inside the cue.
std::string formatVtt(const std::vector<Cue>& cues);
