// Running the command-line tool from a test: its exit, its output, and a handle to
// signal it while it runs.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

namespace testsupport {

struct ChildResult {
    bool exited = false;   // ended by exit(); else by a signal
    bool timedOut = false; // still running at the deadline, then killed
    int status = -1;       // exit status, or the signal's number
    std::string out;       // standard output
    std::string err;       // standard error
    long peakKiB = 0;      // the child's peak resident memory
};

// Runs program with args in directory cwd, stdin from the file stdinPath, and waits;
// a run still going after timeoutSeconds is killed.
ChildResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd = ".",
                       int timeoutSeconds = 300, const std::string& stdinPath = "/dev/null");

// A running child whose standard output can be read as it comes.
class Child {
public:
    // stderrToTerminal: the child's standard error is a pseudo-terminal, else a pipe.
    // Its standard input is the file stdinPath.
    Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
          bool stderrToTerminal = false, const std::string& stdinPath = "/dev/null");
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // Reads until standard output (or standard error) holds text; false at its end.
    bool WaitFor(const std::string& text, bool onStderr = false);
    void Signal(int sig);
    // Reads everything that is left and waits for the end; kills the child when it
    // is still running after timeoutSeconds (never, when negative).
    ChildResult Wait(int timeoutSeconds = -1);

private:
    pid_t pid_ = -1;
    int outFd_ = -1;
    int errFd_ = -1;
    std::string out_;
    std::string err_;
    bool done_ = false;
    ChildResult result_;

    // false when both outputs are at their end; waits at most timeoutMs (-1: no limit).
    bool ReadSome(int timeoutMs = -1);
};

} // namespace testsupport
