#include "tools/render/Subprocess.h"

#include "tools/render/Interrupt.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

void closeQuietly(int& fd)
{
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::string findProgram(const std::string& name)
{
    if (name.empty()) return std::string();
    if (name.find('/') != std::string::npos) return isExecutableFile(name) ? name : std::string();
    const char* path = std::getenv("PATH");
    if (!path) return std::string();
    const std::string dirs = path;
    std::size_t begin = 0;
    while (begin <= dirs.size()) {
        std::size_t end = dirs.find(':', begin);
        if (end == std::string::npos) end = dirs.size();
        const std::string dir = end > begin ? dirs.substr(begin, end - begin) : ".";
        const std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) return candidate;
        begin = end + 1;
    }
    return std::string();
}

Subprocess::~Subprocess() { kill(); }

bool Subprocess::start(const std::vector<std::string>& argv, bool wantInput, const std::string& logPath,
                       std::string& error)
{
    if (argv.empty() || pid > 0) {
        error = "nothing to run";
        return false;
    }
    int inputPipe[2] = {-1, -1};
    int statusPipe[2] = {-1, -1};
    int logFd = -1;
    auto cleanUp = [&]() {
        closeQuietly(inputPipe[0]);
        closeQuietly(inputPipe[1]);
        closeQuietly(statusPipe[0]);
        closeQuietly(statusPipe[1]);
        closeQuietly(logFd);
    };

    if (wantInput && ::pipe2(inputPipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        cleanUp();
        return false;
    }
    // Reports a failed exec back to us: it closes on a successful exec.
    if (::pipe2(statusPipe, O_CLOEXEC) != 0) {
        error = std::string("pipe: ") + std::strerror(errno);
        cleanUp();
        return false;
    }
    logFd = ::open(logPath.empty() ? "/dev/null" : logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (logFd < 0) {
        error = "cannot write " + logPath + ": " + std::strerror(errno);
        cleanUp();
        return false;
    }

    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    // A signal waits until the child is watched, so that it is stopped with
    // us; in the child, until exec replaces our handler.
    InterruptsDeferred deferred;
    const pid_t child = ::fork();
    if (child < 0) {
        error = std::string("fork: ") + std::strerror(errno);
        cleanUp();
        return false;
    }
    if (child == 0) {
        // Only async-signal-safe calls from here on. When one of our own
        // standard streams is closed, a pipe or the log may sit on 0, 1 or 2
        // itself: everything is first lifted above them, since a dup2 onto
        // itself would leave the descriptor close-on-exec and a later one
        // could replace an earlier one.
        int status = ::fcntl(statusPipe[1], F_DUPFD_CLOEXEC, 3);
        if (status < 0) status = statusPipe[1];
        int in = wantInput ? inputPipe[0] : ::open("/dev/null", O_RDONLY | O_CLOEXEC);
        int inHigh = in < 0 ? -1 : ::fcntl(in, F_DUPFD_CLOEXEC, 3);
        int logHigh = ::fcntl(logFd, F_DUPFD_CLOEXEC, 3);
        if (inHigh < 0 || logHigh < 0 || ::dup2(inHigh, 0) < 0 || ::dup2(logHigh, 1) < 0 ||
            ::dup2(logHigh, 2) < 0) {
            int e = errno;
            (void)!::write(status, &e, sizeof e);
            ::_exit(127);
        }
        ::signal(SIGPIPE, SIG_DFL);
        ::execvp(args[0], args.data());
        int e = errno;
        (void)!::write(status, &e, sizeof e);
        ::_exit(127);
    }

    pid = child;
    watchChildProcess(pid);
    closeQuietly(statusPipe[1]);
    closeQuietly(inputPipe[0]);
    closeQuietly(logFd);
    int childErrno = 0;
    ssize_t got;
    do {
        got = ::read(statusPipe[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    closeQuietly(statusPipe[0]);
    if (got == static_cast<ssize_t>(sizeof childErrno)) {
        error = "cannot run " + argv[0] + ": " + std::strerror(childErrno);
        closeQuietly(inputPipe[1]);
        reap(nullptr);
        return false;
    }
    if (wantInput) {
        inputStream = ::fdopen(inputPipe[1], "wb");
        if (!inputStream) {
            error = std::string("fdopen: ") + std::strerror(errno);
            closeQuietly(inputPipe[1]);
            kill();
            return false;
        }
        inputPipe[1] = -1;
        // Frames are large; fewer, bigger writes keep the pipe busy.
        std::setvbuf(inputStream, nullptr, _IOFBF, 1 << 20);
    }
    return true;
}

int Subprocess::finish()
{
    if (inputStream) {
        std::fclose(inputStream);
        inputStream = nullptr;
    }
    if (pid <= 0) return -1;
    int status = 0;
    if (!reap(&status) || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

bool Subprocess::reap(int* status)
{
    // Waited for without reaping first: until it is forgotten by the signal
    // handler the child stays a zombie, so its number cannot be reused by
    // another process that the handler would then kill.
    siginfo_t info;
    while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    unwatchChildProcess(pid);
    int ignored;
    pid_t r;
    do {
        r = ::waitpid(pid, status ? status : &ignored, 0);
    } while (r < 0 && errno == EINTR);
    pid = -1;
    return r > 0;
}

void Subprocess::kill()
{
    if (inputStream) {
        std::fclose(inputStream);
        inputStream = nullptr;
    }
    if (pid > 0) {
        ::kill(pid, SIGKILL);
        reap(nullptr);
    }
}

int runProgram(const std::vector<std::string>& argv, const std::string& logPath, std::string& error)
{
    Subprocess process;
    if (!process.start(argv, false, logPath, error)) return -1;
    return process.finish();
}
