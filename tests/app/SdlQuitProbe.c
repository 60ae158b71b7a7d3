/* Preloaded into a program under test: passes every call on to SDL and
 * reports on stderr that SDL_Quit ran, and any of the calls below that comes
 * after it. These are the calls a voice, a screen or a timer makes when it
 * is taken down; SDL 1.2 ignores most of them once it has quit, so nothing
 * else would show that they came too late. */
#ifndef _GNU_SOURCE
#define _GNU_SOURCE
#endif
#include <SDL/SDL.h>
#include <dlfcn.h>
#include <string.h>
#include <unistd.h>

static int quitDone;

static void say(const char* what, const char* name) {
    (void)!write(2, what, strlen(what));
    (void)!write(2, name, strlen(name));
    (void)!write(2, "\n", 1);
}

static void* real(const char* name) {
    if (quitDone) say("sdl-probe: after SDL_Quit: ", name);
    return dlsym(RTLD_NEXT, name);
}

void SDL_Quit(void) {
    void (*next)(void) = (void (*)(void))dlsym(RTLD_NEXT, "SDL_Quit");
    next();
    quitDone = 1;
    say("sdl-probe: ", "SDL_Quit");
}

void SDL_QuitSubSystem(Uint32 flags) { ((void (*)(Uint32))real("SDL_QuitSubSystem"))(flags); }
int SDL_InitSubSystem(Uint32 flags) { return ((int (*)(Uint32))real("SDL_InitSubSystem"))(flags); }
Uint32 SDL_WasInit(Uint32 flags) { return ((Uint32(*)(Uint32))real("SDL_WasInit"))(flags); }
void SDL_CloseAudio(void) { ((void (*)(void))real("SDL_CloseAudio"))(); }
void SDL_PauseAudio(int pause) { ((void (*)(int))real("SDL_PauseAudio"))(pause); }
void SDL_LockAudio(void) { ((void (*)(void))real("SDL_LockAudio"))(); }
void SDL_UnlockAudio(void) { ((void (*)(void))real("SDL_UnlockAudio"))(); }
void SDL_FreeSurface(SDL_Surface* surface) { ((void (*)(SDL_Surface*))real("SDL_FreeSurface"))(surface); }
SDL_bool SDL_RemoveTimer(SDL_TimerID id) { return ((SDL_bool(*)(SDL_TimerID))real("SDL_RemoveTimer"))(id); }
Uint32 SDL_GetTicks(void) { return ((Uint32(*)(void))real("SDL_GetTicks"))(); }
