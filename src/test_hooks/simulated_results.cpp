#define LOG_TAG "kiv_file_hidl"

#include "test_hooks/simulated_results.h"

#include <log/log.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <new>

#include "connection.h"

using ::vendor::ruv::hardware::kivsyshal::V1_1::YurnFileAgentResults_V1_1;

YurnFileAgentResults_V1_1 t_result __attribute__((init_priority(kivfagent::kConstructedSecond)));
pthread_t test_do_callback_tid;

namespace kivfagent {

namespace {

// Serialises the library's writes of t_result and test_do_callback_tid, so that concurrent
// starts never interleave their fields.
std::mutex gSimulatedResultLock;

// Owns the thread's private copy of the record, so a later start cannot change a result while
// it is being delivered.
void* deliverCopy(void* record) {
    std::unique_ptr<YurnFileAgentResults_V1_1> copy(
            static_cast<YurnFileAgentResults_V1_1*>(record));
    return test_do_callback_func(copy.get());
}

}  // namespace

void startSimulatedResult(int code, uint32_t transactionId) {
    // Value-initialised: every number 0, every text and the vector empty and without storage.
    auto* copy = new (std::nothrow) YurnFileAgentResults_V1_1();
    if (copy != nullptr) {
        copy->errorCode = code;
        copy->transactionId = transactionId;
    }

    std::lock_guard<std::mutex> guard(gSimulatedResultLock);
    // t_result never holds storage, so resetting all its bytes frees and loses nothing.
    memset(static_cast<void*>(&t_result), 0, sizeof(t_result));
    t_result.errorCode = code;
    t_result.transactionId = transactionId;
    if (copy == nullptr) {
        ALOGE("%s(): out of memory, result %u not delivered", __func__, transactionId);
        return;
    }
    pthread_t thread;
    if (pthread_create(&thread, nullptr, deliverCopy, copy) != 0) {
        delete copy;
        return;
    }
    // Left joinable: a tester waits for the latest simulated result by joining this id, and
    // whoever joins a thread reclaims it. The library itself neither joins nor detaches.
    test_do_callback_tid = thread;
}

bool takeOverWithSimulatedResult(const HooksInForce& hooks, const char* operation, int exitLine,
                                 int transactionId) {
    startSimulatedResult(logCallbackCode(hooks), static_cast<uint32_t>(transactionId));
    ALOGD("%s:%d exit", operation, exitLine);
    return true;
}

}  // namespace kivfagent

int test_check_callback_code_n_do(int transactionId) {
    const int code = kivfagent::useCallbackCode(kivfagent::HooksInForce());
    if (code != 0) {
        kivfagent::startSimulatedResult(code, static_cast<uint32_t>(transactionId));
    }
    return code;
}

void* test_do_callback_func(void* result) {
    if (!kivfagent::HooksInForce::gateOpenNow()) {
        ALOGE("%s should not reach here, exit", __func__);
        return nullptr;
    }
    kivfagent::KivsyshalCallback* callback =
            kivfagent::gKivsyshalCallback.load(std::memory_order_acquire);
    if (callback != nullptr) {
        const auto& record = *static_cast<const YurnFileAgentResults_V1_1*>(result);
        ALOGD("%s errorCode:%d  transactionId:%u ", __func__, record.errorCode,
              record.transactionId);
        ::vendor::ruv::hardware::kivsyshal::V1_1::IKivsyshalCallback* target = callback;
        (void)target->fagentCb_V1_1(record).isOk();  // always ok; nothing goes back anywhere
    }
    ALOGD("%s exit", __func__);
    return nullptr;
}
