#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivtest {

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment) {
    int out[2];
    int err[2];
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
        perror("pipe2");
        abort();
    }
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    // Built before the fork: the child only calls what is safe after forking a threaded process.
    std::vector<char*> variables;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const char* equals = strchr(*variable, '=');
        const size_t nameLength = equals != nullptr ? equals - *variable + 1 : strlen(*variable);
        bool replaced = false;
        for (const std::string& entry : environment) {
            replaced = replaced || entry.compare(0, nameLength, *variable, nameLength) == 0;
        }
        if (!replaced) variables.push_back(*variable);
    }
    for (const std::string& entry : environment)
        variables.push_back(const_cast<char*>(entry.c_str()));
    variables.push_back(nullptr);
    mPid = fork();
    if (mPid == 0) {
        dup2(out[1], STDOUT_FILENO);
        dup2(err[1], STDERR_FILENO);
        execve(args[0], args.data(), variables.data());
        perror("execve");
        _exit(127);
    }
    close(out[1]);
    close(err[1]);
    mOutReader = std::thread([this, fd = out[0]] { collect(fd, &mOut, &mOutClosed); });
    mErrReader = std::thread([this, fd = err[0]] { collect(fd, &mErr, &mErrClosed); });
}

ChildProcess::~ChildProcess() {
    if (!mReaped && mPid > 0) {
        kill(mPid, SIGKILL);
        int status;
        waitpid(mPid, &status, 0);
    }
    if (mOutReader.joinable()) mOutReader.join();
    if (mErrReader.joinable()) mErrReader.join();
}

void ChildProcess::collect(int fd, std::string* into, bool* closed) {
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n < 0 && errno == EINTR) continue;
        std::lock_guard<std::mutex> guard(mLock);
        if (n <= 0) {
            *closed = true;
            mChanged.notify_all();
            break;
        }
        into->append(buffer, static_cast<size_t>(n));
        mChanged.notify_all();
    }
    close(fd);
}

bool ChildProcess::waitForLine(const std::string& line, std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mLock);
    bool found = false;
    mChanged.wait_for(lock, bound, [&] {
        found = ("\n" + mOut).find("\n" + line + "\n") != std::string::npos;
        return found || mOutClosed;
    });
    return found;
}

bool ChildProcess::waitForError(const std::string& text, std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mLock);
    bool found = false;
    mChanged.wait_for(lock, bound, [&] {
        found = mErr.find(text) != std::string::npos;
        return found || mErrClosed;
    });
    return found;
}

int ChildProcess::wait(std::chrono::seconds bound) {
    bool ended;
    {
        std::unique_lock<std::mutex> lock(mLock);
        ended = mChanged.wait_for(lock, bound, [this] { return mOutClosed && mErrClosed; });
    }
    if (!ended) kill(mPid, SIGKILL);
    int status = 0;
    while (waitpid(mPid, &status, 0) < 0 && errno == EINTR) {
    }
    mReaped = true;
    return ended ? status : -1;
}

void ChildProcess::signal(int number) {
    if (!mReaped) kill(mPid, number);
}

std::string ChildProcess::out() {
    std::lock_guard<std::mutex> guard(mLock);
    return mOut;
}

std::string ChildProcess::err() {
    std::lock_guard<std::mutex> guard(mLock);
    return mErr;
}

bool exitedWith(int status, int code) { return WIFEXITED(status) && WEXITSTATUS(status) == code; }

}  // namespace kivtest
