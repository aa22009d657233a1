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
// however slow it is within the bounds. Each scenario also watches a client that must receive
// nothing, so that a result sent to the wrong client is named as soon as it arrives there.
//
// Bounds. Every wait has one, and passing it is a failure that says what did not come: a call
// must be answered within kCallBound, a result must reach its callback within kResultBound of
// the request that brings it (a correct service may take up to 30 s per result). Nothing passes
// or fails by how long it took within its bound.
//
// Verdicts on the service as a whole. When the service dies (a call answers DEAD_OBJECT or the
// suite's connection to it ends) or leaves a call unanswered for kCallBound, the test during
// which that happened fails saying so, its waits stop at once, and every later test fails at
// its start with the same reason. When a wait for a result passes its bound and no result at all
// has reached any callback since the suite started, later waits for results fail at once.
//
// The suite's own connection to the service is made once and used at once (ping), and the
// suite makes every other call on it or in client processes that call the service right after
// they connect: no connection that the suite relies on sits unused.
//
// Clients other than the test process are this program again, started with kClientFlag, driven
// one command line at a time over a pipe; they report each result they receive on another. Each
// is killed when its test ends, whatever it is doing.

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <hidl/GtestPrinter.h>
#include <hidl/HidlSupport.h>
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
#include <utility>
#include <vector>

extern char** environ;

namespace {

using ::android::sp;
using ::android::wp;
using ::android::hardware::hidl_death_recipient;
using ::android::hardware::hidl_string;
using ::android::hardware::hidl_vec;
using ::android::hardware::Return;
using ::android::hardware::Void;
using ::android::hidl::base::V1_0::IBase;

namespace kv = ::vendor::ruv::hardware::kivsyshal;
using kv::V1_2::IKivsyshal;
using kv::V1_2::IKivsyshalCallback;

// How long a call may go unanswered: the library's client waits for every answer.
constexpr std::chrono::seconds kCallBound(30);
// How long a result may take to reach its callback after the request that brings it: a correct
// service may take 30 s; the rest is room for a loaded machine.
constexpr std::chrono::seconds kResultBound(45);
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

// ---- what the suite waits for ----

// Everything that any wait of the suite waits for changes under gLock and is announced on
// gChanged: results, the lines and ends of client processes, the answers of calls made on
// threads of their own, and the verdicts on the service. So each wait stops at whichever of
// them comes first. Never destroyed, as what they guard: a result or a death notice may come on
// the transport's threads while the process ends and its statics are destroyed.
std::mutex& gLock = *new std::mutex;
std::condition_variable& gChanged = *new std::condition_variable;

// What the suite knows of one instance. Guarded by gLock.
struct Instance {
    sp<IKivsyshal> service;  // the suite's connection, made by the first test, kept for good
    sp<hidl_death_recipient> death;  // linked to it; held here, as a link holds it weakly
    std::string failure;             // why the service failed, "" while it has not
    std::string failedDuring;        // the test that was running when it failed
    std::string noDelivery;          // why waiting for a result is pointless, "" while it is not
};

// Never destroyed, as gLock.
std::map<std::string, Instance>& instances() {
    static auto* const gInstances = new std::map<std::string, Instance>;
    return *gInstances;
}

std::string& gCurrentTest = *new std::string;  // guarded by gLock
long gResultsSeen = 0;          // results that reached any callback of the run; gLock
bool gCallsLeftBehind = false;  // a call's thread may still run: main ends with _exit; gLock

// Records the first reason why the service failed; under gLock.
void serviceFailedLocked(const std::string& instance, const std::string& why) {
    Instance& known = instances()[instance];
    if (!known.failure.empty()) return;
    known.failure = why;
    known.failedDuring = gCurrentTest;
    gChanged.notify_all();
}

enum class Waited { kDone, kServiceFailed, kTimedOut };

// Waits on `lock` (holding gLock) until `done` holds, the service of `instance` fails or
// `bound` passes.
template <typename Done>
Waited waitFor(std::unique_lock<std::mutex>& lock, const std::string& instance,
               std::chrono::seconds bound, Done done) {
    const Instance& known = instances()[instance];
    gChanged.wait_for(lock, bound, [&] { return done() || !known.failure.empty(); });
    if (done()) return Waited::kDone;
    return known.failure.empty() ? Waited::kTimedOut : Waited::kServiceFailed;
}

// The service's end, told by the suite's connection.
class ServiceDeath : public hidl_death_recipient {
  public:
    explicit ServiceDeath(std::string instance) : mInstance(std::move(instance)) {}
    void serviceDied(uint64_t /*cookie*/, const wp<IBase>& /*who*/) override {
        std::lock_guard<std::mutex> guard(gLock);
        serviceFailedLocked(mInstance,
                            "the service died (its connection to the test process ended): the "
                            "library ends every client with status 1 when its service dies");
    }

  private:
    const std::string mInstance;
};

// How a call went: `error` is "" when it was answered without a transport error.
struct CallOutcome {
    std::string error;
    bool dead = false;  // DEAD_OBJECT: the service is gone
};

template <typename R>
CallOutcome outcomeOf(const R& answer) {
    if (answer.isOk()) return {};
    return {answer.description(), answer.isDeadObject()};
}

// Makes `call` on a thread of its own and waits kCallBound for it: "" when it was answered
// without a transport error, else what went wrong. An answer DEAD_OBJECT and a call left
// unanswered are verdicts on the service. A call left unanswered keeps its thread blocked for
// good, holding only what `call` owns; main then ends the process with _exit.
std::string boundedCall(const std::string& instance, const std::string& what,
                        std::function<CallOutcome()> call) {
    struct Shared {
        bool done = false;
        CallOutcome outcome;
    };
    auto shared = std::make_shared<Shared>();
    std::thread caller([shared, call = std::move(call)] {
        CallOutcome outcome = call();
        std::lock_guard<std::mutex> guard(gLock);
        shared->outcome = std::move(outcome);
        shared->done = true;
        gChanged.notify_all();
    });
    std::unique_lock<std::mutex> lock(gLock);
    const Waited waited = waitFor(lock, instance, kCallBound, [&] { return shared->done; });
    if (waited == Waited::kDone) {
        lock.unlock();
        caller.join();
        lock.lock();
        if (shared->outcome.error.empty()) return "";
        const std::string error = what + ": " + shared->outcome.error;
        if (shared->outcome.dead) {
            serviceFailedLocked(instance, "the service died (" + error +
                                                  "): the library ends every client with status 1 "
                                                  "when its service dies");
        }
        return error;
    }
    caller.detach();
    gCallsLeftBehind = true;
    if (waited == Waited::kTimedOut) {
        serviceFailedLocked(instance, what + " was not answered within " +
                                              std::to_string(kCallBound.count()) +
                                              " s: the library's client waits for every answer");
    }
    return what + " was cut short: " + instances()[instance].failure;
}

// The same for a call of one of the service's four operations.
std::string boundedCall(const std::string& instance, const std::string& what,
                        const sp<IKivsyshal>& service,
                        std::function<Return<int32_t>(IKivsyshal&)> call) {
    return boundedCall(instance, what, [service, call = std::move(call)] {
        Return<int32_t> answer = call(*service);
        return outcomeOf(answer);
    });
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

// Whether a result that reached `callback` ("client/name") counts for `who`: that callback, or
// any callback of that client.
bool belongsTo(const std::string& callback, const std::string& who) {
    return callback == who ||
           (callback.size() > who.size() && callback.compare(0, who.size(), who) == 0 &&
            callback[who.size()] == '/');
}

// What a wait for results expects.
struct Expected {
    struct Forbidden {
        std::string who;  // no result may reach this client or callback during the test
        std::string why;  // the rule a result there breaks
    };
    std::vector<std::string> clients;  // the results must reach these (clients or callbacks)
    int count = 1;                     // this many in all
    std::vector<Forbidden> forbidden;
    std::string whyExpected;  // the rule a missing result breaks
};

// The outcome of a wait for results.
struct Verdict {
    bool ok = false;
    std::string why;  // when not ok: what happened, and the rule it breaks
};

// The results that reached each callback ("client/callback") during one test, and what was
// wrong with them.
class ResultLog {
  public:
    explicit ResultLog(std::string instance) : mInstance(std::move(instance)) {}

    void add(const std::string& callback, const std::string& problem) {
        std::lock_guard<std::mutex> guard(gLock);
        ++mCounts[callback];
        ++gResultsSeen;
        if (!problem.empty()) mProblems.push_back(callback + ": " + problem);
        gChanged.notify_all();
    }

    // The results that reached `who`, a callback or all callbacks of a client.
    int count(const std::string& who) const {
        std::lock_guard<std::mutex> guard(gLock);
        return countLocked(who);
    }

    // Waits until the expected results arrived. Fails as soon as one reaches a forbidden place
    // or the service fails; when kResultBound passes, says where the test's results went.
    Verdict await(const Expected& expected) {
        std::unique_lock<std::mutex> lock(gLock);
        Instance& known = instances()[mInstance];
        if (!known.noDelivery.empty()) return {false, "not waited for: " + known.noDelivery};
        // The first forbidden place that a result reached, with the rule it breaks.
        auto misdelivered = [&]() -> std::string {
            for (const auto& [callback, n] : mCounts) {
                for (const Expected::Forbidden& place : expected.forbidden) {
                    if (n > 0 && belongsTo(callback, place.who)) {
                        return callback + " received a result while the test waited for " +
                               names(expected.clients) + "'s: " + place.why;
                    }
                }
            }
            return "";
        };
        auto arrived = [&] {
            int total = 0;
            for (const std::string& who : expected.clients) total += countLocked(who);
            return total >= expected.count;
        };
        const Waited waited = waitFor(lock, mInstance, kResultBound,
                                      [&] { return arrived() || !misdelivered().empty(); });
        const std::string wrong = misdelivered();
        if (!wrong.empty()) return {false, wrong};
        if (waited == Waited::kDone) return {true, ""};
        if (waited == Waited::kServiceFailed) {
            return {false, "the wait for a result of " + names(expected.clients) +
                                   " was cut short: " + known.failure};
        }
        std::string why = "no result reached " + names(expected.clients) + " within " +
                          std::to_string(kResultBound.count()) + " s (" + arrivalsLocked() +
                          "): " + expected.whyExpected;
        if (gResultsSeen == 0) {
            known.noDelivery = "in " + gCurrentTest +
                               ", no result at all reached any callback "
                               "of the suite within " +
                               std::to_string(kResultBound.count()) + " s of ordinary requests";
        }
        return {false, why};
    }

    std::vector<std::string> problems() const {
        std::lock_guard<std::mutex> guard(gLock);
        return mProblems;
    }

  private:
    int countLocked(const std::string& who) const {
        int total = 0;
        for (const auto& [callback, n] : mCounts) {
            if (belongsTo(callback, who)) total += n;
        }
        return total;
    }

    // Where this test's results went, for a failure message.
    std::string arrivalsLocked() const {
        if (mCounts.empty()) return "no result reached any callback of this test";
        std::string text = "results of this test went to";
        for (const auto& [callback, n] : mCounts) {
            text += " " + callback + " (" + std::to_string(n) + ")";
        }
        return text;
    }

    static std::string names(const std::vector<std::string>& who) {
        std::string text;
        for (const std::string& one : who) text += (text.empty() ? "" : " or ") + one;
        return text;
    }

    const std::string mInstance;
    std::map<std::string, int> mCounts;  // guarded by gLock
    std::vector<std::string> mProblems;  // guarded by gLock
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
//   hammer                                   4 threads making requests until the process ends
//                                            or a request fails; answered once 16 requests
//                                            were answered
//   sync                                     nothing: every line written before the answer
//                                            has been read when the answer is
// Every result is reported as "result NAME\t<problem>". The first line is "ready ok", once the
// service was found and answered a ping, or "ready <why not>".
int runClient(const std::string& instance, int commandFd, int eventFd) {
    std::mutex writing;  // one line at a time on eventFd
    auto send = [&](const std::string& line) {
        std::lock_guard<std::mutex> guard(writing);
        writeLine(eventFd, line);
    };
    sp<IKivsyshal> service = IKivsyshal::getService(instance);
    if (service == nullptr) {
        send("ready getService(\"" + instance + "\") found nothing in a new client process");
        _exit(1);
    }
    Return<void> ping = service->ping();
    if (!ping.isOk()) {
        send("ready ping from a new client process: " + ping.description());
        _exit(1);
    }
    send("ready ok");
    std::map<std::string, sp<IKivsyshalCallback>> callbacks;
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
            // Shared with the threads, which outlive this scope: the process ends under them.
            struct Hammer {
                std::mutex lock;
                std::condition_variable changed;
                int answered = 0;
                std::string failure;
            };
            auto hammer = std::make_shared<Hammer>();
            for (int i = 0; i < 4; ++i) {
                std::thread([service, hammer] {
                    for (;;) {
                        const std::string answer = requestBatch(*service);
                        std::lock_guard<std::mutex> guard(hammer->lock);
                        if (answer == "ok") {
                            hammer->answered += 2;
                        } else if (hammer->failure.empty()) {
                            hammer->failure = answer;
                        }
                        hammer->changed.notify_all();
                        if (answer != "ok") return;
                    }
                }).detach();
            }
            std::unique_lock<std::mutex> guard(hammer->lock);
            if (!hammer->changed.wait_for(guard, kCallBound, [&] {
                    return hammer->answered >= 16 || !hammer->failure.empty();
                })) {
                outcome = "16 requests of 4 threads were not answered within " +
                          std::to_string(kCallBound.count()) + " s";
            } else if (hammer->answered < 16) {
                outcome = hammer->failure;
            }
        } else if (command != "sync") {
            outcome = "unknown command " + command;
        }
        send("done " + outcome);
    }
    _exit(0);
}

// ---- client processes: the test's side ----

// A client process, reporting its results into a ResultLog as "<label>/<callback>". Killed when
// it goes, whatever it is doing.
class ClientProcess {
  public:
    ClientProcess(std::string label, std::string instance, std::shared_ptr<ResultLog> log)
        : mLabel(std::move(label)), mInstance(std::move(instance)), mLog(std::move(log)) {
        int commands[2];
        int events[2];
        if (pipe2(commands, O_CLOEXEC) != 0) {
            mStartError = std::string("pipe2: ") + strerror(errno);
            return;
        }
        if (pipe2(events, O_CLOEXEC) != 0) {
            mStartError = std::string("pipe2: ") + strerror(errno);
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
                const_cast<char*>("/proc/self/exe"),  const_cast<char*>(kClientFlag),
                const_cast<char*>(mInstance.c_str()), const_cast<char*>(commandFd.c_str()),
                const_cast<char*>(eventFd.c_str()),   nullptr};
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
        if (!awaitLine("ready ", kCallBound, &ready)) {
            mStartError = ready;
        } else if (ready != "ok") {
            mStartError = ready;
        }
    }

    ~ClientProcess() {
        kill();
        if (mCommandFd >= 0) close(mCommandFd);
        // The child's end of the event pipe closed with it: the reader sees the end.
        if (mReader.joinable()) mReader.join();
        if (mEventFd >= 0) close(mEventFd);
    }

    // "" once the client process runs and the service answered it; else why not.
    const std::string& startError() const { return mStartError; }

    // Sends a command; returns its answer ("ok" or what failed), or why none came within
    // `bound`. A client's command waits only for the service, so a command left unanswered is
    // a call the service left unanswered.
    std::string call(const std::string& command, std::chrono::seconds bound = kCallBound) {
        if (!writeLine(mCommandFd, command)) return "the client process is gone";
        std::string answer;
        if (!awaitLine("done ", bound, &answer)) return "\"" + command + "\": " + answer;
        return answer;
    }

    // Kills the client process and waits for its end.
    void kill() {
        if (mPid <= 0) return;
        ::kill(mPid, SIGKILL);
        waitpid(mPid, nullptr, 0);
        mPid = -1;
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
            std::lock_guard<std::mutex> guard(gLock);
            mLines.push_back(line);
            gChanged.notify_all();
        }
        std::lock_guard<std::mutex> guard(gLock);
        mEnded = true;
        gChanged.notify_all();
    }

    // The next line, which must start with `prefix`: true with the rest of it in `*rest`; false
    // with why none came in `*rest`.
    bool awaitLine(const std::string& prefix, std::chrono::seconds bound, std::string* rest) {
        std::unique_lock<std::mutex> lock(gLock);
        const Waited waited =
                waitFor(lock, mInstance, bound, [this] { return !mLines.empty() || mEnded; });
        if (waited == Waited::kServiceFailed) {
            *rest = "cut short: " + instances()[mInstance].failure;
            return false;
        }
        if (waited == Waited::kTimedOut) {
            *rest = "client process " + mLabel + " had no answer from the service within " +
                    std::to_string(bound.count()) + " s";
            serviceFailedLocked(mInstance, *rest + ": the library's client waits for every answer");
            return false;
        }
        if (mLines.empty()) {
            *rest = "client process " + mLabel + " ended";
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
    const std::string mInstance;
    const std::shared_ptr<ResultLog> mLog;
    pid_t mPid = -1;
    int mCommandFd = -1;
    int mEventFd = -1;
    std::string mStartError;
    std::thread mReader;
    std::deque<std::string> mLines;  // guarded by gLock
    bool mEnded = false;             // guarded by gLock
};

// ---- the tests ----

class KivsyshalTest : public testing::TestWithParam<std::string> {
  protected:
    void SetUp() override {
        mLog = std::make_shared<ResultLog>(GetParam());
        const testing::TestInfo* info = testing::UnitTest::GetInstance()->current_test_info();
        std::string earlier;
        {
            std::lock_guard<std::mutex> guard(gLock);
            gCurrentTest = std::string(info->test_suite_name()) + "." + info->name();
            const Instance& known = instances()[GetParam()];
            if (!known.failure.empty()) {
                earlier = "not run: the service failed earlier, during " + known.failedDuring +
                          ": " + known.failure;
            }
            mService = known.service;
        }
        if (!earlier.empty()) GTEST_FAIL() << earlier;
        if (mService == nullptr) connect();
    }

    void TearDown() override {
        for (const std::string& problem : mLog->problems()) {
            ADD_FAILURE() << "a malformed result reached " << problem;
        }
        bool failed;
        {
            std::lock_guard<std::mutex> guard(gLock);
            failed = !instances()[GetParam()].failure.empty();
        }
        if (mService != nullptr && !failed) {
            // Tells a service that died, or stopped answering, after the test's last call from
            // one that did not.
            const sp<IKivsyshal> service = mService;
            boundedCall(GetParam(), "ping after the test",
                        [service] { return outcomeOf(service->ping()); });
        }
        std::lock_guard<std::mutex> guard(gLock);
        const Instance& known = instances()[GetParam()];
        if (!known.failure.empty() && known.failedDuring == gCurrentTest) {
            ADD_FAILURE() << "during this test, " << known.failure;
        }
    }

    // The suite's connection to the service, made once for the whole run. It pings at once, so
    // a transport that closes connections which stay silent cannot take it for an idle one, and
    // links to the service's death, which then ends every wait of the suite.
    void connect() {
        const std::string instance = GetParam();
        auto found = std::make_shared<sp<IKivsyshal>>();
        const std::string error = boundedCall(instance, "getService", [instance, found] {
            *found = IKivsyshal::getService(instance);
            return CallOutcome{};
        });
        ASSERT_EQ(error, "");
        const sp<IKivsyshal> service = *found;
        ASSERT_NE(service, nullptr) << "@1.2::IKivsyshal/" << instance
                                    << " is listed but getService finds nothing: the library "
                                       "reaches its service only through getService";
        ASSERT_EQ(boundedCall(instance, "ping", [service] { return outcomeOf(service->ping()); }),
                  "");
        const sp<hidl_death_recipient> death = new ServiceDeath(instance);
        auto linked = std::make_shared<bool>(false);
        ASSERT_EQ(boundedCall(instance, "linkToDeath",
                              [service, death, linked] {
                                  Return<bool> answer = service->linkToDeath(death, 0);
                                  if (answer.isOk()) *linked = answer;
                                  return outcomeOf(answer);
                              }),
                  "");
        EXPECT_TRUE(*linked) << "linkToDeath on the service answered false: the library links "
                                "to its service's death and ends its client when it dies";
        std::lock_guard<std::mutex> guard(gLock);
        instances()[instance].service = service;
        instances()[instance].death = death;
        mService = service;
    }

    // A client process whose service answered it; null (with the test failed) when none
    // started.
    std::unique_ptr<ClientProcess> startClient(const std::string& label) {
        auto client = std::make_unique<ClientProcess>(label, GetParam(), mLog);
        if (!client->startError().empty()) {
            ADD_FAILURE() << "client process " << label << ": " << client->startError();
            return nullptr;
        }
        return client;
    }

    // A client process that registered the callback "cb" and makes no request: a result that
    // reaches it was sent to the wrong client.
    std::unique_ptr<ClientProcess> startBystander(const std::string& label) {
        auto client = startClient(label);
        if (client == nullptr) return nullptr;
        const std::string answer = client->call("register cb");
        if (answer != "ok") {
            ADD_FAILURE() << label << " register: " << answer;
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

    // A call of one of the four operations, bounded.
    std::string call(const std::string& what, std::function<Return<int32_t>(IKivsyshal&)> op) {
        return boundedCall(GetParam(), what, mService, std::move(op));
    }

    sp<IKivsyshal> mService;
    std::shared_ptr<ResultLog> mLog;
};

// Why a result must not reach a client other than the one that asked.
constexpr char kOnlyToItsClient[] =
        "the library hands each result to its own client as the outcome of that client's "
        "request, so the service must deliver each client's results to the callback that "
        "client registered, and to no other client";
constexpr char kResultsExpected[] =
        "the library hands its client only the results that the service delivers through "
        "fagentCb_V1_1 or fagentCb of the callback registered with initialize, and this "
        "suite expects an ordinary download and upload to bring at least one";

// The library asks for @1.2::IKivsyshal and calls it through the interfaces it extends.
TEST_P(KivsyshalTest, IsServedAsV1_2WithItsInterfaceChain) {
    const sp<IKivsyshal> service = mService;
    auto descriptor = std::make_shared<std::string>();
    ASSERT_EQ(boundedCall(GetParam(), "interfaceDescriptor",
                          [service, descriptor] {
                              return outcomeOf(service->interfaceDescriptor(
                                      [&](const hidl_string& d) { *descriptor = d; }));
                          }),
              "");
    EXPECT_EQ(*descriptor, IKivsyshal::descriptor)
            << "the library's calls are those of @1.2::IKivsyshal";

    auto chain = std::make_shared<std::vector<std::string>>();
    ASSERT_EQ(boundedCall(GetParam(), "interfaceChain",
                          [service, chain] {
                              return outcomeOf(
                                      service->interfaceChain([&](const hidl_vec<hidl_string>& n) {
                                          for (const hidl_string& name : n) chain->push_back(name);
                                      }));
                          }),
              "");
    const std::vector<std::string> expected = {
            "vendor.ruv.hardware.kivsyshal@1.2::IKivsyshal",
            "vendor.ruv.hardware.kivsyshal@1.1::IKivsyshal",
            "vendor.ruv.hardware.kivsyshal@1.0::IKivsyshal",
            "android.hidl.base@1.0::IBase",
    };
    EXPECT_EQ(*chain, expected) << "the library links the client libraries of @1.0, @1.1 and "
                                   "@1.2 and calls the service as @1.2 extending them";
}

// Every call of the library is answered: the library turns a transport error into
// KIVFAGENT_FAILURE for its client, so an answer of any value is fine and no answer is not.
TEST_P(KivsyshalTest, AnswersEveryOperationForOrdinaryAndEdgeRecords) {
    const sp<IKivsyshalCallback> callback = localCallback("edge");
    using Call = std::function<Return<int32_t>(IKivsyshal&)>;
    auto initialize = [callback](std::function<void(kv::V1_0::YurnFileAgentInit&)> fill) {
        return Call([callback, fill](IKivsyshal& service) {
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
        const std::string error = call(c.what, c.call);
        EXPECT_EQ(error, "") << "the library turns a transport error into KIVFAGENT_FAILURE for "
                                "its client";
        // A call left unanswered, or a service that died, has decided the test.
        if (!error.empty()) {
            std::lock_guard<std::mutex> guard(gLock);
            if (!instances()[GetParam()].failure.empty()) return;
        }
    }
    EXPECT_EQ(call("initialize with a null callback",
                   [](IKivsyshal& service) {
                       Zeroed<kv::V1_0::YurnFileAgentInit> withdrawal;
                       return service.kivfagent_initialize_sys_hal(withdrawal.get(), nullptr);
                   }),
              "")
            << "the library sends it to withdraw its registration when a signal ends its client";
}

// The library receives results only through the callback it registered with initialize.
TEST_P(KivsyshalTest, DeliversResultsToTheRegisteredCallback) {
    auto bystander = startBystander("bystander");
    ASSERT_NE(bystander, nullptr);
    auto client = startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->call("register cb"), "ok");
    ASSERT_EQ(client->call("request"), "ok");
    const Verdict got =
            mLog->await({{"client"},
                         1,
                         {{"bystander", kOnlyToItsClient}},
                         std::string("after a download and an upload: ") + kResultsExpected});
    EXPECT_TRUE(got.ok) << got.why;
}

// A later initialize replaces the callback: the library registers again when its client
// initializes again, and the client's new callback is the one it then calls.
TEST_P(KivsyshalTest, DeliversOnlyToTheCallbackOfTheLatestInitialize) {
    auto bystander = startBystander("bystander");
    ASSERT_NE(bystander, nullptr);
    auto client = startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->call("register first"), "ok");
    ASSERT_EQ(client->call("register second"), "ok");
    ASSERT_EQ(client->call("request"), "ok");
    const std::vector<Expected::Forbidden> forbidden = {
            {"client/first",
             "it is the callback of an earlier initialize: the library relies on each "
             "initialize replacing its client's callback"},
            {"bystander", kOnlyToItsClient},
    };
    Verdict got = mLog->await({{"client"}, 1, forbidden, kResultsExpected});
    ASSERT_TRUE(got.ok) << got.why;
    // Whatever went to the wrong place was sent before the result that arrived, and is in.
    ASSERT_EQ(client->call("sync"), "ok");
    ASSERT_EQ(bystander->call("sync"), "ok");
    got = mLog->await({{"client/second"}, 1, forbidden, kResultsExpected});
    EXPECT_TRUE(got.ok) << got.why;
}

// A withdrawal (initialize with a null callback, sent when a signal ends the library's client)
// stops the results to the withdrawn callback.
TEST_P(KivsyshalTest, DeliversNothingToAWithdrawnCallback) {
    auto bystander = startBystander("bystander");
    ASSERT_NE(bystander, nullptr);
    auto client = startClient("client");
    ASSERT_NE(client, nullptr);
    ASSERT_EQ(client->call("register withdrawn"), "ok");
    ASSERT_EQ(client->call("withdraw"), "ok");
    ASSERT_EQ(client->call("request"), "ok");
    const char* const kWithdrawn =
            "a result reached a callback after its client withdrew it with initialize and a "
            "null callback: the library withdraws so that no result reaches a client that a "
            "signal is ending";
    // A later request of another client, whose result marks the point by which the first
    // client's results would have been delivered.
    auto marker = startClient("marker");
    ASSERT_NE(marker, nullptr);
    ASSERT_EQ(marker->call("register cb"), "ok");
    ASSERT_EQ(marker->call("request"), "ok");
    std::vector<Expected::Forbidden> forbidden = {{"client", kWithdrawn},
                                                  {"bystander", kOnlyToItsClient}};
    Verdict got = mLog->await({{"marker"}, 1, forbidden, kResultsExpected});
    ASSERT_TRUE(got.ok) << got.why;
    ASSERT_EQ(client->call("sync"), "ok");
    EXPECT_EQ(mLog->count("client/withdrawn"), 0) << kWithdrawn;

    // Registering again after a withdrawal works, and the withdrawn callback stays out.
    ASSERT_EQ(client->call("register again"), "ok");
    ASSERT_EQ(client->call("request"), "ok");
    forbidden[0] = {"client/withdrawn",
                    std::string(kWithdrawn) + ", and then registered another one"};
    got = mLog->await({{"client/again"},
                       1,
                       forbidden,
                       "nothing reached a callback registered after a withdrawal"});
    EXPECT_TRUE(got.ok) << got.why;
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
    auto idle = startBystander("idle");
    ASSERT_NE(idle, nullptr);
    ASSERT_EQ(requester->call("request"), "ok");
    const std::string kIdle =
            std::string("a client that made no request received a result: ") + kOnlyToItsClient;
    Verdict got = mLog->await({{"requester"}, 1, {{"idle", kIdle}}, kResultsExpected});
    ASSERT_TRUE(got.ok) << got.why;
    ASSERT_EQ(idle->call("sync"), "ok");
    ASSERT_EQ(mLog->count("idle"), 0) << kIdle;

    // The requester may still receive results of its own requests; a third client may not.
    auto bystander = startBystander("bystander");
    ASSERT_NE(bystander, nullptr);
    ASSERT_EQ(idle->call("request"), "ok");
    got = mLog->await({{"idle"},
                       1,
                       {{"bystander", kOnlyToItsClient}},
                       "the second client's requests brought it nothing: each client's "
                       "registration must stand beside the others'"});
    EXPECT_TRUE(got.ok) << got.why;
}

// Clients come and go, and some are killed: a client killed while the service calls it back and
// while its own calls are in flight leaves the service serving the next one.
TEST_P(KivsyshalTest, ServesOnAfterAClientIsKilledMidCall) {
    auto bystander = startBystander("bystander");
    ASSERT_NE(bystander, nullptr);
    const std::vector<Expected::Forbidden> forbidden = {{"bystander", kOnlyToItsClient}};
    auto doomed = startClient("doomed");
    ASSERT_NE(doomed, nullptr);
    // Its callback never returns: the service's delivery is in flight when the client dies.
    ASSERT_EQ(doomed->call("register-blocking cb"), "ok");
    // The client waits kCallBound for its requests' answers; this waits for its word on them.
    ASSERT_EQ(doomed->call("hammer", 2 * kCallBound), "ok");
    Verdict got = mLog->await({{"doomed"}, 1, forbidden, kResultsExpected});
    ASSERT_TRUE(got.ok) << got.why;
    doomed->kill();

    const char* const kServeOn =
            "after a client was killed in the middle of its calls, the service must go on "
            "serving: the library's clients end at any moment";
    auto next = startClient("next");
    ASSERT_NE(next, nullptr) << kServeOn;
    ASSERT_EQ(next->call("register cb"), "ok") << kServeOn;
    ASSERT_EQ(next->call("request"), "ok") << kServeOn;
    got = mLog->await({{"next"},
                       1,
                       forbidden,
                       "after a client was killed in the middle of its calls, the next "
                       "client's requests brought it nothing"});
    EXPECT_TRUE(got.ok) << got.why;
}

// The library's client may call from any number of threads at once, and the library makes one
// call of the service per operation, on the client's thread, without a lock.
TEST_P(KivsyshalTest, AnswersManyThreadsAtOnce) {
    constexpr int kThreads = 16;
    constexpr int kCallsPerThread = 20;
    // Shared with the threads, which stay behind when the service leaves calls unanswered.
    struct Shared {
        int ready = 0;
        bool go = false;
        int finished = 0;
        std::vector<std::string> failures;
    };
    auto shared = std::make_shared<Shared>();
    const sp<IKivsyshalCallback> callback = localCallback("threads");
    const sp<IKivsyshal> service = mService;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([shared, callback, service, t] {
            {
                std::unique_lock<std::mutex> guard(gLock);
                ++shared->ready;
                gChanged.notify_all();
                gChanged.wait(guard, [&] { return shared->go; });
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
                        answer = service->kivfagent_initialize_sys_hal(init.get(), callback);
                        break;
                    }
                    case 1: {
                        what = "start download";
                        Zeroed<kv::V1_0::YurnFileAgentRequest> request;
                        fillDownload(request.get());
                        answer = service->kivfagent_start_download_sys_hal(request.get());
                        break;
                    }
                    case 2: {
                        what = "cancel download";
                        Zeroed<kv::V1_0::YurnFileAgentRequest> request;
                        fillDownload(request.get());
                        answer = service->yurnfagent_cancel_download_sys_hal(request.get());
                        break;
                    }
                    default: {
                        what = "upload";
                        Zeroed<kv::V1_0::YurnFileAgentUpload> upload;
                        fillUpload(upload.get());
                        answer = service->kivfagent_upload_request_sys_hal(upload.get());
                        break;
                    }
                }
                if (!answer.isOk()) mine.push_back(std::string(what) + ": " + answer.description());
            }
            std::lock_guard<std::mutex> guard(gLock);
            shared->failures.insert(shared->failures.end(), mine.begin(), mine.end());
            ++shared->finished;
            gChanged.notify_all();
        });
    }
    Waited waited;
    {
        std::unique_lock<std::mutex> lock(gLock);
        // Starting threads waits for nobody but this process.
        gChanged.wait_for(lock, kCallBound, [&] { return shared->ready == kThreads; });
        shared->go = true;
        gChanged.notify_all();
        waited =
                waitFor(lock, GetParam(), kCallBound, [&] { return shared->finished == kThreads; });
        if (waited == Waited::kTimedOut) {
            serviceFailedLocked(GetParam(),
                                std::to_string(kThreads - shared->finished) + " of " +
                                        std::to_string(kThreads) + " threads did not have their " +
                                        std::to_string(kCallsPerThread) +
                                        " calls answered within " +
                                        std::to_string(kCallBound.count()) +
                                        " s: the library's client may call from many threads "
                                        "at once");
        }
        if (waited != Waited::kDone) {
            gCallsLeftBehind = true;
            ADD_FAILURE() << "calls from " << kThreads
                          << " threads at once were cut short: " << instances()[GetParam()].failure;
        }
    }
    for (std::thread& thread : threads) {
        if (waited == Waited::kDone) {
            thread.join();
        } else {
            thread.detach();
        }
    }
    if (waited != Waited::kDone) return;
    for (const std::string& failure : shared->failures) {
        ADD_FAILURE() << "with " << kThreads << " threads calling at once, " << failure
                      << ": the library's client may call from many threads at once, and the "
                         "library turns a transport error into KIVFAGENT_FAILURE";
    }
    EXPECT_EQ(call("initialize with a null callback",
                   [](IKivsyshal& s) {
                       Zeroed<kv::V1_0::YurnFileAgentInit> withdrawal;
                       return s.kivfagent_initialize_sys_hal(withdrawal.get(), nullptr);
                   }),
              "");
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
    const int status = RUN_ALL_TESTS();
    bool leftBehind;
    {
        std::lock_guard<std::mutex> guard(gLock);
        leftBehind = gCallsLeftBehind;
    }
    if (leftBehind) {
        // Threads still wait for answers that will not come: ending the process normally would
        // destroy what they use under them.
        fflush(nullptr);
        _exit(status);
    }
    return status;
}
