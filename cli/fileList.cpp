#include "fileList.h"

#include "language.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr size_t ReadBytes = 64 * 1024;

} // namespace

TFileListReader::TFileListReader(const std::string& listPath, bool nulSeparated)
    : separator_(nulSeparated ? '\0' : '\n'), buffer_(ReadBytes)
{
    if (listPath == "-") {
        fd_ = STDIN_FILENO;
        name_ = Tr("standard input");
        return;
    }
    fd_ = ::open(listPath.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0)
        throw std::system_error(errno, std::generic_category(), listPath);
    ownFd_ = true;
    name_ = listPath;
}

TFileListReader::~TFileListReader()
{
    if (ownFd_)
        ::close(fd_);
}

bool TFileListReader::Fill()
{
    if (atEnd_)
        return false;
    for (;;) {
        const ssize_t n = ::read(fd_, buffer_.data(), buffer_.size());
        if (n > 0) {
            at_ = 0;
            end_ = static_cast<size_t>(n);
            return true;
        }
        if (n == 0) {
            atEnd_ = true;
            return false;
        }
        if (errno != EINTR)
            throw std::system_error(errno, std::generic_category(), name_);
    }
}

TFileListReader::Entry TFileListReader::TakeEntry(std::string& path)
{
    path.clear();
    bool any = false; // a byte of this entry was read, or its separator
    bool tooLong = false, holdsNul = false;
    for (;;) {
        if (at_ == end_ && !Fill())
            break;
        any = true;
        const char* from = buffer_.data() + at_;
        const auto* stop = static_cast<const char*>(std::memchr(from, separator_, end_ - at_));
        const size_t n = stop ? static_cast<size_t>(stop - from) : end_ - at_;
        if (separator_ == '\n' && std::memchr(from, '\0', n))
            holdsNul = true;
        // Never more than a path can be: the rest of a longer entry is only counted.
        if (!tooLong && !holdsNul && path.size() + n < PATH_MAX)
            path.append(from, n);
        else
            tooLong = tooLong || path.size() + n >= PATH_MAX;
        at_ += n;
        if (stop) {
            ++at_;
            break;
        }
    }
    if (!any)
        return Entry::None;
    ++number_;
    if (holdsNul)
        return Entry::HoldsNul;
    if (tooLong)
        return Entry::TooLong;
    return path.empty() ? Entry::Empty : Entry::Path;
}

std::string TFileListReader::Where(uint64_t number) const { return name_ + ":" + std::to_string(number); }

std::optional<FileListItem> TFileListReader::Describe(Entry entry, std::string& path) const
{
    switch (entry) {
    case Entry::Path:
        return FileListItem{std::move(path), ""};
    case Entry::TooLong:
        return FileListItem{"", Where(number_) + ": " +
                                    ::Fill(Tr("an entry longer than PATH_MAX ({1} bytes)"), {std::to_string(PATH_MAX)})};
    case Entry::HoldsNul:
        return FileListItem{"", Where(number_) + ": " + Tr("a line holding a NUL byte (-0 reads such lists)")};
    case Entry::Empty:
    case Entry::None:
        break;
    }
    return std::nullopt;
}

std::optional<FileListItem> TFileListReader::Next()
{
    if (pending_) {
        std::optional<FileListItem> item = std::move(pending_);
        pending_.reset();
        return item;
    }
    std::string path;
    Entry entry;
    while ((entry = TakeEntry(path)) == Entry::Empty) {
        if (emptyFrom_ == 0)
            emptyFrom_ = number_;
        emptyTo_ = number_;
    }
    std::optional<FileListItem> item = Describe(entry, path);
    if (emptyFrom_ == 0)
        return item;
    // Empty entries in a row are one problem, said before the entry that ends them.
    const bool one = emptyFrom_ == emptyTo_;
    const uint64_t count = emptyTo_ - emptyFrom_ + 1;
    const char* what = separator_ == '\0' ? TrCount("{1} empty entry", "{1} empty entries", count)
                                          : TrCount("{1} empty line", "{1} empty lines", count);
    FileListItem run{"", one ? Where(emptyFrom_) + ": " + (separator_ == '\0' ? Tr("empty entry") : Tr("empty line"))
                             : Where(emptyFrom_) + "-" + std::to_string(emptyTo_) + ": " +
                                   ::Fill(what, {std::to_string(count)})};
    emptyFrom_ = emptyTo_ = 0;
    pending_ = std::move(item);
    return run;
}
