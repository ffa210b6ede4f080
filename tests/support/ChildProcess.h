#pragma once
// A program run by a test, with its standard output on a pipe, that the test can signal.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace testsupport {

class ChildProcess {
public:
    explicit ChildProcess(std::vector<std::string> args)
    {
        int out[2];
        if (::pipe2(out, O_CLOEXEC) != 0)
            throw std::runtime_error("pipe2");
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(out[1], STDOUT_FILENO);
            // The child starts as from a terminal, whatever the test runner ignores or blocks
            // (a job started in the background ignores SIGINT).
            struct sigaction defaults { };
            defaults.sa_handler = SIG_DFL;
            for (int s : {SIGINT, SIGTERM, SIGHUP, SIGPIPE})
                ::sigaction(s, &defaults, nullptr);
            sigset_t none;
            sigemptyset(&none);
            ::sigprocmask(SIG_SETMASK, &none, nullptr);
            ::execv(argv[0], argv.data());
            ::_exit(127);
        }
        ::close(out[1]);
        out_ = out[0];
        if (pid_ < 0)
            throw std::runtime_error("fork");
    }
    ~ChildProcess()
    {
        if (pid_ > 0 && !waited_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t Pid() const { return pid_; }
    // What it has written so far, as far as WaitForOutput read it.
    const std::string& Output() const { return output_; }

    // Reads standard output until `text` has appeared or it ends; waits at most `ms`.
    bool WaitForOutput(const std::string& text, int ms = 30000)
    {
        while (output_.find(text) == std::string::npos) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, ms) != 1)
                return false;
            char buffer[256];
            const ssize_t n = ::read(out_, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            output_.append(buffer, static_cast<std::size_t>(n));
        }
        return true;
    }

    // The wait status once the child has ended.
    int Wait()
    {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        waited_ = true;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    bool waited_ = false;
    std::string output_;
};

}  // namespace testsupport
