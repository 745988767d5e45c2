// The codec's failures, one type for each thing a caller may want to treat apart:
// whether a file is skipped or fails, and with which reason, is the caller's choice.
#pragma once

#include "failureFacts.h"

#include <stdexcept>
#include <string>

// libjpeg stopped with an error. what() is "JPEG-Fehler #n", the text the window
// shows; Message() is libjpeg's own wording ("Unsupported JPEG data precision 12").
class TJpegError : public std::runtime_error {
public:
    TJpegError(int code, std::string message)
        : std::runtime_error("JPEG-Fehler #" + std::to_string(code)), code_(code), message_(std::move(message))
    {
    }
    int Code() const { return code_; }
    const std::string& Message() const { return message_; }

private:
    int code_;
    std::string message_;
};

// A file that could not be loaded before libjpeg had a say: why, and the system's
// error number where the system refused (0 otherwise). what() is a German text that
// names the file.
class TLoadFailure : public std::runtime_error {
public:
    enum class Cause {
        EmptyFile,      // zero bytes long
        NotJpeg,        // does not start with FF D8
        NotRegularFile, // a folder, FIFO, socket or device: never opened
        CannotOpen,     // open() failed (SystemError() says why)
        ReadError,      // read() failed (SystemError() says why), or the file changed while read
    };
    TLoadFailure(Cause cause, const std::string& text, int systemError = 0, FailureFacts facts = {})
        : std::runtime_error(text), cause_(cause), systemError_(systemError), facts_(std::move(facts))
    {
    }
    Cause Why() const { return cause_; }
    int SystemError() const { return systemError_; }
    const FailureFacts& Facts() const { return facts_; }

private:
    Cause cause_;
    int systemError_;
    FailureFacts facts_;
};

// A limit of TCodecLimits stands in the way: the file fails (it is not skipped).
class TLimitExceeded : public std::runtime_error {
public:
    TLimitExceeded(const std::string& text, FailureFacts facts) : std::runtime_error(text), facts_(std::move(facts)) {}
    const FailureFacts& Facts() const { return facts_; }

private:
    FailureFacts facts_;
};

// The codec does not take the picture as it stands (four-component colour, a bitmap
// without its pixels). what() is the window's text; Facts() say which.
class TCodecRefusal : public std::runtime_error {
public:
    TCodecRefusal(const std::string& text, FailureFacts facts) : std::runtime_error(text), facts_(std::move(facts)) {}
    const FailureFacts& Facts() const { return facts_; }

private:
    FailureFacts facts_;
};

// libjpeg warned about the data (corrupt data, a premature end, extraneous bytes)
// and the caller asked for such files to fail.
// The text is the window's; Message() is libjpeg's own wording.
class TDamagedInput : public std::runtime_error {
public:
    explicit TDamagedInput(std::string message)
        : std::runtime_error("Beschädigte JPEG-Daten: " + message), message_(std::move(message))
    {
    }
    const std::string& Message() const { return message_; }

private:
    std::string message_;
};
