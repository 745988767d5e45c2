#include "standardOutput.h"

#include "filePaths.h"
#include "language.h"

#include <cerrno>
#include <cstring>
#include <iostream>
#include <unistd.h>

TStandardOutput::Buffer::Buffer(int fd) : fd(fd)
{
    setp(bytes.data(), bytes.data() + bytes.size());
}

bool TStandardOutput::Buffer::WriteOut(const char* data, size_t size)
{
    while (size > 0 && error == 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        if (n == 0) {
            error = EIO; // a write that takes nothing would never end
            break;
        }
        data += n;
        size -= static_cast<size_t>(n);
    }
    return error == 0;
}

bool TStandardOutput::Buffer::Drain()
{
    const bool written = WriteOut(pbase(), static_cast<size_t>(pptr() - pbase()));
    setp(bytes.data(), bytes.data() + bytes.size()); // what could not be written is dropped
    return written;
}

TStandardOutput::Buffer::int_type TStandardOutput::Buffer::overflow(int_type c)
{
    if (!Drain())
        return traits_type::eof();
    if (!traits_type::eq_int_type(c, traits_type::eof())) {
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
    }
    return traits_type::not_eof(c);
}

std::streamsize TStandardOutput::Buffer::xsputn(const char* s, std::streamsize n)
{
    const auto size = static_cast<size_t>(n);
    if (size <= static_cast<size_t>(epptr() - pptr())) {
        std::memcpy(pptr(), s, size);
        pbump(static_cast<int>(size));
        return n;
    }
    // Larger than what is left: out with the gathered bytes, then with these.
    if (!Drain())
        return 0;
    if (size < bytes.size())
        return xsputn(s, n);
    return WriteOut(s, size) ? n : 0;
}

int TStandardOutput::Buffer::sync() { return Drain() ? 0 : -1; }

TStandardOutput::TStandardOutput(int fd) : buffer_(fd), stream_(&buffer_) {}

TStandardOutput::~TStandardOutput()
{
    if (!closed_)
        buffer_.Drain();
}

bool TStandardOutput::Flush()
{
    stream_.flush();
    return buffer_.error == 0 && !stream_.fail();
}

bool TStandardOutput::Close()
{
    const bool flushed = Flush();
    closed_ = true;
    if (::close(buffer_.fd) != 0 && buffer_.error == 0 && errno != EINTR)
        buffer_.error = errno;
    return flushed && buffer_.error == 0;
}

void TStandardOutput::SayWhyLost(const std::string& tail)
{
    if (said_ || buffer_.error == 0)
        return;
    said_ = true;
    std::cerr << "varnotte-cli: "
              << Fill(Tr("cannot write to standard output: {1}"), {SystemReasonInSentence(SystemReason(buffer_.error))})
              << tail << "\n";
}

bool TStandardOutput::IsTerminal() const { return ::isatty(buffer_.fd) == 1; }
