// Standard output with every write checked: the report and the lines for people go
// out through it, and a write that fails (a full disk, /dev/full) is known, with the
// system's reason, instead of being lost.
#pragma once

#include <array>
#include <ostream>
#include <streambuf>
#include <string>

class TStandardOutput {
public:
    explicit TStandardOutput(int fd);
    ~TStandardOutput();
    TStandardOutput(const TStandardOutput&) = delete;
    TStandardOutput& operator=(const TStandardOutput&) = delete;

    std::ostream& Stream() { return stream_; }
    // Writes out what is gathered. False when this or an earlier write failed; once
    // one has failed, nothing more is written.
    bool Flush();
    // Writes out what is gathered and closes the descriptor, which may report a
    // failure of its own (a disk over the network). False when anything was lost.
    bool Close();
    // The system's error number of the first failure; 0 while none.
    int Error() const { return buffer_.error; }
    // Says on standard error, once, that standard output could not be written and
    // why, followed by what comes of it (tail).
    void SayWhyLost(const std::string& tail = "");
    bool IsTerminal() const;

private:
    struct Buffer : std::streambuf {
        int fd;
        int error = 0;
        std::array<char, 64 * 1024> bytes;

        explicit Buffer(int fd);
        bool WriteOut(const char* data, size_t size);
        bool Drain();
        int_type overflow(int_type c) override;
        std::streamsize xsputn(const char* s, std::streamsize n) override;
        int sync() override;
    };
    Buffer buffer_;
    std::ostream stream_;
    bool closed_ = false;
    bool said_ = false;
};
