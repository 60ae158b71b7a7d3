/*
 * Supplies the start-up steps that main runs in turn: reading the "w" and "c" switches, opening
 * the archive from the running executable or else a side file, and finding a 640x480 screen depth.
 * The steps share no state and can be called in any order. traceStartup reports what they did when
 * the environment asks for it.
 */
#include "app/Startup.h"

#include "archive/Archive.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

// searchVideoMode walks these depths front to back, so a depth listed twice is simply tried again.
const int videoModes[videoModeCount] = {32, 24, 16, 32, 24, 16, 8, 8, 32};

const char selfExecutable[] = "/proc/self/exe";

bool fullScreenFromArguments(int argc, const char* const* argv) {
    bool fullScreen = true;
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "w") == 0) {
            fullScreen = false;
        }
    }
    return fullScreen;
}

bool captionsFromArguments(int argc, const char* const* argv) {
    for (int i = 1; i < argc; ++i) {
        if (argv[i] && std::strcmp(argv[i], "c") == 0) {
            return true;
        }
    }
    return false;
}

Archive* openStartupArchive(const char* executable, const char** openedFrom) {
    static const char sideFile[] = "glowmoth.dat";
    // A null or empty path goes straight to the side file. Header offset 0 lets locateHeader fall
    // back to the footer when the header is not at the file's start.
    if (executable && executable[0] != '\0') {
        if (Archive* archive = openArchive(executable, 0)) {
            if (openedFrom) {
                *openedFrom = executable;
            }
            return archive;
        }
    }
    Archive* archive = openArchive(sideFile, 0);
    // openedFrom is left untouched when neither file opens.
    if (archive && openedFrom) {
        *openedFrom = sideFile;
    }
    return archive;
}

SDL_Surface* setVideoMode(int width, int height, int depth, bool fullScreen) {
    Uint32 flags = SDL_HWSURFACE | SDL_DOUBLEBUF;
    if (fullScreen) {
        flags |= SDL_FULLSCREEN;
    }
    SDL_Surface* surface = SDL_SetVideoMode(width, height, depth, flags);
    // The flags are printed in hex, so a trace shows whether full screen was asked for.
    traceStartup("setVideoMode %dx%dx%d flags 0x%08x: %s", width, height, depth,
                 static_cast<unsigned>(flags), surface ? "ok" : "failed");
    return surface;
}

SDL_Surface* searchVideoMode(bool fullScreen, VideoModeSetter set) {
    SDL_Surface* surface = nullptr;
    for (int depth : videoModes) {
        // Each call replaces the mode the previous one set, so the first
        // surface obtained is the one to keep.
        surface = set(640, 480, depth, fullScreen);
        if (surface) {
            break;
        }
    }
    return surface;
}

void traceStartup(const char* format, ...) {
    // Only the variable's presence is checked, not its value.
    if (!std::getenv("GLOWMOTH_TRACE")) {
        return;
    }
    std::fputs("glowmoth: ", stderr);
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(stderr, format, arguments);
    va_end(arguments);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}
