/*
 * Parses the renderer's command-line arguments into RenderOptions and builds its usage text.
 * parseRenderArgs walks the arguments left to right. Flags are matched directly, and each option
 * that takes a value is tried in turn through takeValue, which reports whether the argument was
 * that option. The first argument that matches nothing, or a value that fails its check, ends the
 * parse with a message in error.
 */
#include "tools/render/RenderOptions.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

namespace {

// Accepts "--name VALUE" and "--name=VALUE" (and "-o VALUE" for short names).
bool takeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& arg,
               const std::string& longName, const std::string& shortName, std::string& value, bool& matched,
               std::string& error)
{
    // Reset on each call, since the caller reuses one flag for all its options.
    matched = false;
    if (arg == longName || (!shortName.empty() && arg == shortName)) {
        matched = true;
        if (i + 1 >= args.size()) {
            error = "option " + arg + " needs a value";
            return false;
        }
        // Advancing i makes the caller's loop skip the value. A value starting with '-' is taken
        // as it is, so "-o --seconds" names a folder.
        value = args[++i];
        return true;
    }
    // Only the long name has an "=" form: "--seconds=5" yields "5", "--seconds=" yields an empty
    // value that the caller rejects, and "-o=dir" falls through as an unknown option.
    if (arg.compare(0, longName.size() + 1, longName + "=") == 0) {
        matched = true;
        value = arg.substr(longName.size() + 1);
        return true;
    }
    return true;
}

}  // namespace

ParseResult parseRenderArgs(const std::vector<std::string>& args, RenderOptions& options, std::string& error)
{
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Help and version return at once, so arguments after them are never checked, even bad
        // ones.
        if (arg == "-h" || arg == "--help") {
            options.help = true;
            return ParseResult::Help;
        }
        if (arg == "--version") return ParseResult::Version;
        if (arg == "--burn-captions") {
            options.burnCaptions = true;
            continue;
        }
        std::string value;
        bool matched = false;
        if (!takeValue(args, i, arg, "--archive", "", value, matched, error)) return ParseResult::UsageError;
        if (matched) {
            if (value.empty()) {
                error = "--archive needs a path";
                return ParseResult::UsageError;
            }
            // A repeated option overwrites the earlier value, so the last one wins.
            options.archivePath = value;
            continue;
        }
        if (!takeValue(args, i, arg, "--output", "-o", value, matched, error)) return ParseResult::UsageError;
        if (matched) {
            if (value.empty()) {
                error = "--output needs a folder";
                return ParseResult::UsageError;
            }
            options.outputDir = value;
            continue;
        }
        if (!takeValue(args, i, arg, "--seconds", "", value, matched, error)) return ParseResult::UsageError;
        if (matched) {
            char* end = nullptr;
            errno = 0;
            const double seconds = std::strtod(value.c_str(), &end);
            // strtod on an empty string leaves end at its terminator, so the empty check is what
            // rejects "--seconds=". errno catches out-of-range input, isfinite rejects inf and
            // nan, and the one-day cap keeps the milliseconds within a uint32.
            if (value.empty() || *end != '\0' || errno != 0 || !std::isfinite(seconds) || seconds <= 0 ||
                seconds > 86400) {
                error = "--seconds needs a positive number of seconds, not \"" + value + "\"";
                return ParseResult::UsageError;
            }
            options.limitMs = static_cast<std::uint32_t>(std::lround(seconds * 1000));
            // Rounding can reach zero: 0.0004 s gives 0.4 ms, which lround turns into 0, so the
            // limit is raised to 1 ms.
            if (options.limitMs == 0) options.limitMs = 1;
            continue;
        }
        if (!arg.empty() && arg[0] == '-') error = "unknown option " + arg;
        else error = "unexpected argument \"" + arg + "\"";
        return ParseResult::UsageError;
    }
    return ParseResult::Ok;
}

std::string renderUsage(const std::string& program)
{
    return "Usage: " + program + " [--archive PATH] [-o DIR] [--seconds N] [--burn-captions]\n"
           "Plays the Glowmoth show offline, as fast as the machine allows, and writes\n"
           "show.mp4 (H.264 and AAC with a caption track; show.y4m when ffmpeg is\n"
           "missing), show.wav, show.srt and show.vtt into DIR.\n"
           "\n"
           "  --archive PATH   the show's archive (default: the one appended to this\n"
           "                   program, else glowmoth.dat in the working folder)\n"
           "  -o, --output DIR the folder to write into (default: the working folder;\n"
           "                   created when missing)\n"
           "  --seconds N      render only the first N seconds (a quick preview)\n"
           "  --burn-captions  draw the captions into the picture as well, as the\n"
           "                   show does with glowmoth c\n"
           "  -h, --help       show this help\n"
           "  --version        print the version\n"
           "\n"
           "Exit status: 0 done, 1 the render failed, 2 bad arguments.\n";
}
