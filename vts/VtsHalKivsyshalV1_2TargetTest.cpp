// VtsHalKivsyshalV1_2TargetTest: what an IKivsyshal service must do for the client library
// (libkiv_file_agent) to work, checked on every instance of @1.2::IKivsyshal that the platform
// knows. It checks only what the library relies on: that the service is found and identifies
// itself, that every call is answered without a transport error, and where results go. What the
// records' fields and the answers mean is the service's own business, and nothing here looks at
// it; the requests only have to be ordinary enough that the service reports something for them.
//
// Results are counted per callback. A check that no result reaches a callback is made once a
// later result has reached the right one, never after a pause: a service that sends results to
// the wrong place is caught when it sends them there, and a service that does right passes
// however slow it is. The bounds on waiting (kBound) only turn a hang into a failure.
//
// Clients other than the test process are this program again, started with kClientFlag, driven
// one command line at a time over a pipe; they report each result they receive on another.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hidl/GtestPrinter.h>
#include <hidl/ServiceManagement.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshalCallback.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using ::android::sp;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;

namespace kv = ::vendor::ruv::hardware::kivsyshal;
using kv::V1_2::IKivsyshal;
using kv::V1_2::IKivsyshalCallback;

// Turns a hang into a failure; no check passes or fails by how long something took.
constexpr std::chrono::seconds kBound(60);
// Upload data near the 1 MiB that one transaction may carry, with room for the record.
constexpr size_t kNearLimitBytes = 960 * 1024;
// Longer than the 255 characters the library keeps of a result's text1, and far longer.
constexpr size_t kLongText = 300;
constexpr size_t kVeryLongText = 64 * 1024;
// Started with this as its first argument, the program is a client process (runClient).
constexpr char kClientFlag[] = "--kivsyshal-vts-client";

// ---- records ----

// A record whose gaps are zero bytes, as the library sends them: the storage is zeroed before
// the record is constructed in it.
template <typename T>
class Zeroed {
  public:
    Zeroed() { new (mStorage) T(); }
    ~Zeroed() { get().~T(); }
    Zeroed(const Zeroed&) = delete;
    Zeroed& operator=(const Zeroed&) = delete;

    T& get() { return *reinterpret_cast<T*>(mStorage); }
    T* operator->() { return &get(); }

  private:
    alignas(T) unsigned char mStorage[sizeof(T)] = {};
};

std::string patternText(size_t length) {
    std::string text(length, 'a');
    for (size_t i = 0; i < length; ++i) text[i] = static_cast<char>('a' + i % 26);
    return text;
}

// A text no other request of any client uses.
std::string uniqueText(const char* what) {
    static std::atomic<unsigned> next{0};
    return "vts-" + std::to_string(getpid()) + "-" + std::to_string(next.fetch_add(1)) + "-" + what;
}

void fillInit(kv::V1_0::YurnFileAgentInit& init) {
    init.initValue = 1;
    init.initText = "vts";
}

// An ordinary download request: a source, a destination, a transaction of its own.
void fillDownload(kv::V1_0::YurnFileAgentRequest& request) {
    static std::atomic<uint32_t> nextId{1};
    for (size_t i = 0; i < 16; ++i) request.head[i] = static_cast<uint8_t>(i);
    request.number1 = 1.5;
    request.number2 = 2.5;
    request.transactionId = nextId.fetch_add(1);
    request.text1 = uniqueText("source");
    request.text2 = uniqueText("destination");
}

// An ordinary upload: a destination and a few bytes, dataLen their count.
void fillUpload(kv::V1_0::YurnFileAgentUpload& upload) {
    upload.number1 = 1;
    upload.number2 = 2;
    upload.text1 = uniqueText("upload");
    std::vector<uint8_t> bytes(16);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
    upload.data = bytes;
    upload.dataLen = static_cast<int32_t>(bytes.size());
}

// What the library needs of a result record, or "" when it is fine.
template <typename Results>
std::string problemOf(const Results& results) {
    if (results.text1.c_str() == nullptr || results.text2.c_str() == nullptr) {
        return "a text without characters: the library hands text1 and text2 to its client as "
               "C strings";
    }
    if (results.dataLen != 0 && results.dataLen != results.data.size()) {
        return "dataLen " + std::to_string(results.dataLen) + " with " +
               std::to_string(results.data.size()) +
               " bytes of data: the library hands its client dataLen bytes from data's buffer, "
               "so a non-zero dataLen must be the number of bytes in data";
    }
    return "";
}

// ---- results ----

// Calls `onResult` with each result's problem ("" for none). Blocking, it never returns from a
// delivery once it has reported it: the service's calling thread stays inside it.
class RecordingCallback : public IKivsyshalCallback {
  public:
    RecordingCallback(std::function<void(const std::string&)> onResult, bool blocking)
        : mOnResult(std::move(onResult)), mBlocking(blocking) {}

    Return<void> fagentCb(const kv::V1_0::YurnFileAgentResults& results) override {
        return deliver(problemOf(results));
    }
    Return<void> fagentCb_V1_1(const kv::V1_1::YurnFileAgentResults_V1_1& results) override {
        std::string problem = problemOf(results);
        if (problem.empty() && results.httpResp.c_str() == nullptr) {
            problem =
                    "an httpResp without characters: the library hands it to its client as a "
                    "C string";
        }
        return deliver(problem);
    }

  private:
    Return<void> deliver(const std::string& problem) {
        mOnResult(problem);
        while (mBlocking) pause();
        return Void();
    }

    const std::function<void(const std::string&)> mOnResult;
    const bool mBlocking;
};

// The results that reached each callback ("client/callback") during one test, and what was
// wrong with them. Thread-safe.
class ResultLog {
  public:
    using Counts = std::map<std::string, int>;

    void add(const std::string& callback, const std::string& problem) {
        std::lock_guard<std::mutex> guard(mLock);
        ++mCounts[callback];
        if (!problem.empty()) mProblems.push_back(callback + ": " + problem);
        mChanged.notify_all();
    }

    int count(const std::string& callback) const {
        std::lock_guard<std::mutex> guard(mLock);
        auto found = mCounts.find(callback);
        return found == mCounts.end() ? 0 : found->second;
    }

    // The results that reached any callback of `client`.
    int countOfClient(const std::string& client) const {
        std::lock_guard<std::mutex> guard(mLock);
        return countOfClientLocked(client);
    }

    // Waits until at least `n` results in all reached the callbacks of the given clients; false
    // when kBound passed first.
    bool waitForClients(const std::vector<std::string>& clients, int n) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kBound, [&] {
            int total = 0;
            for (const std::string& client : clients) total += countOfClientLocked(client);
            return total >= n;
        });
    }

    std::vector<std::string> problems() const {
        std::lock_guard<std::mutex> guard(mLock);
        return mProblems;
    }

  private:
    int countOfClientLocked(const std::string& client) const {
        int total = 0;
        const std::string prefix = client + "/";
        for (const auto& [callback, n] : mCounts) {
            if (callback.compare(0, prefix.size(), prefix) == 0) total += n;
        }
        return total;
    }

    mutable std::mutex mLock;
    std::condition_variable mChanged;
    Counts mCounts;
    std::vector<std::string> mProblems;
};

// ---- client processes: the child's side ----

bool writeLine(int fd, std::string line) {
    for (char& c : line) {
        if (c == '\n') c = ' ';
    }
    line += '\n';
    const char* data = line.data();
    size_t left = line.size();
    while (left > 0) {
        const ssize_t n = write(fd, data, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        left -= static_cast<size_t>(n);
    }
    return true;
}

// Reads one line (without its '\n'); false at the end of input.
bool readLine(int fd, std::string* buffer, std::string* line) {
    for (;;) {
        const size_t end = buffer->find('\n');
        if (end != std::string::npos) {
            *line = buffer->substr(0, end);
            buffer->erase(0, end + 1);
            return true;
        }
        char chunk[4096];
        const ssize_t n = read(fd, chunk, sizeof(chunk));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        buffer->append(chunk, static_cast<size_t>(n));
    }
}

// One ordinary download and one ordinary upload: "ok", or the transport error.
std::string requestBatch(IKivsyshal& service) {
    Zeroed<kv::V1_0::YurnFileAgentRequest> download;
    fillDownload(download.get());
    Return<int32_t> started = service.kivfagent_start_download_sys_hal(download.get());
    if (!started.isOk()) return "start download: " + started.description();
    Zeroed<kv::V1_0::YurnFileAgentUpload> upload;
    fillUpload(upload.get());
    Return<int32_t> uploaded = service.kivfagent_upload_request_sys_hal(upload.get());
    if (!uploaded.isOk()) return "upload: " + uploaded.description();
    return "ok";
}

// A client process. Commands, one per line, each answered "done ok" or "done <what failed>":
//   register NAME | register-blocking NAME   initialize with the callback NAME (made once)
//   withdraw                                 initialize with a null callback
//   request                                  requestBatch
//   hammer                                   4 threads making requests until the process ends;
//                                            answered once 16 requests were answered
//   sync                                     nothing: every line written before the answer
//                                            has been read when the answer is
//   exit                                     ends the process at once
// Every result is reported as "result NAME\t<problem>". The first line is "ready ok" or
// "ready <why not>".
int runClient(const std::string& instance, int commandFd, int eventFd) {
    std::mutex writing;  // one line at a time on eventFd
    auto send = [&](const std::string& line) {
        std::lock_guard<std::mutex> guard(writing);
        writeLine(eventFd, line);
    };
    sp<IKivsyshal> service = IKivsyshal::getService(instance);
    if (service == nullptr) {
        send("ready getService(\"" + instance + "\") found nothing in the client process");
        _exit(1);
    }
    send("ready ok");
    std::map<std::string, sp<IKivsyshalCallback>> callbacks;
    std::atomic<int> answered{0};
    std::string buffer;
    std::string line;
    while (readLine(commandFd, &buffer, &line)) {
        const size_t space = line.find(' ');
        const std::string command = line.substr(0, space);
        const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
        std::string outcome = "ok";
        if (command == "register" || command == "register-blocking") {
            sp<IKivsyshalCallback>& callback = callbacks[argument];
            if (callback == nullptr) {
                callback = new RecordingCallback(
                        [&send, argument](const std::string& problem) {
                            send("result " + argument + "\t" + problem);
                        },
                        command == "register-blocking");
            }
            Zeroed<kv::V1_0::YurnFileAgentInit> init;
            fillInit(init.get());
            Return<int32_t> answer = service->kivfagent_initialize_sys_hal(init.get(), callback);
            if (!answer.isOk()) outcome = "initialize: " + answer.description();
        } else if (command == "withdraw") {
            Zeroed<kv::V1_0::YurnFileAgentInit> init;
            Return<int32_t> answer = service->kivfagent_initialize_sys_hal(init.get(), nullptr);
            if (!answer.isOk())
                outcome = "initialize with a null callback: " + answer.description();
        } else if (command == "request") {
            outcome = requestBatch(*service);
        } else if (command == "hammer") {
            std::mutex lock;
            std::condition_variable changed;
            for (int i = 0; i < 4; ++i) {
                std::thread([&service, &answered, &lock, &changed] {
                    for (;;) {
                        if (requestBatch(*service) == "ok") {
                            std::lock_guard<std::mutex> guard(lock);
                            answered += 2;
                            changed.notify_all();
                        }
                    }
                }).detach();
            }
            std::unique_lock<std::mutex> guard(lock);
            if (!changed.wait_for(guard, kBound, [&answered] { return answered >= 16; })) {
                outcome = "16 requests of 4 threads were not answered";
            }
            // The threads keep using `lock` and `changed`: this process ends without leaving.
            send("done " + outcome);
            for (;;) pause();
        } else if (command == "exit") {
            _exit(0);
        } else if (command != "sync") {
            outcome = "unknown command " + command;
        }
        send("done " + outcome);
    }
    _exit(0);
}

// ---- client processes: the test's side ----

// A client process, reporting its results into a ResultLog as "<label>/<callback>".
class ClientProcess {
  public:
    ClientProcess(std::string label, const std::string& instance, std::shared_ptr<ResultLog> log)
        : mLabel(std::move(label)), mLog(std::move(log)) {
        int commands[2];
        int events[2];
        if (pipe2(commands, O_CLOEXEC) != 0) return;
        if (pipe2(events, O_CLOEXEC) != 0) {
            close(commands[0]);
            close(commands[1]);
            return;
        }
        // Only the child's ends stay open across exec; this process starts one child at a time.
        fcntl(commands[0], F_SETFD, 0);
        fcntl(events[1], F_SETFD, 0);
        const std::string commandFd = std::to_string(commands[0]);
        const std::string eventFd = std::to_string(events[1]);
        std::vector<char*> argv = {
                const_cast<char*>("/proc/self/exe"), const_cast<char*>(kClientFlag),
                const_cast<char*>(instance.c_str()), const_cast<char*>(commandFd.c_str()),
                const_cast<char*>(eventFd.c_str()),  nullptr};
        const int rc = posix_spawn(&mPid, argv[0], nullptr, nullptr, argv.data(), environ);
        close(commands[0]);
        close(events[1]);
        mCommandFd = commands[1];
        mEventFd = events[0];
        if (rc != 0) {
            mPid = -1;
            mStartError = std::string("posix_spawn: ") + strerror(rc);
            return;
        }
        mReader = std::thread([this] { readEvents(); });
        std::string ready;
        if (!awaitLine("ready ", &ready)) {
            mStartError = "no word from the client process";
        } else if (ready != "ok") {
            mStartError = ready;
        }
    }

    ~ClientProcess() {
        if (mPid > 0 && !mKilled) {
            writeLine(mCommandFd, "exit");
            waitpid(mPid, nullptr, 0);
        }
        if (mCommandFd >= 0) close(mCommandFd);
        if (mReader.joinable()) mReader.join();
        if (mEventFd >= 0) close(mEventFd);
    }

    // "" once the client process runs and has found the service; else why not.
    const std::string& startError() const { return mStartError; }

    // Sends a command; returns its answer ("ok" or what failed), or why none came.
    std::string call(const std::string& command) {
        if (!writeLine(mCommandFd, command)) return "the client process is gone";
        std::string answer;
        if (!awaitLine("done ", &answer)) return "no answer to \"" + command + "\"";
        return answer;
    }

    // Kills the client process and waits for its end.
    void kill() {
        ::kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
        mKilled = true;
    }

  private:
    void readEvents() {
        std::string buffer;
        std::string line;
        while (readLine(mEventFd, &buffer, &line)) {
            if (line.compare(0, 7, "result ") == 0) {
                const size_t tab = line.find('\t');
                const std::string callback = line.substr(7, tab - 7);
                const std::string problem = tab == std::string::npos ? "" : line.substr(tab + 1);
                mLog->add(mLabel + "/" + callback, problem);
                continue;
            }
            std::lock_guard<std::mutex> guard(mLock);
            mLines.push_back(line);
            mChanged.notify_all();
        }
        std::lock_guard<std::mutex> guard(mLock);
        mEnded = true;
        mChanged.notify_all();
    }

    bool awaitLine(const std::string& prefix, std::string* rest) {
        std::unique_lock<std::mutex> lock(mLock);
        if (!mChanged.wait_for(lock, kBound, [this] { return !mLines.empty() || mEnded; }) ||
            mLines.empty()) {
            return false;
        }
        const std::string line = mLines.front();
        mLines.pop_front();
        if (line.compare(0, prefix.size(), prefix) != 0) {
            *rest = "unexpected line \"" + line + "\"";
            return true;
        }
        *rest = line.substr(prefix.size());
        return true;
    }

    const std::string mLabel;
    const std::shared_ptr<ResultLog> mLog;
    pid_t mPid = -1;
    int mCommandFd = -1;
    int mEventFd = -1;
    bool mKilled = false;
    std::string mStartError;
    std::thread mReader;
    std::mutex mLock;
    std::condition_variable mChanged;
    std::deque<std::string> mLines;  // guarded by mLock
    bool mEnded = false;             // guarded by mLock
};

// ---- the tests ----

class KivsyshalTest : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        mService = IKivsyshal::getService(GetParam());
        ASSERT_NE(mService, nullptr)
                << "@1.2::IKivsyshal/" << GetParam()
                << " is listed but getService finds nothing: the library reaches its service "
                   "only through getService";
        mLog = std::make_shared<ResultLog>();
    }

    void TearDown() override {
        for (const std::string& problem : mLog->problems()) {
            ADD_FAILURE() << "a malformed result reached " << problem;
        }
        if (mService != nullptr) {
            Return<void> ping = mService->ping();
            EXPECT_TRUE(ping.isOk())
                    << "the service no longer answers ping after this test (" << ping.description()
                    << "): the library ends its client when the service dies";
        }
    }

    // A client process that has found the service; null (with the test failed) when none
    // started.
    std::unique_ptr<ClientProcess> startClient(const std::string& label) {
        auto client = std::make_unique<ClientProcess>(label, GetParam(), mLog);
        if (!client->startError().empty()) {
            ADD_FAILURE() << "client process " << label << ": " << client->startError();
            return nullptr;
        }
        return client;
    }

    // A callback of this process that counts its results as "test/<name>".
    sp<IKivsyshalCallback> localCallback(const std::string& name) {
        std::shared_ptr<ResultLog> log = mLog;
        return new RecordingCallback(
                [log, name](const std::string& problem) { log->add("test/" + name, problem); },
                false);
    }

    sp<IKivsyshal> mService;
    std::shared_ptr<ResultLog> mLog;
};

// The library asks for @1.2::IKivsyshal and calls it through the interfaces it extends.
TEST_P(KivsyshalTest, IsServedAsV1_2WithItsInterfaceChain) {
    std::string descriptor;
    Return<void> described =
            mService->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; });
    ASSERT_TRUE(described.isOk()) << described.description();
    EXPECT_EQ(descriptor, IKivsyshal::descriptor)
            << "the library's calls are those of @1.2::IKivsyshal";

    std::vector<std::string> chain;
    Return<void> chained = mService->interfaceChain([&](const hidl_vec<hidl_string>& names) {
        for (const hidl_string& name : names) chain.push_back(name);
    });
    ASSERT_TRUE(chained.isOk()) << chained.description();
    const std::vector<std::string> expected = {
            "vendor.ruv.hardware.kivsyshal@1.2::IKivsyshal",
            "vendor.ruv.hardware.kivsyshal@1.1::IKivsyshal",
            "vendor.ruv.hardware.kivsyshal@1.0::IKivsyshal",
            "android.hidl.base@1.0::IBase",
    };
    EXPECT_EQ(chain, expected) << "the library links the client libraries of @1.0, @1.1 and "
                                  "@1.2 and calls the service as @1.2 extending them";

    Return<void> ping = mService->ping();
    EXPECT_TRUE(ping.isOk()) << "ping: " << ping.description();
}

// Every call of the library is answered: the library turns a transport error into
// KIVFAGENT_FAILURE for its client, so an answer of any value is fine and no answer is not.
TEST_P(KivsyshalTest, AnswersEveryOperationForOrdinaryAndEdgeRecords) {
    const sp<IKivsyshalCallback> callback = localCallback("edge");
    using Call = std::function<Return<int32_t>(IKivsyshal&)>;
    auto initialize = [&callback](std::function<void(kv::V1_0::YurnFileAgentInit&)> fill) {
        return Call([&callback, fill](IKivsyshal& service) {
            Zeroed<kv::V1_0::YurnFileAgentInit> init;
            fill(init.get());
            return service.kivfagent_initialize_sys_hal(init.get(), callback);
        });
    };
    auto download = [](bool cancel, std::function<void(kv::V1_0::YurnFileAgentRequest&)> fill) {
        return Call([cancel, fill](IKivsyshal& service) {
            Zeroed<kv::V1_0::YurnFileAgentRequest> request;
            fillDownload(request.get());
            fill(request.get());
            // The library never sends text3 with a cancel.
            if (cancel) request->text3 = "";
            return cancel ? service.yurnfagent_cancel_download_sys_hal(request.get())
                          : service.kivfagent_start_download_sys_hal(request.get());
        });
    };
    auto upload = [](std::function<void(kv::V1_0::YurnFileAgentUpload&)> fill) {
        return Call([fill](IKivsyshal& service) {
            Zeroed<kv::V1_0::YurnFileAgentUpload> record;
            fillUpload(record.get());
            fill(record.get());
            return service.kivfagent_upload_request_sys_hal(record.get());
        });
    };
    auto allTexts = [](size_t length) {
        return [length](kv::V1_0::YurnFileAgentRequest& r) {
            r.text1 = r.text2 = r.text3 = r.text4 = patternText(length);
        };
    };
    auto unchanged = [](auto&) {};
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();

    struct Case {
        const char* what;
        Call call;
    };
    const Case cases[] = {
            {"initialize, ordinary", initialize([](auto& i) { fillInit(i); })},
            {"initialize, value 0 and an empty text", initialize(unchanged)},
            {"initialize, the largest value and a long text", initialize([](auto& i) {
                 i.initValue = std::numeric_limits<uint32_t>::max();
                 i.initText = patternText(kLongText);
             })},
            {"initialize, a very long text",
             initialize([](auto& i) { i.initText = patternText(kVeryLongText); })},
            {"start download, ordinary", download(false, unchanged)},
            {"start download, all texts empty", download(false, allTexts(0))},
            {"start download, all texts long", download(false, allTexts(kLongText))},
            {"start download, all texts very long", download(false, allTexts(kVeryLongText))},
            {"start download, NaN, -0, infinity, transactionId 0, a head of 0xff",
             download(false,
                      [nan](auto& r) {
                          r.number1 = nan;
                          r.number2 = -0.0;
                          r.transactionId = 0;
                          for (size_t i = 0; i < 16; ++i) r.head[i] = 0xff;
                      })},
            {"start download, infinity and the largest transactionId",
             download(false,
                      [inf](auto& r) {
                          r.number1 = -inf;
                          r.number2 = inf;
                          r.transactionId = std::numeric_limits<uint32_t>::max();
                      })},
            {"cancel download, ordinary", download(true, unchanged)},
            {"cancel download, all texts empty, a transaction nobody started",
             download(true,
                      [allTexts](auto& r) {
                          allTexts(0)(r);
                          r.transactionId = std::numeric_limits<uint32_t>::max() - 1;
                      })},
            {"cancel download, all texts very long", download(true, allTexts(kVeryLongText))},
            {"upload, ordinary", upload(unchanged)},
            {"upload, no data, dataLen 0", upload([](auto& u) {
                 u.data = hidl_vec<uint8_t>();
                 u.dataLen = 0;
             })},
            {"upload, no data, dataLen 5 (a client's null data with data_len 5)",
             upload([](auto& u) {
                 u.data = hidl_vec<uint8_t>();
                 u.dataLen = 5;
             })},
            {"upload, no data, dataLen -1 (a client's null data with data_len -1)",
             upload([](auto& u) {
                 u.data = hidl_vec<uint8_t>();
                 u.dataLen = -1;
             })},
            {"upload, one byte, an empty text", upload([](auto& u) {
                 u.text1 = "";
                 u.data = std::vector<uint8_t>{0};
                 u.dataLen = 1;
             })},
            {"upload, a very long text",
             upload([](auto& u) { u.text1 = patternText(kVeryLongText); })},
            {"upload, data near the transaction limit", upload([](auto& u) {
                 std::vector<uint8_t> bytes(kNearLimitBytes);
                 for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i);
                 u.data = bytes;
                 u.dataLen = static_cast<int32_t>(bytes.size());
             })},
    };
    for (const Case& c : cases) {
        Return<int32_t> answer = c.call(*mService);
        EXPECT_TRUE(answer.isOk()) << c.what << ": " << answer.description()
                                   << ": the library turns a transport error into "
                                      "KIVFAGENT_FAILURE for its client";
    }
    Zeroed<kv::V1_0::YurnFileAgentInit> withdrawal;
    Return<int32_t> withdrawn = mService->kivfagent_initialize_sys_hal(withdrawal.get(), nullptr);
    EXPECT_TRUE(withdrawn.isOk()) << "initialize with a null callback, as the library withdraws "
                                     "its registration when a signal ends its client: "
                                  << withdrawn.description();
}

// The library receives results only through the callback it registered with initialize.
TEST_P(KivsyshalTest, DeliversResultsToTheRegisteredCallback) {
    auto client = startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->call("register cb"), "ok");
    ASSERT_EQ(client->call("request"), "ok");
    EXPECT_TRUE(mLog->waitForClients({"client"}, 1))
            << "no result reached the registered callback within " << kBound.count()
            << " s of a download and an upload: the library hands its client only the results "
               "that the service delivers through fagentCb_V1_1 or fagentCb of the callback "
               "registered with initialize";
}

// A later initialize replaces the callback: the library registers again when its client
// initializes again, and the client's new callback is the one it then calls.
TEST_P(KivsyshalTest, DeliversOnlyToTheCallbackOfTheLatestInitialize) {
    auto client = startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->call("register first"), "ok");
    ASSERT_EQ(client->call("register second"), "ok");
    ASSERT_EQ(client->call("request"), "ok");
    ASSERT_TRUE(mLog->waitForClients({"client"}, 1))
            << "no result reached the client within " << kBound.count() << " s";
    ASSERT_EQ(client->call("sync"), "ok");
    EXPECT_EQ(mLog->count("client/first"), 0)
            << "a result of a request made after a later initialize reached the earlier "
               "callback: the library relies on each initialize replacing its client's callback";
    EXPECT_GE(mLog->count("client/second"), 1);
}

// A withdrawal (initialize with a null callback, sent when a signal ends the library's client)
// stops the results to the withdrawn callback.
TEST_P(KivsyshalTest, DeliversNothingToAWithdrawnCallback) {
    auto client = startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->call("register withdrawn"), "ok");
    ASSERT_EQ(client->call("withdraw"), "ok");
    ASSERT_EQ(client->call("request"), "ok");
    // A later request of another client, whose result marks the point by which the first
    // client's results would have been delivered.
    auto marker = startClient("marker");
    ASSERT_NE(marker, nullptr);
    ASSERT_EQ(marker->call("register cb"), "ok");
    ASSERT_EQ(marker->call("request"), "ok");
    ASSERT_TRUE(mLog->waitForClients({"marker"}, 1))
            << "no result reached the other client within " << kBound.count() << " s";
    ASSERT_EQ(client->call("sync"), "ok");
    EXPECT_EQ(mLog->count("client/withdrawn"), 0)
            << "a result reached a callback after its client withdrew it with initialize and a "
               "null callback: the library withdraws so that no result reaches a client that "
               "a signal is ending";

    // Registering again after a withdrawal works, and the withdrawn callback stays out.
    ASSERT_EQ(client->call("register again"), "ok");
    ASSERT_EQ(client->call("request"), "ok");
    EXPECT_TRUE(mLog->waitForClients({"client"}, 1))
            << "no result reached a callback registered after a withdrawal within "
            << kBound.count() << " s";
    ASSERT_EQ(client->call("sync"), "ok");
    EXPECT_EQ(mLog->count("client/withdrawn"), 0)
            << "a result reached a withdrawn callback after its client registered another one";
}

// Each client process has its own registration: results go to the client that made the request,
// whoever registered last.
TEST_P(KivsyshalTest, DeliversEachClientsResultsToThatClientOnly) {
    auto requester = startClient("requester");
    ASSERT_NE(requester, nullptr);
    ASSERT_EQ(requester->call("register cb"), "ok");
    auto idle = startClient("idle");
    ASSERT_NE(idle, nullptr);
    ASSERT_EQ(idle->call("register cb"), "ok");
    ASSERT_EQ(requester->call("request"), "ok");
    ASSERT_TRUE(mLog->waitForClients({"requester", "idle"}, 1))
            << "no result reached either client within " << kBound.count() << " s";
    ASSERT_EQ(idle->call("sync"), "ok");
    ASSERT_EQ(mLog->countOfClient("idle"), 0)
            << "a client that made no request received a result: the library hands each result "
               "to its own client as the outcome of that client's request, so the service must "
               "deliver each client's results to the callback that client registered";
    EXPECT_TRUE(mLog->waitForClients({"requester"}, 1))
            << "the client that made the requests received no result";

    ASSERT_EQ(idle->call("request"), "ok");
    EXPECT_TRUE(mLog->waitForClients({"idle"}, 1))
            << "the second client's requests brought it no result within " << kBound.count()
            << " s: each client's registration must stand beside the others'";
}

// Clients come and go, and some are killed: a client killed while the service calls it back and
// while its own calls are in flight leaves the service serving the next one.
TEST_P(KivsyshalTest, ServesOnAfterAClientIsKilledMidCall) {
    auto doomed = startClient("doomed");
    ASSERT_NE(doomed, nullptr);
    // Its callback never returns: the service's delivery is in flight when the client dies.
    ASSERT_EQ(doomed->call("register-blocking cb"), "ok");
    ASSERT_EQ(doomed->call("hammer"), "ok");
    ASSERT_TRUE(mLog->waitForClients({"doomed"}, 1))
            << "no result reached the client within " << kBound.count() << " s";
    doomed->kill();

    auto next = startClient("next");
    ASSERT_NE(next, nullptr);
    ASSERT_EQ(next->call("register cb"), "ok")
            << "after a client was killed in the middle of its calls, the service must go on "
               "serving: the library's clients end at any moment";
    ASSERT_EQ(next->call("request"), "ok");
    EXPECT_TRUE(mLog->waitForClients({"next"}, 1))
            << "after a client was killed in the middle of its calls, the next client's "
               "requests brought it no result within "
            << kBound.count() << " s";
}

// The library's client may call from any number of threads at once, and the library makes one
// call of the service per operation, on the client's thread, without a lock.
TEST_P(KivsyshalTest, AnswersManyThreadsAtOnce) {
    constexpr int kThreads = 16;
    constexpr int kCallsPerThread = 20;
    const sp<IKivsyshalCallback> callback = localCallback("threads");
    std::mutex lock;
    std::condition_variable changed;
    int ready = 0;
    bool go = false;
    int finished = 0;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            {
                std::unique_lock<std::mutex> guard(lock);
                ++ready;
                changed.notify_all();
                changed.wait(guard, [&] { return go; });
            }
            std::vector<std::string> mine;
            for (int i = 0; i < kCallsPerThread; ++i) {
                const char* what = nullptr;
                Return<int32_t> answer(0);
                switch ((t + i) % 4) {
                    case 0: {
                        what = "initialize";
                        Zeroed<kv::V1_0::YurnFileAgentInit> init;
                        fillInit(init.get());
                        answer = mService->kivfagent_initialize_sys_hal(init.get(), callback);
                        break;
                    }
                    case 1: {
                        what = "start download";
                        Zeroed<kv::V1_0::YurnFileAgentRequest> request;
                        fillDownload(request.get());
                        answer = mService->kivfagent_start_download_sys_hal(request.get());
                        break;
                    }
                    case 2: {
                        what = "cancel download";
                        Zeroed<kv::V1_0::YurnFileAgentRequest> request;
                        fillDownload(request.get());
                        answer = mService->yurnfagent_cancel_download_sys_hal(request.get());
                        break;
                    }
                    default: {
                        what = "upload";
                        Zeroed<kv::V1_0::YurnFileAgentUpload> upload;
                        fillUpload(upload.get());
                        answer = mService->kivfagent_upload_request_sys_hal(upload.get());
                        break;
                    }
                }
                if (!answer.isOk()) mine.push_back(std::string(what) + ": " + answer.description());
            }
            std::lock_guard<std::mutex> guard(lock);
            failures.insert(failures.end(), mine.begin(), mine.end());
            ++finished;
            changed.notify_all();
        });
    }
    {
        std::unique_lock<std::mutex> guard(lock);
        changed.wait(guard, [&] { return ready == kThreads; });
        go = true;
        changed.notify_all();
        if (!changed.wait_for(guard, kBound, [&] { return finished == kThreads; })) {
            ADD_FAILURE() << finished << " of " << kThreads << " threads had their "
                          << kCallsPerThread << " calls answered within " << kBound.count()
                          << " s: the library's client may call from many threads at once";
            // The others still wait for their answers; they must not outlive this test.
            fflush(nullptr);
            _exit(1);
        }
    }
    for (std::thread& thread : threads) thread.join();
    for (const std::string& failure : failures) {
        ADD_FAILURE() << "with " << kThreads << " threads calling at once, " << failure
                      << ": the library's client may call from many threads at once, and the "
                         "library turns a transport error into KIVFAGENT_FAILURE";
    }
    Zeroed<kv::V1_0::YurnFileAgentInit> withdrawal;
    Return<int32_t> withdrawn = mService->kivfagent_initialize_sys_hal(withdrawal.get(), nullptr);
    EXPECT_TRUE(withdrawn.isOk()) << withdrawn.description();
}

GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(KivsyshalTest);
INSTANTIATE_TEST_SUITE_P(
        PerInstance, KivsyshalTest,
        testing::ValuesIn(android::hardware::getAllHalInstanceNames(IKivsyshal::descriptor)),
        android::hardware::PrintInstanceNameToString);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 5 && strcmp(argv[1], kClientFlag) == 0) {
        return runClient(argv[2], atoi(argv[3]), atoi(argv[4]));
    }
    // A client process that died leaves a pipe without a reader; writing to it must fail, not
    // end the test.
    signal(SIGPIPE, SIG_IGN);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
