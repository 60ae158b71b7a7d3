// glowmoth-render: the show as a video file with captions.
#include "tools/render/RenderOptions.h"
#include "tools/render/ShowRender.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    const std::string program = "glowmoth-render";
    // Drops argv[0]; messages use the fixed program name instead of the invoked path.
    std::vector<std::string> args(argv + 1, argv + argc);
    RenderOptions options;
    std::string error;
    // Help and version end the run at once with 0 and never touch the archive or SDL.
    switch (parseRenderArgs(args, options, error)) {
    case ParseResult::Help:
        std::fputs(renderUsage(program).c_str(), stdout);
        return 0;
    case ParseResult::Version:
        std::printf("%s %s\n", program.c_str(), GLOWMOTH_VERSION);
        return 0;
    case ParseResult::UsageError:
        std::fprintf(stderr, "%s: %s (try --help)\n", program.c_str(), error.c_str());
        // 2 for a usage error, set apart from the 1 that renderShow returns when a render fails.
        return 2;
    case ParseResult::Ok:
        break;
    }
    return renderShow(options, program);
}
