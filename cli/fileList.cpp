#include "fileList.h"

#include <cerrno>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

// The whole content of fd; throws with the system's reason (a directory, say).
std::string ReadAll(int fd, const std::string& name)
{
    std::string text;
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n == 0)
            return text;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), name);
        }
        text.append(buffer, static_cast<size_t>(n));
    }
}

FileList Split(const std::string& text, const std::string& listName, bool nulSeparated)
{
    FileList list;
    const char separator = nulSeparated ? '\0' : '\n';
    size_t from = 0;
    for (size_t n = 1; from < text.size(); ++n) {
        size_t to = text.find(separator, from);
        if (to == std::string::npos)
            to = text.size();
        if (to == from)
            list.problems.push_back(listName + ":" + std::to_string(n) + (nulSeparated ? ": empty entry" : ": empty line"));
        else
            list.paths.push_back(text.substr(from, to - from));
        from = to + 1;
    }
    return list;
}

} // namespace

FileList ReadFileList(const std::string& listPath, bool nulSeparated)
{
    if (listPath == "-")
        return Split(ReadAll(STDIN_FILENO, "standard input"), "standard input", nulSeparated);
    const int fd = ::open(listPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), listPath);
    try {
        std::string text = ReadAll(fd, listPath);
        ::close(fd);
        return Split(text, listPath, nulSeparated);
    } catch (...) {
        ::close(fd);
        throw;
    }
}
