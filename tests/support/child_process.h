#pragma once

// Another program run by a test, with its standard output and error collected, so that a test
// can wait for a marker line and then for the program's end, each with a bound that only
// detects a hang.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kivtest {

class ChildProcess {
  public:
    // Starts `argv[0]` with the given arguments and this process's environment, with the
    // `NAME=value` entries of `environment` added (replacing a variable of the same name).
    explicit ChildProcess(const std::vector<std::string>& argv,
                          const std::vector<std::string>& environment = {});
    // Kills the program with SIGKILL if it still runs.
    ~ChildProcess();

    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return mPid; }
    // Waits until standard output holds the line `line`; false when the program ended or the
    // bound passed first.
    bool waitForLine(const std::string& line,
                     std::chrono::seconds bound = std::chrono::seconds(60));
    // Waits until standard error contains `text`; false when the program ended or the bound
    // passed first.
    bool waitForError(const std::string& text,
                      std::chrono::seconds bound = std::chrono::seconds(60));
    // Waits for the program's end and returns its wait status; -1 when it still ran after
    // `bound` (it is then killed).
    int wait(std::chrono::seconds bound = std::chrono::seconds(120));
    void signal(int signal);

    std::string out();
    std::string err();

  private:
    void collect(int fd, std::string* into, bool* closed);

    pid_t mPid = -1;
    bool mReaped = false;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::string mOut;
    std::string mErr;
    bool mOutClosed = false;
    bool mErrClosed = false;
    std::thread mOutReader;
    std::thread mErrReader;
};

// Whether `status` is a normal exit with `code`.
bool exitedWith(int status, int code);

}  // namespace kivtest
