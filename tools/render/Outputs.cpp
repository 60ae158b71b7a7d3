#include "tools/render/Outputs.h"

#include "tools/render/Interrupt.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

OutputFolder::~OutputFolder()
{
    for (const std::string& t : temps) removeTemporary(t);
    for (const std::string& s : scratches) removeTemporary(s);
}

bool OutputFolder::open(const std::string& path, std::string& error)
{
    dir = path.empty() ? "." : path;
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) {
        if (errno != ENOENT || ::mkdir(dir.c_str(), 0777) != 0) {
            error = "cannot create output folder " + dir + ": " + std::strerror(errno);
            return false;
        }
    } else if (!S_ISDIR(st.st_mode)) {
        error = "output " + dir + " is not a folder";
        return false;
    }
    // access() can be fooled (read-only mounts, root); a real file cannot.
    const std::string probe = tempPath("probe");
    watchTemporaryFile(probe);
    std::FILE* f = std::fopen(probe.c_str(), "wb");
    if (!f) {
        error = "cannot write to output folder " + dir + ": " + std::strerror(errno);
        unwatchTemporaryFile(probe);
        return false;
    }
    std::fclose(f);
    removeTemporary(probe);
    return true;
}

std::string OutputFolder::tempPath(const std::string& label) const
{
    return dir + "/." + label + ".render-" + std::to_string(::getpid()) + ".tmp";
}

void OutputFolder::removeTemporary(const std::string& path)
{
    ::unlink(path.c_str());
    unwatchTemporaryFile(path);
}

std::string OutputFolder::stage(const std::string& finalName)
{
    const std::string t = tempPath(finalName);
    watchTemporaryFile(t);
    names.push_back(finalName);
    temps.push_back(t);
    return t;
}

std::string OutputFolder::scratch(const std::string& label)
{
    const std::string s = tempPath(label);
    watchTemporaryFile(s);
    scratches.push_back(s);
    return s;
}

std::string OutputFolder::finalPath(const std::string& finalName) const { return dir + "/" + finalName; }

bool OutputFolder::commit(std::string& error)
{
    // A signal waits until the outputs are all in place or all as before.
    InterruptsDeferred deferred;

    struct Step {
        std::string backup;  // the old file under a temporary name, if any
        bool moved = false;  // the old file left its name (no hard links here)
        bool renamed = false;
    };
    std::vector<Step> steps(names.size());
    // Back to how the folder was: old files under their names again, new
    // ones gone (the temporaries not yet renamed go with the destructor).
    auto undo = [&]() {
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const Step& s = steps[i];
            const std::string final = finalPath(names[i]);
            if (!s.backup.empty() && (s.moved || s.renamed)) {
                ::rename(s.backup.c_str(), final.c_str());
            } else if (s.renamed) {
                ::unlink(final.c_str());
            }
            if (!s.backup.empty()) removeTemporary(s.backup);
        }
    };

    // Everything standing under a final name is first kept aside: as a hard
    // link where the file system has them, so the name keeps its old file
    // meanwhile, otherwise by renaming it. A folder cannot be replaced.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const std::string final = finalPath(names[i]);
        struct stat st;
        if (::lstat(final.c_str(), &st) != 0) {
            if (errno == ENOENT) continue;
            error = "cannot replace " + final + ": " + std::strerror(errno);
            undo();
            return false;
        }
        if (S_ISDIR(st.st_mode)) {
            error = "cannot replace " + final + ": it is a folder";
            undo();
            return false;
        }
        Step& s = steps[i];
        s.backup = tempPath(names[i] + ".old");
        watchTemporaryFile(s.backup);
        ::unlink(s.backup.c_str());
        if (::link(final.c_str(), s.backup.c_str()) != 0) {
            if (::rename(final.c_str(), s.backup.c_str()) != 0) {
                error = "cannot replace " + final + ": " + std::strerror(errno);
                unwatchTemporaryFile(s.backup);
                s.backup.clear();
                undo();
                return false;
            }
            s.moved = true;
        }
    }
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (::rename(temps[i].c_str(), finalPath(names[i]).c_str()) != 0) {
            error = "cannot rename " + temps[i] + " to " + finalPath(names[i]) + ": " + std::strerror(errno);
            undo();
            return false;
        }
        steps[i].renamed = true;
        unwatchTemporaryFile(temps[i]);
    }

    for (const Step& s : steps) {
        if (!s.backup.empty()) removeTemporary(s.backup);
    }
    temps.clear();
    names.clear();
    for (const std::string& s : scratches) removeTemporary(s);
    scratches.clear();
    return true;
}
