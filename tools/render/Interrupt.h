// What happens when the renderer is told to stop (SIGINT, SIGTERM, SIGHUP):
// its child processes are killed, its temporary files removed, and it exits
// with 128 plus the signal's number, wherever it was. The handler does all of
// it itself, with async-signal-safe calls only, so that no wait on an
// encoder and no blocked write can hold it up. Until the handlers are
// installed, watching costs nothing and changes nothing.
#pragma once

#include <sys/types.h>

#include <string>

// Installs the handlers. name starts the one line written on stderr.
void stopOnInterrupt(const std::string& name);

// A temporary file to remove on a signal; registered before it is created.
void watchTemporaryFile(const std::string& path);
void unwatchTemporaryFile(const std::string& path);

// A child process to kill (and reap) on a signal.
void watchChildProcess(pid_t pid);
void unwatchChildProcess(pid_t pid);

// While one lives, a signal waits: a step that must be made whole or undone
// whole (renaming the outputs into place) is never cut in the middle. A
// signal that came meanwhile is acted on when the last one ends.
class InterruptsDeferred {
public:
    InterruptsDeferred();
    ~InterruptsDeferred();
    InterruptsDeferred(const InterruptsDeferred&) = delete;
    InterruptsDeferred& operator=(const InterruptsDeferred&) = delete;
};
