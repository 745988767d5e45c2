#include "filePaths.h"

#include <cerrno>
#include <cstring>
#include <string_view>
#include <unistd.h>
#include <vector>

std::string WithTrailingDelimiter(const std::string& path)
{
    if (!path.empty() && path.back() == PathDelimiter)
        return path;
    return path + PathDelimiter;
}

namespace {

// The steps of path, without empty ones and ".".
std::vector<std::string_view> Steps(std::string_view path)
{
    std::vector<std::string_view> steps;
    for (size_t from = 0; from <= path.size();) {
        size_t to = path.find(PathDelimiter, from);
        if (to == std::string_view::npos)
            to = path.size();
        const std::string_view step = path.substr(from, to - from);
        if (!step.empty() && step != ".")
            steps.push_back(step);
        from = to + 1;
    }
    return steps;
}

bool Relative(const std::string& path) { return path.empty() || path[0] != PathDelimiter; }

// Whether path has nothing to resolve: no empty, "." or ".." step, no trailing
// delimiter ("/" itself is normal). Most paths of a run are so.
bool AlreadyNormal(std::string_view path)
{
    if (path.empty())
        return false;
    size_t from = path[0] == PathDelimiter ? 1 : 0;
    if (from == path.size())
        return true;
    for (;;) {
        size_t to = path.find(PathDelimiter, from);
        if (to == std::string_view::npos)
            to = path.size();
        const std::string_view step = path.substr(from, to - from);
        if (step.empty() || step == "." || step == "..")
            return false;
        if (to == path.size())
            return true;
        from = to + 1;
    }
}

// Whether InStyleOf gives target as it is, whatever the working folder.
bool KeptAsItIs(const std::string& target, const std::string& typed)
{
    return !Relative(typed) || Relative(target);
}

} // namespace

std::string WorkingFolder()
{
    std::string dir(256, '\0');
    for (;;) {
        if (::getcwd(dir.data(), dir.size())) {
            dir.resize(std::strlen(dir.c_str()));
            return dir;
        }
        if (errno != ERANGE)
            return {};
        dir.resize(dir.size() * 2);
    }
}

std::string AbsoluteNormalPath(const std::string& path)
{
    return AbsoluteNormalPath(path, Relative(path) ? WorkingFolder() : std::string());
}

std::string AbsoluteNormalPath(const std::string& path, const std::string& workingFolder)
{
    // Normal parts join as they stand, without taking them apart step by step.
    if (AlreadyNormal(path)) {
        if (!Relative(path) || workingFolder.empty())
            return path;
        if (!Relative(workingFolder) && AlreadyNormal(workingFolder))
            return workingFolder.size() == 1 ? workingFolder + path : workingFolder + PathDelimiter + path;
    }
    std::string full = path;
    if (Relative(path) && !workingFolder.empty())
        full = workingFolder + PathDelimiter + path;
    const bool absolute = !full.empty() && full[0] == PathDelimiter;
    std::vector<std::string_view> kept;
    for (const std::string_view step : Steps(full)) {
        if (step != "..")
            kept.push_back(step);
        else if (!kept.empty() && kept.back() != "..")
            kept.pop_back();
        else if (!absolute)
            kept.push_back(step); // "/.." is "/"
    }
    std::string normal = absolute ? std::string(1, PathDelimiter) : std::string();
    for (size_t i = 0; i < kept.size(); ++i) {
        if (i > 0)
            normal += PathDelimiter;
        normal.append(kept[i]);
    }
    if (normal.empty() && !full.empty())
        return std::string(1, '.'); // "a/.." is "."
    return normal;
}

std::string InStyleOf(const std::string& target, const std::string& typed)
{
    return InStyleOf(target, typed, KeptAsItIs(target, typed) ? std::string() : WorkingFolder());
}

std::string InStyleOf(const std::string& target, const std::string& typed, const std::string& workingFolder)
{
    if (KeptAsItIs(target, typed))
        return target;
    if (workingFolder.empty())
        return target;
    const std::vector<std::string_view> to = Steps(target), from = Steps(workingFolder);
    size_t common = 0;
    while (common < to.size() && common < from.size() && to[common] == from[common])
        ++common;
    std::string relative;
    for (size_t i = common; i < from.size(); ++i)
        relative.append(relative.empty() ? "" : "/").append("..");
    for (size_t i = common; i < to.size(); ++i)
        relative.append(relative.empty() ? "" : "/").append(to[i]);
    if (relative.empty())
        return ".";
    if (target.back() == PathDelimiter && common < to.size())
        relative += PathDelimiter; // a folder stays one
    return relative;
}

std::string SystemReason(int err)
{
    char buf[256];
    // The GNU form returns a pointer to the text, in buf or in a static table.
    return ::strerror_r(err, buf, sizeof buf);
}

std::string LowerFirst(std::string text)
{
    if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z')
        text[0] = static_cast<char>(text[0] - 'A' + 'a');
    return text;
}
