#include "filePaths.h"

#include <cstring>
#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

std::string WithTrailingDelimiter(const std::string& path)
{
    if (!path.empty() && path.back() == PathDelimiter)
        return path;
    return path + PathDelimiter;
}

std::string AbsoluteNormalPath(const std::string& path)
{
    fs::path p(path);
    if (p.is_relative()) {
        std::error_code ec;
        const fs::path cwd = fs::current_path(ec);
        if (!ec)
            p = cwd / p;
    }
    std::string normal = p.lexically_normal().string();
    while (normal.size() > 1 && normal.back() == PathDelimiter)
        normal.pop_back();
    return normal;
}

std::string InStyleOf(const std::string& target, const std::string& typed)
{
    if (fs::path(typed).is_absolute() || fs::path(target).is_relative())
        return target;
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    if (ec)
        return target;
    const fs::path relative = fs::path(target).lexically_relative(cwd);
    return relative.empty() ? target : relative.string();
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
