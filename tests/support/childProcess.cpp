#include "childProcess.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace testsupport {

Child::Child(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
             bool stderrToTerminal, const std::string& stdinPath)
{
    int out[2];
    if (::pipe(out) != 0)
        throw std::runtime_error("pipe failed");
    int errParent = -1, errChild = -1;
    if (stderrToTerminal) {
        errParent = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (errParent < 0 || ::grantpt(errParent) != 0 || ::unlockpt(errParent) != 0)
            throw std::runtime_error("no pseudo-terminal");
        errChild = ::open(::ptsname(errParent), O_RDWR | O_NOCTTY);
    } else {
        int err[2];
        if (::pipe(err) != 0)
            throw std::runtime_error("pipe failed");
        errParent = err[0];
        errChild = err[1];
    }
    if (errChild < 0)
        throw std::runtime_error("cannot open the child's standard error");

    std::vector<std::string> argv{program};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> cargv;
    for (std::string& a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);

    pid_ = ::fork();
    if (pid_ == 0) {
        const int input = ::open(stdinPath.c_str(), O_RDONLY);
        if (input < 0)
            ::_exit(125);
        ::dup2(input, 0);
        ::dup2(out[1], 1);
        ::dup2(errChild, 2);
        ::signal(SIGINT, SIG_DFL);
        if (::chdir(cwd.c_str()) != 0)
            ::_exit(126);
        ::execv(program.c_str(), cargv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    ::close(errChild);
    outFd_ = out[0];
    errFd_ = errParent;
    if (pid_ < 0)
        throw std::runtime_error("fork failed");
}

Child::~Child()
{
    if (!done_ && pid_ > 0) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    if (outFd_ >= 0)
        ::close(outFd_);
    if (errFd_ >= 0)
        ::close(errFd_);
}

bool Child::ReadSome(int timeoutMs)
{
    pollfd fds[2] = {{outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
    if (outFd_ < 0 && errFd_ < 0)
        return false;
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0)
        return errno == EINTR;
    if (ready == 0)
        return true;
    char buf[4096];
    int* fdsOwned[2] = {&outFd_, &errFd_};
    std::string* sinks[2] = {&out_, &err_};
    for (int i = 0; i < 2; ++i) {
        if (*fdsOwned[i] < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        const ssize_t n = ::read(*fdsOwned[i], buf, sizeof buf);
        if (n > 0) {
            sinks[i]->append(buf, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) { // a pseudo-terminal reports EIO at its end
            ::close(*fdsOwned[i]);
            *fdsOwned[i] = -1;
        }
    }
    return true;
}

bool Child::WaitFor(const std::string& text, bool onStderr)
{
    const std::string& sink = onStderr ? err_ : out_;
    const int& fd = onStderr ? errFd_ : outFd_;
    while (sink.find(text) == std::string::npos) {
        if (fd < 0 || !ReadSome())
            return false;
    }
    return true;
}

void Child::Signal(int sig) { ::kill(pid_, sig); }

ChildResult Child::Wait(int timeoutSeconds)
{
    if (done_)
        return result_;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSeconds);
    for (;;) {
        int waitMs = -1;
        if (timeoutSeconds >= 0) {
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                ::kill(pid_, SIGKILL);
                result_.timedOut = true;
                break;
            }
            waitMs = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count()) + 1;
        }
        if (!ReadSome(waitMs))
            break;
    }
    int status = 0;
    rusage usage{};
    ::wait4(pid_, &status, 0, &usage);
    result_.peakKiB = usage.ru_maxrss;
    done_ = true;
    result_.exited = WIFEXITED(status);
    result_.status = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? WTERMSIG(status) : -1;
    result_.out = out_;
    result_.err = err_;
    return result_;
}

ChildResult RunProgram(const std::string& program, const std::vector<std::string>& args, const std::string& cwd,
                       int timeoutSeconds, const std::string& stdinPath)
{
    Child child(program, args, cwd, false, stdinPath);
    return child.Wait(timeoutSeconds);
}

} // namespace testsupport
