// glowpack: packs, inspects and unpacks Glowmoth archives.
//
// It opens an archive the way the show does (header at offset 0, else
// through the footer at the end of the file), so it works on stand-alone
// archives and on executables that carry one.
//
// Exit status: 0 success, 1 a failure (missing name, unreadable file, broken
// archive, failed decode), 2 a usage error, 128 + N when ended by signal N
// (SIGINT, SIGTERM, SIGHUP), after removing its temporary file.
#include "archive/Archive.h"
#include "archive/ArchiveWriter.h"
#include "archive/Codec.h"
#include "archive/Format.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kOk = 0;
constexpr int kFailure = 1;
constexpr int kUsage = 2;

const char kUsageText[] =
    "usage: glowpack COMMAND ...\n"
    "\n"
    "  create ARCHIVE [-c WORD] [-d WORD] FILE...\n"
    "      a new archive holding the files in the order given, each under its\n"
    "      path as given; -c is the codec word for every entry, -d for the\n"
    "      directory (decimal or 0x hex; default 0xFFFF, the smallest result).\n"
    "      An existing ARCHIVE is replaced only if it is a regular file, and\n"
    "      keeps its mode\n"
    "  list [LIMITS] ARCHIVE\n"
    "      one line per entry: SIZE PACKED 0xWORD CHAIN NAME\n"
    "  cat [LIMITS] ARCHIVE NAME\n"
    "      the decoded entry on standard output\n"
    "  extract [LIMITS] ARCHIVE [-o DIR] [NAME...]\n"
    "      writes the entries (all, or those named) as files under DIR (default\n"
    "      .), each through a temporary name; refuses a name that would lead\n"
    "      out of DIR or through a link, or replace one\n"
    "  append [--replace] [LIMITS] FILE ARCHIVE\n"
    "      appends a stand-alone archive to FILE, such as the show's executable;\n"
    "      refused when FILE already holds an archive, unless --replace is given\n"
    "      and the archive is the one at its end, which is then replaced\n"
    "  verify [LIMITS] ARCHIVE\n"
    "      decodes every entry as cat does and prints one line per bad one\n"
    "  codecs\n"
    "      the registered codecs: id, name, description\n"
    "\n"
    "A codec word is compressor | inner filter | outer filter:\n"
    "  compressor   0x0000 None, 0x0001 ZLIB, 0xFFFF best (try all, keep the smallest)\n"
    "  inner filter 0x00010000 Delta8, 0x00020000 Delta16, 0x00030000 Delta32\n"
    "  outer filter 0x74000000 Murk\n"
    "for example 0x0002FFFF: Delta16, then the best compressor.\n"
    "\n"
    "LIMITS bound what reading may cost: --max-entry SIZE (default 256M) for one\n"
    "entry, --max-directory SIZE (default 16M) for the directory, each counted\n"
    "decoded; SIZE is in bytes, or with K, M or G; 4G lifts the bound.\n"
    "Options come before a \"--\"; whatever follows it is a name or a file.\n"
    "Names are printed with a backslash as \\\\ and each control character, or\n"
    "byte that is no UTF-8, as \\xHH (two hex digits).\n";

struct FreeDeleter {
    void operator()(void* p) const { std::free(p); }
};
using Buffer = std::unique_ptr<unsigned char, FreeDeleter>;

struct ArchiveDeleter {
    void operator()(Archive* a) const { delete a; }
};
using ArchiveHandle = std::unique_ptr<Archive, ArchiveDeleter>;

struct FileCloser {
    void operator()(std::FILE* f) const {
        if (f) std::fclose(f);
    }
};
using FileHandle = std::unique_ptr<std::FILE, FileCloser>;

int fail(const std::string& message) {
    std::fprintf(stderr, "glowpack: %s\n", message.c_str());
    return kFailure;
}

int usageError(const std::string& message) {
    std::fprintf(stderr, "glowpack: %s\n(glowpack --help shows the usage)\n", message.c_str());
    return kUsage;
}

std::string systemError() { return std::strerror(errno); }

std::string hexWord(std::uint32_t word) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", word);
    return text;
}

// ------------------------------------------------------------------ names

// The length of the well-formed UTF-8 sequence at p (at most n bytes), or 0.
std::size_t utf8Length(const unsigned char* p, std::size_t n) {
    const auto continuation = [&](std::size_t i, unsigned char low, unsigned char high) {
        return i < n && p[i] >= low && p[i] <= high;
    };
    const unsigned char c = p[0];
    if (c >= 0xC2 && c <= 0xDF) return continuation(1, 0x80, 0xBF) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
        const unsigned char low = c == 0xE0 ? 0xA0 : 0x80;
        const unsigned char high = c == 0xED ? 0x9F : 0xBF;  // no surrogates
        return continuation(1, low, high) && continuation(2, 0x80, 0xBF) ? 3 : 0;
    }
    if (c >= 0xF0 && c <= 0xF4) {
        const unsigned char low = c == 0xF0 ? 0x90 : 0x80;
        const unsigned char high = c == 0xF4 ? 0x8F : 0xBF;  // nothing past U+10FFFF
        return continuation(1, low, high) && continuation(2, 0x80, 0xBF) && continuation(3, 0x80, 0xBF) ? 4 : 0;
    }
    return 0;
}

// A name as it may be shown: names are bytes chosen by whoever made the
// archive, and a newline would forge a line of the listing while an escape
// sequence would reach the terminal. Text passes as it is; a backslash
// becomes \\, and a control character (C0, DEL, or C1 spelt in UTF-8) or a
// byte that is no UTF-8 becomes \xHH.
std::string shownName(const std::string& name) {
    std::string shown;
    const auto* p = reinterpret_cast<const unsigned char*>(name.data());
    const std::size_t n = name.size();
    for (std::size_t i = 0; i < n;) {
        const unsigned char c = p[i];
        if (c == '\\') {
            shown += "\\\\";
            ++i;
            continue;
        }
        if (c >= 0x20 && c < 0x7F) {
            shown += static_cast<char>(c);
            ++i;
            continue;
        }
        const std::size_t length = utf8Length(p + i, n - i);
        const bool c1Control = length == 2 && c == 0xC2 && p[i + 1] < 0xA0;
        if (length && !c1Control) {
            shown.append(name, i, length);
            i += length;
            continue;
        }
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
        shown += escaped;
        ++i;
    }
    return shown;
}

// --------------------------------------------------------------- arguments

// Decimal, or hex after 0x. A leading 0 means nothing: 010 is ten.
bool parseWord(const char* text, std::uint32_t& word) {
    if (!text) return false;
    int base = 10;
    if (text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        base = 16;
        text += 2;
    }
    const auto digit = [base](char c) {
        return (c >= '0' && c <= '9') || (base == 16 && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
    };
    if (!*text) return false;
    for (const char* p = text; *p; ++p) {
        if (!digit(*p)) return false;
    }
    errno = 0;
    const unsigned long long value = std::strtoull(text, nullptr, base);
    if (errno || value > 0xFFFFFFFFull) return false;
    word = static_cast<std::uint32_t>(value);
    return true;
}

// A size in bytes, or with K, M or G (binary). 4G, one more than any size
// the format can record, lifts the bound.
bool parseSize(const std::string& text, std::uint32_t& size) {
    std::size_t digits = 0;
    while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
    if (digits == 0 || digits > 12 || text.size() > digits + 1) return false;
    unsigned long long value = std::strtoull(text.substr(0, digits).c_str(), nullptr, 10);
    if (text.size() > digits) {
        switch (text[digits]) {
        case 'K': case 'k': value <<= 10; break;
        case 'M': case 'm': value <<= 20; break;
        case 'G': case 'g': value <<= 30; break;
        default: return false;
        }
    }
    if (value > 0x100000000ull) return false;
    size = value == 0x100000000ull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(value);
    return true;
}

// A command's arguments: options with their values, then the operands.
struct Arguments {
    std::map<std::string, std::string> options;  // a flag has an empty value
    std::vector<std::string> operands;
    bool has(const std::string& option) const { return options.count(option) != 0; }
};

// Options may stand anywhere before a "--"; everything after it is an
// operand, so a name such as -h can still be given. `valued` maps each option
// that takes a value to what the value is; `flags` take none. A long option
// may also be written --name=value.
int splitArguments(const std::vector<std::string>& args, const std::map<std::string, std::string>& valued,
                   const std::vector<std::string>& flags, Arguments& result) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string arg = args[i];
        if (optionsEnded || arg.size() < 2 || arg[0] != '-') {
            result.operands.push_back(arg);
            continue;
        }
        if (arg == "--") {
            optionsEnded = true;
            continue;
        }
        std::string value;
        bool inlineValue = false;
        const std::size_t equals = arg.find('=');
        if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
            value = arg.substr(equals + 1);
            arg.resize(equals);
            inlineValue = true;
        }
        const auto what = valued.find(arg);
        if (what != valued.end()) {
            if (!inlineValue) {
                if (i + 1 >= args.size()) return usageError(arg + " needs " + what->second);
                value = args[++i];
            }
            result.options[arg] = value;
        } else if (!inlineValue && std::find(flags.begin(), flags.end(), arg) != flags.end()) {
            result.options[arg] = "";
        } else {
            return usageError("unknown option " + arg);
        }
    }
    return kOk;
}

const std::map<std::string, std::string> kLimitOptions = {{"--max-entry", "a size"}, {"--max-directory", "a size"}};

int readLimits(const Arguments& arguments, ArchiveLimits& limits) {
    for (const auto& option : kLimitOptions) {
        const auto given = arguments.options.find(option.first);
        if (given == arguments.options.end()) continue;
        std::uint32_t& field = option.first == "--max-entry" ? limits.entrySize : limits.directorySize;
        if (!parseSize(given->second, field)) {
            return usageError("'" + given->second + "' is not a size for " + option.first +
                              " (bytes, or with K, M or G, at most 4G)");
        }
    }
    return kOk;
}

// The arguments of a command that reads archives: its own options, and the
// limits every such command takes.
int splitReadingArguments(const std::vector<std::string>& args, std::map<std::string, std::string> valued,
                          const std::vector<std::string>& flags, Arguments& arguments, ArchiveLimits& limits) {
    valued.insert(kLimitOptions.begin(), kLimitOptions.end());
    if (const int usage = splitArguments(args, valued, flags, arguments)) return usage;
    return readLimits(arguments, limits);
}

// ----------------------------------------------------- temporary files

// The temporary file that exists right now, if any, for the signal handler
// to remove: a name relative to an open folder. Changed only while the
// signals are held, so the handler never sees it half written.
volatile std::sig_atomic_t temporaryClaimed = 0;
int temporaryFolder = AT_FDCWD;
char temporaryName[PATH_MAX];

const int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP};

extern "C" void removeTemporaryAndExit(int signal) {
    if (temporaryClaimed) unlinkat(temporaryFolder, temporaryName, 0);
    _exit(128 + signal);
}

void installSignalHandlers() {
    struct sigaction action {};
    action.sa_handler = removeTemporaryAndExit;
    sigemptyset(&action.sa_mask);
    for (int signal : kCleanupSignals) sigaddset(&action.sa_mask, signal);
    for (int signal : kCleanupSignals) sigaction(signal, &action, nullptr);
}

// Holds the cleanup signals back while it lives, so that creating or
// renaming a temporary file and recording it happen as one step.
class SignalsHeld {
public:
    SignalsHeld() {
        sigset_t held;
        sigemptyset(&held);
        for (int signal : kCleanupSignals) sigaddset(&held, signal);
        sigprocmask(SIG_BLOCK, &held, &saved_);
    }
    ~SignalsHeld() { sigprocmask(SIG_SETMASK, &saved_, nullptr); }
    SignalsHeld(const SignalsHeld&) = delete;
    SignalsHeld& operator=(const SignalsHeld&) = delete;

private:
    sigset_t saved_;
};

// Call with the signals held.
void claimTemporary(int folder, const std::string& name) {
    temporaryFolder = folder;
    std::snprintf(temporaryName, sizeof temporaryName, "%s", name.c_str());
    temporaryClaimed = 1;
}

void releaseTemporary() { temporaryClaimed = 0; }

// Removes the temporary file and forgets it.
void discardTemporary(int folder, const std::string& name) {
    SignalsHeld held;
    unlinkat(folder, name.c_str(), 0);
    releaseTemporary();
}

// --------------------------------------------------------------- files

// Refuses, before reading, a file larger than an entry may be.
bool readWholeFile(const std::string& path, std::vector<unsigned char>& bytes, std::string& error) {
    FileHandle f(std::fopen(path.c_str(), "rb"));
    if (!f) {
        error = "cannot read " + path + ": " + systemError();
        return false;
    }
    const std::string tooLarge = path + " is too large for an archive entry (less than 2 GiB)";
    struct stat info {};
    if (fstat(fileno(f.get()), &info) == 0 && S_ISREG(info.st_mode) && info.st_size > off_t(kMaxEntrySize)) {
        error = tooLarge;
        return false;
    }
    bytes.clear();
    unsigned char chunk[1 << 16];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f.get())) > 0) {
        bytes.insert(bytes.end(), chunk, chunk + n);
        if (bytes.size() > kMaxEntrySize) {
            error = tooLarge;
            return false;
        }
    }
    if (std::ferror(f.get())) {
        error = "cannot read " + path + ": " + systemError();
        return false;
    }
    return true;
}

// Opens an archive as the show does, within the limits. The message says
// whether the file was missing, held no archive, or what is wrong with it.
ArchiveHandle openForReading(const std::string& path, const ArchiveLimits& limits, std::string& error) {
    ArchiveHandle archive(new Archive);
    archive->setLimits(limits);
    ArchiveStatus status = ArchiveStatus::ok;
    if (archive->addSource(path.c_str(), 0, &status)) return archive;
    switch (status) {
    case ArchiveStatus::cannotOpen:
        error = "cannot open " + path + ": " + systemError();
        break;
    case ArchiveStatus::tooLarge:
        error = "the directory of " + path + " is larger than the limit of " + std::to_string(limits.directorySize) +
                " bytes (--max-directory raises it)";
        break;
    case ArchiveStatus::notArchive:
        error = path + " is not a Glowmoth archive";
        break;
    default:
        error = path + " is a damaged Glowmoth archive: its directory cannot be read";
        break;
    }
    return nullptr;
}

// The chain in packing order, as names: inner filter, compressor, outer
// filter. The compressor is the codec unpacking would use, so a word with
// ignored bits 8-15 still shows what decodes it.
std::string chainName(std::uint32_t word) {
    std::string chain;
    if (word & kInnerFilterMask) chain += std::string(codecName(word & kInnerFilterMask)) + "+";
    const Codec* compressor = findCodec(word & kCompressorMask);
    if (!compressor) compressor = findCodec(word & kCompressorFallbackMask);
    chain += compressor ? compressor->name : "Unknown";
    if (word & kOuterFilterMask) chain += std::string("+") + codecName(word & kOuterFilterMask);
    return chain;
}

// Reads an entry as every command does; on failure `problem` says why.
Buffer decodeEntry(const Archive& archive, const ArchiveEntry& entry, std::string& problem) {
    std::int32_t size = 0;
    ArchiveStatus status = ArchiveStatus::ok;
    Buffer data(static_cast<unsigned char*>(archive.readEntry(entry.name, size, &status)));
    switch (status) {
    case ArchiveStatus::ok:
        break;
    case ArchiveStatus::tooLarge:
        problem = "its " + std::to_string(entry.size) + " bytes are above the limit of " +
                  std::to_string(archive.limits().entrySize) + " bytes per entry (--max-entry raises it)";
        break;
    case ArchiveStatus::unreadable:
        problem = "its block lies outside the file";
        break;
    case ArchiveStatus::wrongSize:
        problem = "does not decode to the " + std::to_string(entry.size) + " bytes the directory records";
        break;
    case ArchiveStatus::cannotOpen:
        problem = "cannot open the archive again: " + systemError();
        break;
    default:
        problem = "does not decode with " + chainName(entry.codecWord) + " (codec word " + hexWord(entry.codecWord) + ")";
        break;
    }
    return data;
}

// ------------------------------------------------------------- extract

// Whatever the output folder already holds, nothing may be written outside
// it: every folder on the way is opened relative to its parent without
// following a link, and no link is written through or replaced.
class OutputFolder {
public:
    explicit OutputFolder(int root) : root_(root) {}
    ~OutputFolder() { close(root_); }
    OutputFolder(const OutputFolder&) = delete;
    OutputFolder& operator=(const OutputFolder&) = delete;

    // Whether the name, as text, stays inside the folder: not absolute, no
    // ".." part, and something left to name a file. False with `error` set.
    static bool acceptable(const std::string& name, std::string& error) {
        const std::vector<std::string> parts = splitName(name);
        const std::string shown = "'" + shownName(name) + "'";
        if (!name.empty() && name[0] == '/') {
            error = "refusing to extract " + shown + ": it is an absolute name";
            return false;
        }
        if (std::find(parts.begin(), parts.end(), "..") != parts.end()) {
            error = "refusing to extract " + shown + ": it would land outside the output folder";
            return false;
        }
        if (parts.empty()) {
            error = "refusing to extract " + shown + ": it names no file";
            return false;
        }
        return true;
    }

    // Writes the entry's bytes under its name; false with `error` set when
    // the name is refused on the way or the file cannot be written.
    bool write(const std::string& name, const unsigned char* data, std::size_t length, std::string& error) {
        if (!acceptable(name, error)) return false;
        const std::vector<std::string> parts = splitName(name);
        const std::string shown = "'" + shownName(name) + "'";
        int folder = dup(root_);
        std::string walked;
        for (std::size_t i = 0; i + 1 < parts.size() && folder >= 0; ++i) {
            walked += (walked.empty() ? "" : "/") + parts[i];
            const int next = openFolder(folder, parts[i], shown, walked, error);
            close(folder);
            folder = next;
        }
        if (folder < 0) {
            if (error.empty()) error = "cannot open the output folder: " + systemError();
            return false;
        }
        const bool written = writeFile(folder, parts.back(), shown, data, length, error);
        close(folder);
        return written;
    }

private:
    // The parts of a name that lead somewhere: empty parts and "." do not.
    static std::vector<std::string> splitName(const std::string& name) {
        std::vector<std::string> parts;
        std::size_t start = 0;
        while (start <= name.size()) {
            std::size_t slash = name.find('/', start);
            if (slash == std::string::npos) slash = name.size();
            const std::string part = name.substr(start, slash - start);
            if (!part.empty() && part != ".") parts.push_back(part);
            start = slash + 1;
        }
        // A trailing slash names a folder, not a file.
        if (!name.empty() && name.back() == '/') parts.clear();
        return parts;
    }

    // The folder `part` inside `parent`, made if it is missing; -1 with
    // `error` set when it is a link or no folder.
    static int openFolder(int parent, const std::string& part, const std::string& shown, const std::string& walked,
                          std::string& error) {
        const int flags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
        int folder = openat(parent, part.c_str(), flags);
        if (folder < 0 && errno == ENOENT) {
            if (mkdirat(parent, part.c_str(), 0777) != 0 && errno != EEXIST) {
                error = "cannot create folder " + shownName(walked) + ": " + systemError();
                return -1;
            }
            folder = openat(parent, part.c_str(), flags);
        }
        if (folder >= 0) return folder;
        struct stat info {};
        if ((errno == ELOOP || errno == ENOTDIR) && fstatat(parent, part.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            error = "refusing to extract " + shown + ": " + shownName(walked) +
                    (S_ISLNK(info.st_mode) ? " is a link" : " is not a folder");
        } else {
            error = "cannot open folder " + shownName(walked) + ": " + systemError();
        }
        return -1;
    }

    // The file goes to a temporary name first and is renamed over `leaf`
    // only once it is whole, so a full disk never leaves it cut short. A
    // regular file already there keeps its mode.
    bool writeFile(int folder, const std::string& leaf, const std::string& shown, const unsigned char* data,
                   std::size_t length, std::string& error) {
        struct stat existing {};
        const bool exists = fstatat(folder, leaf.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
        if (exists && S_ISLNK(existing.st_mode)) {
            error = "refusing to extract " + shown + ": a link stands there";
            return false;
        }
        if (exists && !S_ISREG(existing.st_mode)) {
            error = "refusing to extract " + shown + ": a folder or special file stands there";
            return false;
        }
        std::string temporary;
        const int fd = createTemporary(folder, temporary);
        if (fd < 0) {
            error = "cannot write " + shown + ": " + systemError();
            return false;
        }
        if (exists) fchmod(fd, existing.st_mode & 07777);
        std::size_t written = 0;
        while (written < length) {
            const ssize_t n = ::write(fd, data + written, length - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<std::size_t>(n);
        }
        const int writeErrno = written == length ? 0 : errno ? errno : ENOSPC;
        if (close(fd) != 0 || writeErrno) {
            if (writeErrno) errno = writeErrno;
            error = "cannot write " + shown + ": " + systemError();
            discardTemporary(folder, temporary);
            return false;
        }
        SignalsHeld held;
        if (renameat(folder, temporary.c_str(), folder, leaf.c_str()) != 0) {
            error = "cannot write " + shown + ": " + systemError();
            unlinkat(folder, temporary.c_str(), 0);
            releaseTemporary();
            return false;
        }
        releaseTemporary();
        return true;
    }

    // A new file of a name no one has, recorded for the signal handler.
    int createTemporary(int folder, std::string& name) {
        static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
        for (int attempt = 0; attempt < 100; ++attempt) {
            name = ".glowpack-";
            for (int i = 0; i < 6; ++i) name += letters[random_() % (sizeof letters - 1)];
            SignalsHeld held;
            const int fd = openat(folder, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd >= 0) {
                claimTemporary(folder, name);
                return fd;
            }
            if (errno != EEXIST) return -1;
        }
        return -1;
    }

    int root_;
    std::mt19937 random_{std::random_device{}()};
};

// The output folder itself is the user's choice: it is made as needed and
// followed like any path given on the command line.
bool makeDirectories(const std::string& path, std::string& error) {
    std::string partial;
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        if (slash == std::string::npos) slash = path.size();
        partial = path.substr(0, slash);
        if (!partial.empty() && mkdir(partial.c_str(), 0777) != 0 && errno != EEXIST) {
            error = "cannot create folder " + partial + ": " + systemError();
            return false;
        }
        start = slash + 1;
    }
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        error = path + " is not a folder";
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- commands

// ARCHIVE may be missing or a regular file; a folder, a device or a link is
// never replaced. `mode` receives the mode the new archive should have.
bool replaceableArchive(const std::string& path, mode_t& mode, std::string& error) {
    const mode_t mask = umask(0);
    umask(mask);
    mode = 0666 & ~mask;
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
        if (errno == ENOENT) return true;
        error = "cannot inspect " + path + ": " + systemError();
        return false;
    }
    if (S_ISREG(info.st_mode)) {
        mode = info.st_mode & 07777;
        return true;
    }
    const char* what = S_ISLNK(info.st_mode) ? "a link" : S_ISDIR(info.st_mode) ? "a folder" : "a device or special file";
    error = path + " is " + what + "; create replaces only a regular file";
    return false;
}

int commandCreate(const std::vector<std::string>& args) {
    Arguments arguments;
    if (const int usage = splitArguments(args, {{"-c", "a codec word"}, {"-d", "a codec word"}}, {}, arguments)) {
        return usage;
    }
    if (arguments.operands.empty()) return usageError("create needs an ARCHIVE and at least one FILE");
    std::uint32_t entryWord = kCodecBest;
    std::uint32_t directoryWord = kCodecBest;
    for (const auto& option : arguments.options) {
        if (!parseWord(option.second.c_str(), option.first == "-c" ? entryWord : directoryWord)) {
            return usageError("'" + option.second + "' is not a codec word (decimal or 0x hex)");
        }
    }
    const std::string archivePath = arguments.operands[0];
    const std::vector<std::string> files(arguments.operands.begin() + 1, arguments.operands.end());
    if (files.empty()) return usageError("create needs at least one FILE");

    mode_t mode = 0;
    std::string error;
    if (!replaceableArchive(archivePath, mode, error)) return fail(error);

    // Everything is written to a temporary file beside the archive and
    // renamed over it only once finished, so a failure never leaves a
    // half-written ARCHIVE behind.
    std::string temporary = archivePath + ".XXXXXX";
    std::vector<char> pattern(temporary.begin(), temporary.end());
    pattern.push_back('\0');
    int fd = -1;
    {
        SignalsHeld held;
        fd = mkstemp(pattern.data());
        if (fd >= 0) claimTemporary(AT_FDCWD, pattern.data());
    }
    if (fd < 0) return fail("cannot create a temporary file beside " + archivePath + ": " + systemError());
    temporary = pattern.data();
    fchmod(fd, mode);
    close(fd);

    ArchiveWriter* writer = createArchive(temporary.c_str());
    auto abandon = [&](const std::string& message) {
        delete writer;
        discardTemporary(AT_FDCWD, temporary);
        return fail(message);
    };
    if (!writer) return abandon("cannot write " + temporary + ": " + systemError());

    std::vector<unsigned char> bytes;
    for (const std::string& file : files) {
        if (!readWholeFile(file, bytes, error)) return abandon(error);
        if (file.size() > 0xFFFF) return abandon("name too long (65535 bytes at most): " + file.substr(0, 40) + "...");
        const std::uint32_t before = writer->entryCount();
        // An empty entry stored as None packs to 0 bytes and is still added:
        // the entry count, not the result, tells whether it was.
        writer->addEntry(file.c_str(), bytes.data(), static_cast<std::uint32_t>(bytes.size()), entryWord);
        if (writer->entryCount() == before) {
            if (writer->failed()) return abandon("cannot write " + temporary + ": " + systemError());
            if (writer->tooLarge()) {
                return abandon(file + " does not fit: the archive would reach 2 GiB, past what a reader can read");
            }
            return abandon("cannot pack " + file + " with codec word " + hexWord(entryWord));
        }
    }
    if (!writer->finish(directoryWord)) {
        if (writer->failed()) return abandon("cannot write " + temporary + ": " + systemError());
        return abandon("cannot pack the directory with codec word " + hexWord(directoryWord));
    }
    writer = nullptr;  // a successful finish deleted it
    // Once more, in case something took ARCHIVE's place meanwhile.
    if (!replaceableArchive(archivePath, mode, error)) return abandon(error);
    SignalsHeld held;
    if (std::rename(temporary.c_str(), archivePath.c_str()) != 0) {
        const std::string message = "cannot rename " + temporary + " to " + archivePath + ": " + systemError();
        std::remove(temporary.c_str());
        releaseTemporary();
        return fail(message);
    }
    releaseTemporary();
    return kOk;
}

int commandList(const std::vector<std::string>& args) {
    Arguments arguments;
    ArchiveLimits limits;
    if (const int usage = splitReadingArguments(args, {}, {}, arguments, limits)) return usage;
    if (arguments.operands.size() != 1) return usageError("list takes exactly one ARCHIVE");
    std::string error;
    ArchiveHandle archive = openForReading(arguments.operands[0], limits, error);
    if (!archive) return fail(error);
    for (const ArchiveEntry* e = archive->firstEntry(); e; e = e->next) {
        std::uint32_t packed = 0;
        archive->packedLength(e->name, packed);
        std::printf("%u %u %s %s %s\n", e->size, packed, hexWord(e->codecWord).c_str(), chainName(e->codecWord).c_str(),
                    shownName(e->name).c_str());
    }
    return std::fflush(stdout) == 0 ? kOk : fail("cannot write the listing: " + systemError());
}

int commandCat(const std::vector<std::string>& args) {
    Arguments arguments;
    ArchiveLimits limits;
    if (const int usage = splitReadingArguments(args, {}, {}, arguments, limits)) return usage;
    if (arguments.operands.size() != 2) return usageError("cat takes an ARCHIVE and one NAME");
    const std::string& archivePath = arguments.operands[0];
    const std::string& name = arguments.operands[1];
    std::string error;
    ArchiveHandle archive = openForReading(archivePath, limits, error);
    if (!archive) return fail(error);
    const ArchiveEntry* entry = archive->findEntry(name.c_str());
    if (!entry) return fail("no entry named " + shownName(name) + " in " + archivePath);
    std::string problem;
    Buffer data = decodeEntry(*archive, *entry, problem);
    if (!data) return fail("cannot read " + shownName(name) + ": " + problem);
    const std::size_t length = entry->size;
    if ((length && std::fwrite(data.get(), 1, length, stdout) != length) || std::fflush(stdout) != 0) {
        return fail("cannot write to standard output: " + systemError());
    }
    return kOk;
}

int commandExtract(const std::vector<std::string>& args) {
    Arguments arguments;
    ArchiveLimits limits;
    if (const int usage = splitReadingArguments(args, {{"-o", "a folder"}}, {}, arguments, limits)) return usage;
    if (arguments.operands.empty()) return usageError("extract needs an ARCHIVE");
    const std::string outputDir = arguments.has("-o") ? arguments.options["-o"] : ".";
    if (outputDir.empty()) return usageError("-o needs a folder");
    const std::string& archivePath = arguments.operands[0];
    std::vector<std::string> names(arguments.operands.begin() + 1, arguments.operands.end());
    std::string error;
    ArchiveHandle archive = openForReading(archivePath, limits, error);
    if (!archive) return fail(error);

    if (names.empty()) {
        for (const ArchiveEntry* e = archive->firstEntry(); e; e = e->next) names.push_back(e->name);
    }
    if (!makeDirectories(outputDir, error)) return fail(error);
    const int root = open(outputDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (root < 0) return fail("cannot open " + outputDir + ": " + systemError());
    OutputFolder output(root);

    int status = kOk;
    for (const std::string& name : names) {
        const ArchiveEntry* entry = archive->findEntry(name.c_str());
        if (!entry) {
            status = fail("no entry named " + shownName(name) + " in " + archivePath);
            continue;
        }
        if (!OutputFolder::acceptable(name, error)) {
            status = fail(error);
            continue;
        }
        std::string problem;
        Buffer data = decodeEntry(*archive, *entry, problem);
        if (!data) {
            status = fail("cannot read " + shownName(name) + ": " + problem);
            continue;
        }
        if (!output.write(name, data.get(), entry->size, error)) status = fail(error);
    }
    return status;
}

// Where the footer at the end of the file says an archive starts (as the
// reader finds one there), or -1.
long long archiveAtEnd(int fd, long long size) {
    unsigned char footer[8];
    char magic[4];
    if (size < 8 || pread(fd, footer, 8, size - 8) != 8 || std::memcmp(footer + 4, kFooterMagic, 4) != 0) return -1;
    const long long length = std::uint32_t(footer[0]) | (std::uint32_t(footer[1]) << 8) |
                             (std::uint32_t(footer[2]) << 16) | (std::uint64_t(footer[3]) << 24);
    const long long header = size - length;
    if (length < 8 || header < 0 || pread(fd, magic, 4, header) != 4 || std::memcmp(magic, kArchiveMagic, 4) != 0) {
        return -1;
    }
    return header;
}

bool writeAt(int fd, const unsigned char* bytes, std::size_t length, long long position) {
    std::size_t written = 0;
    while (written < length) {
        const ssize_t r = pwrite(fd, bytes + written, length - written, position + static_cast<long long>(written));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        written += static_cast<std::size_t>(r);
    }
    return true;
}

int commandAppend(const std::vector<std::string>& args) {
    Arguments arguments;
    ArchiveLimits limits;
    if (const int usage = splitReadingArguments(args, {}, {"--replace"}, arguments, limits)) return usage;
    if (arguments.operands.size() != 2) return usageError("append takes a FILE and an ARCHIVE");
    const std::string& target = arguments.operands[0];
    const std::string& archivePath = arguments.operands[1];
    std::vector<unsigned char> bytes;
    std::string error;
    if (!readWholeFile(archivePath, bytes, error)) return fail(error);

    // Stand-alone: the header at offset 0 and a footer whose length is the
    // whole file, so that once appended the footer leads back to the header.
    const std::size_t n = bytes.size();
    const bool standAlone = n >= 20 && std::memcmp(bytes.data(), kArchiveMagic, 4) == 0 &&
                            std::memcmp(bytes.data() + n - 4, kFooterMagic, 4) == 0 &&
                            (std::uint32_t(bytes[n - 8]) | (std::uint32_t(bytes[n - 7]) << 8) |
                             (std::uint32_t(bytes[n - 6]) << 16) | (std::uint32_t(bytes[n - 5]) << 24)) == n;
    ArchiveHandle check(standAlone ? openForReading(archivePath, limits, error) : nullptr);
    if (!check) return fail(standAlone ? error : archivePath + " is not a stand-alone Glowmoth archive");

    const int fd = open(target.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return fail("cannot open " + target + " for appending: " + systemError());
    struct stat info {};
    if (fstat(fd, &info) != 0) {
        const std::string message = "cannot inspect " + target + ": " + systemError();
        close(fd);
        return fail(message);
    }
    // The reader looks at the start of the file first and at its end after:
    // an archive already in either place would be found instead of, or hide,
    // the one appended.
    char start[4];
    if (info.st_size >= 4 && pread(fd, start, 4, 0) == 4 && std::memcmp(start, kArchiveMagic, 4) == 0) {
        close(fd);
        return fail(target + " starts with a Glowmoth archive, which a reader would always find first");
    }
    const long long size = info.st_size;
    const long long existing = archiveAtEnd(fd, size);
    if (existing >= 0 && !arguments.has("--replace")) {
        close(fd);
        return fail(target + " already ends with a Glowmoth archive (--replace replaces it)");
    }
    // What is replaced is kept aside, to be put back if the write fails.
    const long long at = existing >= 0 ? existing : size;
    std::vector<unsigned char> replaced(static_cast<std::size_t>(size - at));
    if (!replaced.empty() && pread(fd, replaced.data(), replaced.size(), at) != static_cast<ssize_t>(replaced.size())) {
        const std::string message = "cannot read " + target + ": " + systemError();
        close(fd);
        return fail(message);
    }
    if (!writeAt(fd, bytes.data(), n, at) || ftruncate(fd, at + static_cast<long long>(n)) != 0 || fsync(fd) != 0) {
        const std::string message = "cannot append to " + target + ": " + systemError();
        // Put the file back as it was rather than leave half an archive on it.
        if (!writeAt(fd, replaced.data(), replaced.size(), at) || ftruncate(fd, size) != 0) {
            std::fprintf(stderr, "glowpack: %s may be damaged\n", target.c_str());
        }
        close(fd);
        return fail(message);
    }
    return close(fd) == 0 ? kOk : fail("cannot append to " + target + ": " + systemError());
}

int commandVerify(const std::vector<std::string>& args) {
    Arguments arguments;
    ArchiveLimits limits;
    if (const int usage = splitReadingArguments(args, {}, {}, arguments, limits)) return usage;
    if (arguments.operands.size() != 1) return usageError("verify takes exactly one ARCHIVE");
    const std::string& archivePath = arguments.operands[0];
    std::string error;
    ArchiveHandle archive = openForReading(archivePath, limits, error);
    if (!archive) return fail(error);
    unsigned bad = 0;
    unsigned total = 0;
    for (const ArchiveEntry* e = archive->firstEntry(); e; e = e->next) {
        ++total;
        std::string problem;
        if (!decodeEntry(*archive, *e, problem)) {
            ++bad;
            std::printf("%s: %s\n", shownName(e->name).c_str(), problem.c_str());
        }
    }
    std::fflush(stdout);
    if (bad) return fail(std::to_string(bad) + " of " + std::to_string(total) + " entries in " + archivePath + " are bad");
    return kOk;
}

class PrintingVisitor : public CodecVisitor {
public:
    void visit(std::uint32_t id, const char* description, const char* name) override {
        std::printf("%08X %s %s\n", id, name, description);
    }
};

int commandCodecs(const std::vector<std::string>& args) {
    if (!args.empty()) return usageError("codecs takes no arguments");
    PrintingVisitor visitor;
    enumerateCodecs(visitor);
    return std::fflush(stdout) == 0 ? kOk : fail("cannot write the list: " + systemError());
}

}  // namespace

int main(int argc, char** argv) {
    installSignalHandlers();
    if (argc < 2) {
        std::fputs(kUsageText, stderr);
        return kUsage;
    }
    const std::string command = argv[1];
    if (command == "--help" || command == "-h" || command == "help") {
        std::fputs(kUsageText, stdout);
        return kOk;
    }
    const std::vector<std::string> args(argv + 2, argv + argc);
    for (const std::string& arg : args) {
        if (arg == "--") break;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsageText, stdout);
            return kOk;
        }
    }
    if (command == "create") return commandCreate(args);
    if (command == "list") return commandList(args);
    if (command == "cat") return commandCat(args);
    if (command == "extract") return commandExtract(args);
    if (command == "append") return commandAppend(args);
    if (command == "verify") return commandVerify(args);
    if (command == "codecs") return commandCodecs(args);
    return usageError("unknown command " + command);
}
