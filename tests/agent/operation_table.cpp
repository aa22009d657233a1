/*
 * Supplies the table of exported entry points and the fixture state that the operation tests
 * share. A builder per operation pairs an entry point with that operation's expected codes and
 * texts, so its two exported names differ only in `entry` and `call`. Tests take a row, run its
 * `call` on the fixture's records and compare `logged()` with texts made by `expand()` and
 * `line()`, so both sides are plain strings in one format. `restart()` drops the registered
 * service, so a test must register or connect again before it uses `mService`.
 */
#include "operation_table.h"

#include <cutils/HostProperties.h>
#include <hidl/HostServiceManagement.h>
#include <log/log.h>
#include <pthread.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "connection.h"
#include "signal_handler.h"
#include "test_hooks/simulated_results.h"

namespace opstest {

namespace {

// These texts are compared whole, so the trailing space and the mix of `yurnfagent_` and
// `kivfagent_` spellings are part of the expectation; tidying one makes a matching log line
// compare unequal.
constexpr char kInitializeFailed[] = "%s(): HIDL interface failed on yurnfagent_initialize ";
constexpr char kStartFailed[] = "%s(): HIDL interface failed on yurnfagent_start_download ";
constexpr char kNotInitialized[] = "%s(): Agent not init, please call kivfagent_initialize() first";
constexpr char kNoService[] = "%s(): Failed to get IKivsyshal object";
constexpr char kInitializeAnswer[] = "%s(): kivsyshal::kivfagent_initialize_sys_hal() returns %d";
constexpr char kStartAnswer[] = "%s(): kivsyshal::kivfagent_start_download_sys_hal() returns %d";

// The pair must differ from what the tests' simulated results carry: code 42 with id 1111, 2222 or
// the transfer record's 0xcafe0001. Otherwise a started result would look like the untouched mark.
constexpr int32_t kMarkErrorCode = -77;
constexpr uint32_t kMarkTransactionId = 0xfeedu;

// The values are positional and follow the member order of `Operation`. Initialization makes the
// connection itself, so a missing service gives 7 here, while the transfer builders below expect 1
// and the "not init" line.
Operation initialize(const char* entry, int (*call)(const Records&)) {
    return {entry,
            "kivfagent_initialize",
            Kind::kInitialization,
            kUsesInit,
            call,
            ServiceOp::kInitialize,
            kInitializeAnswer,
            {{ServiceOp::kInitialize, kInitializeFailed}},
            KIVFAGENT_SERVICE_UNAVAILABLE,
            kNoService,
            460,
            1111};
}

// Two service calls can fail in transport, each with its own line, but the answer returned is that
// of the start, because the start is reached only after initialize answered 0. The last 0 selects
// the transfer record's id for a simulated result.
Operation initStartDownload(const char* entry, int (*call)(const Records&)) {
    return {entry,
            "kivfagent_init_start_download",
            Kind::kInitialization,
            kUsesInit | kUsesTransfer,
            call,
            ServiceOp::kStart,
            kStartAnswer,
            {{ServiceOp::kInitialize, kInitializeFailed}, {ServiceOp::kStart, kStartFailed}},
            KIVFAGENT_SERVICE_UNAVAILABLE,
            kNoService,
            759,
            0};
}

Operation startDownload(const char* entry, int (*call)(const Records&)) {
    return {entry,
            "kivfagent_start_download",
            Kind::kTransfer,
            kUsesTransfer,
            call,
            ServiceOp::kStart,
            kStartAnswer,
            {{ServiceOp::kStart, kStartFailed}},
            KIVFAGENT_FAILURE,
            kNotInitialized,
            520,
            0};
}

// The answer line has `->` and `yurnfagent_` where the start and upload lines have `::` and
// `kivfagent_`, so it can't be built from a shared pattern.
Operation cancelDownload(const char* entry, int (*call)(const Records&)) {
    return {entry,
            "kivfagent_cancel_download",
            Kind::kTransfer,
            kUsesTransfer,
            call,
            ServiceOp::kCancel,
            "%s(): kivsyshal->yurnfagent_cancel_download_sys_hal() returns %d",
            {{ServiceOp::kCancel, "%s(): HIDL interface failed on yurnfagent_cancel_download "}},
            KIVFAGENT_FAILURE,
            kNotInitialized,
            583,
            0};
}

// A simulated upload result carries the fixed id 2222, not one taken from the transfer record.
Operation uploadRequest(const char* entry, int (*call)(const Records&)) {
    return {entry,
            "kivfagent_upload_request",
            Kind::kTransfer,
            kUsesUpload,
            call,
            ServiceOp::kUpload,
            "%s(): kivsyshal::kivfagent_upload_request_sys_hal() returns %d",
            {{ServiceOp::kUpload, "%s(): HIDL interface failed on yurnfagent_upload "}},
            KIVFAGENT_FAILURE,
            kNotInitialized,
            644,
            2222};
}

// Text without `from` stays as it is, which lets `expand()` take formats that have no "%d", such
// as `kNoService`.
void replaceFirst(std::string& text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

}  // namespace

// gtest finds this overload by argument-dependent lookup and prints the entry name in failure
// messages instead of the bytes of the struct.
void PrintTo(const Operation& op, std::ostream* os) { *os << op.entry; }

// Built on the first call and kept until the process ends, so the references that
// `operationNamed()` hands out stay valid. The lambdas capture nothing, which is what lets them
// convert to the plain function pointer in `call`.
const std::vector<Operation>& allOperations() {
    static const std::vector<Operation> kOperations = {
            initialize("kivfagent_initialize",
                       [](const Records& r) { return kivfagent_initialize(r.init); }),
            initialize("yurnfagent_initialize",
                       [](const Records& r) { return yurnfagent_initialize(r.init); }),
            initStartDownload("kivfagent_init_start_download",
                              [](const Records& r) {
                                  return kivfagent_init_start_download(r.init, r.transfer);
                              }),
            initStartDownload("yurnfagent_init_start_download",
                              [](const Records& r) {
                                  return yurnfagent_init_start_download(r.init, r.transfer);
                              }),
            startDownload("kivfagent_start_download",
                          [](const Records& r) { return kivfagent_start_download(r.transfer); }),
            startDownload("yurnfagent_start_download",
                          [](const Records& r) { return yurnfagent_start_download(r.transfer); }),
            cancelDownload("kivfagent_cancel_download",
                           [](const Records& r) { return kivfagent_cancel_download(r.transfer); }),
            cancelDownload("yurnfagent_cancel_download",
                           [](const Records& r) { return yurnfagent_cancel_download(r.transfer); }),
            uploadRequest("kivfagent_upload_request",
                          [](const Records& r) { return kivfagent_upload_request(r.upload); }),
            uploadRequest("yurnfagent_upload_request",
                          [](const Records& r) { return yurnfagent_upload_request(r.upload); }),
    };
    return kOperations;
}

std::vector<Operation> operationsOfKind(Kind kind) {
    std::vector<Operation> selected;
    for (const Operation& op : allOperations()) {
        if (op.kind == kind) selected.push_back(op);
    }
    return selected;
}

const Operation& operationNamed(const std::string& entry) {
    for (const Operation& op : allOperations()) {
        if (entry == op.entry) return op;
    }
    // The failure is recorded without ending the test, and the first row is returned only because
    // the function must yield a valid reference.
    ADD_FAILURE() << "no entry point " << entry;
    return allOperations().front();
}

// gtest needs unique parameter names made of letters, digits and underscores. `entry` meets this,
// whereas `name` is shared by both exported names of an operation.
std::string entryName(const ::testing::TestParamInfo<Operation>& info) { return info.param.entry; }

// For example, "%s(): returns %d" with "kivfagent_initialize" and 2 becomes
// "kivfagent_initialize(): returns 2". Only the first "%s" and the first "%d" are replaced.
std::string expand(const std::string& format, const std::string& name, int value) {
    std::string text = format;
    replaceFirst(text, "%s", name);
    replaceFirst(text, "%d", std::to_string(value));
    return text;
}

std::string line(int prio, const std::string& message, const std::string& tag) {
    // Indexed by Android log priority: debug is 3 and gives 'D', error is 6 and gives 'E'. The
    // bound of 8 keeps the string's terminator from being used as a letter.
    static const char kLetters[] = "??VDIWEF";
    const char letter = prio >= 0 && prio < 8 ? kLetters[prio] : '?';
    return std::string(1, letter) + " " + tag + ": " + message;
}

std::string debugLine(const std::string& message) { return line(ANDROID_LOG_DEBUG, message); }

std::string errorLine(const std::string& message) { return line(ANDROID_LOG_ERROR, message); }

int installedHandlers() {
    int installed = 0;
    for (const int signo : {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGQUIT}) {
        struct sigaction current {};
        // A null new action only queries, so counting leaves the handlers unchanged.
        sigaction(signo, nullptr, &current);
        // `sa_handler` may share storage with `sa_sigaction`, so it is meaningful only while
        // SA_SIGINFO is clear.
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == signal_handler) {
            ++installed;
        }
    }
    return installed;
}

void OperationsTest::SetUp() {
    AgentTest::SetUp();
    // The callback object, once made, lives until the process ends. Make it now, so that a
    // client callback wrongly stored shows from the first test of a process on.
    if (gKivsyshalCallback.load() == nullptr) {
        // `mInit` is still zeroed at this point, so this initialize sends value 0 and a null text.
        // The `restart()` after it drops the connection and the service again, so the test begins
        // unconnected.
        connect();
        restart();
    }
    mLog.clear();

    mInit.init_value = 0x11223344u;
    mInit.init_text = "client init";
    mInit.result_cb = kivtest::ResultRecorder::callbackFor(0);

    // Gives 0, 1, 2, 0, 4, 5, 0, 7 and so on; the zero bytes, the first one included, expose a
    // copy that treats the head as a string.
    for (uint8_t i = 0; i < sizeof(mTransfer.head); ++i) mTransfer.head[i] = i % 3 == 0 ? 0 : i;
    // Too large for a float, so narrowing on the way to the service would show.
    mTransfer.number1 = -1.5e300;
    mTransfer.text1 = "https://example.invalid/file.bin";
    mTransfer.text2 = "/data/vendor/file.bin";
    mTransfer.text3 = "text three";
    mTransfer.transactionId = 0xcafe0001u;
    mTransfer.text4 = "text four";
    mTransfer.number2 = 0.25;

    for (uint8_t i = 0; i < sizeof(mUpload.head); ++i) mUpload.head[i] = 0xf0u | i;
    mUpload.number1 = 0x89abcdefu;
    mUpload.number2 = 0xbeefu;
    // The record only points at the static array, whose zero bytes at positions 0 and 3 show
    // whether the copy goes by length; `data_len` must stay its size, 5.
    mUpload.data = kUploadBytes;
    mUpload.data_len = sizeof(kUploadBytes);
    mUpload.text1 = "upload text";
}

void OperationsTest::restart() {
    kivtest::resetAgent();
    ::android::hardware::host::resetServiceRegistry();
    ::android::host::clearAllProperties();
    kivtest::ResultRecorder::resetAll();
    // With `mService` empty, the next `connect()` registers a service again. The records keep
    // their values, so changes a test made to them survive a restart.
    mService.clear();
    mLog.clear();
}

void OperationsTest::connect(kivfagent_result_cb callback) {
    // A service the test has already put in `mService`, such as a throwing one, is kept.
    if (mService == nullptr) registerFakeService();
    // Works on a copy, so `mInit` keeps its own callback for the calls the test makes later.
    kivfagent_init_params init = mInit;
    init.result_cb = callback;
    // A failed assertion leaves only this function: the caller runs on, with the log not cleared.
    ASSERT_EQ(KIVFAGENT_SUCCESS, kivfagent_initialize(&init));
    mLog.clear();
}

std::vector<std::string> OperationsTest::logged() const {
    std::vector<std::string> rendered;
    for (const auto& logLine : mLog.lines()) {
        rendered.push_back(line(logLine.prio, logLine.message, logLine.tag));
    }
    return rendered;
}

kivfagent_result_cb OperationsTest::storedCallback() {
    KivsyshalCallback* callback = gKivsyshalCallback.load();
    return callback != nullptr ? callback->result_cb.load() : nullptr;
}

bool OperationsTest::connected() { return gPublishedService.load() != nullptr; }

void OperationsTest::markSimulatedResult() {
    t_result.errorCode = kMarkErrorCode;
    t_result.transactionId = kMarkTransactionId;
}

bool OperationsTest::simulatedResultStarted() {
    // One changed field is enough, so a result that happens to share the other value still counts
    // as started. It means something only after `markSimulatedResult()`.
    return t_result.errorCode != kMarkErrorCode || t_result.transactionId != kMarkTransactionId;
}

bool OperationsTest::waitForSimulatedDelivery() const {
    // Joining the thread waits for its end, so its last line is in the log by then.
    return kivtest::joinLatestSimulatedResult() &&
           mLog.count(ANDROID_LOG_DEBUG, kivtest::kTag, "test_do_callback_func exit") == 1;
}

bool OperationsTest::lockIsFree() {
    bool taken = false;
    // Another thread tries the lock, so a lock still held by the calling thread counts as taken
    // even if the mutex is recursive. The try doesn't block, so a held lock gives false rather
    // than a hang, and the same thread releases what it took.
    std::thread other([&taken] {
        taken = pthread_mutex_trylock(&gKivSysHalFileAgentLock) == 0;
        if (taken) pthread_mutex_unlock(&gKivSysHalFileAgentLock);
    });
    other.join();
    return taken;
}

}  // namespace opstest
