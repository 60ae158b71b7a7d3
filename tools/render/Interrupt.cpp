#include "tools/render/Interrupt.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <mutex>

namespace {

// The handler reads fixed tables of atomics: a path once watched stays in
// memory until the process ends (there are a dozen at most), so a slot never
// points at freed text. A path unwatched a moment too late is removed by a
// handler that finds nothing there, which is harmless: the names are the
// process's own.
constexpr int kFileSlots = 32;
constexpr int kChildSlots = 8;
std::atomic<const char*> files[kFileSlots];
std::atomic<pid_t> children[kChildSlots];

std::mutex pathsMutex;  // the main line's side only, never the handler's
std::deque<std::string>& keptPaths()
{
    static std::deque<std::string>* paths = new std::deque<std::string>;
    return *paths;
}

char message[160];
std::size_t messageLength = 0;

// 0: a signal acts at once; 1 and more: that many deferring scopes, with a
// pending signal in the bits above.
std::atomic<int> deferral{0};
constexpr int kDeferCount = 0xFFFF;

void say(const char* text) { (void)!::write(2, text, std::strlen(text)); }

[[noreturn]] void stopNow(int signal)
{
    for (auto& slot : children) {
        const pid_t pid = slot.load();
        if (pid > 0) ::kill(pid, SIGKILL);
    }
    // Reaped before the files go, so that no child writes one again.
    for (auto& slot : children) {
        const pid_t pid = slot.load();
        if (pid > 0) {
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }
    }
    for (auto& slot : files) {
        if (const char* path = slot.load()) ::unlink(path);
    }
    (void)!::write(2, message, messageLength);
    say(signal == SIGINT ? "SIGINT)\n" : signal == SIGTERM ? "SIGTERM)\n" : signal == SIGHUP ? "SIGHUP)\n" : "a signal)\n");
    ::_exit(128 + signal);
}

extern "C" void onInterrupt(int signal)
{
    const int savedErrno = errno;
    int state = deferral.load();
    while (state & kDeferCount) {
        // Deferred: the first signal is kept for later.
        const int pending = state >> 16 ? state : (state | (signal << 16));
        if (deferral.compare_exchange_weak(state, pending)) {
            errno = savedErrno;
            return;
        }
    }
    stopNow(signal);
}

}  // namespace

void stopOnInterrupt(const std::string& name)
{
    const std::string text = "\n" + name + ": interrupted (";
    // The newline ends a progress bar's line; without one it would be a
    // blank line, so it is left out when stderr is no terminal.
    const std::string shown = ::isatty(2) == 1 ? text : text.substr(1);
    messageLength = std::min(shown.size(), sizeof message - 1);
    std::memcpy(message, shown.data(), messageLength);

    struct sigaction action {};
    action.sa_handler = onInterrupt;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) ::sigaction(signal, &action, nullptr);
}

void watchTemporaryFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(pathsMutex);
    keptPaths().push_back(path);
    const char* kept = keptPaths().back().c_str();
    for (auto& slot : files) {
        const char* empty = nullptr;
        if (slot.compare_exchange_strong(empty, kept)) return;
    }
}

void unwatchTemporaryFile(const std::string& path)
{
    std::lock_guard<std::mutex> lock(pathsMutex);
    for (auto& slot : files) {
        const char* held = slot.load();
        if (held && path == held) slot.store(nullptr);
    }
}

void watchChildProcess(pid_t pid)
{
    for (auto& slot : children) {
        pid_t empty = 0;
        if (slot.compare_exchange_strong(empty, pid)) return;
    }
}

void unwatchChildProcess(pid_t pid)
{
    for (auto& slot : children) {
        pid_t held = pid;
        slot.compare_exchange_strong(held, 0);
    }
}

InterruptsDeferred::InterruptsDeferred() { deferral.fetch_add(1); }

InterruptsDeferred::~InterruptsDeferred()
{
    const int state = deferral.fetch_sub(1) - 1;
    if ((state & kDeferCount) == 0 && (state >> 16) != 0) {
        deferral.store(0);
        stopNow(state >> 16);
    }
}
