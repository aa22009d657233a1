// One-way calls and the use of a connection after fork, over a connection of this process to
// itself (connectToSelf): a recording object on one end, the test calling from the other. A
// forked child only calls and reports through a pipe; every wait has a bound of its own.

#include <gtest/gtest.h>
#include <hidl/HostTransport.h>
#include <hwbinder/IPCThreadState.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace kivtest {
namespace {

namespace host = ::android::hardware::host;
using ::android::sp;
using ::android::status_t;
using ::android::hidl::base::V1_0::IBase;
using namespace std::chrono_literals;

constexpr auto kBound = 60s;
constexpr int32_t kRecord = 1;

// Records the number each call carries, with the caller's identity as the transport gave it;
// while `closed`, the call numbered `gated` waits for the gate to open.
class Recorder : public IBase {
  public:
    struct Seen {
        uint32_t number;
        pid_t pid;
        uid_t uid;
    };

    void called(uint32_t number) {
        std::unique_lock<std::mutex> lock(mLock);
        mEntered.push_back(number);
        mChanged.notify_all();
        if (number == mGated) {
            mChanged.wait_for(lock, kBound, [&] { return !mClosed; });
        }
        const auto* state = ::android::hardware::IPCThreadState::self();
        mSeen.push_back(Seen{number, state->getCallingPid(), state->getCallingUid()});
        mChanged.notify_all();
    }
    void closeGateAt(uint32_t number) {
        std::lock_guard<std::mutex> guard(mLock);
        mGated = number;
        mClosed = true;
    }
    void openGate() {
        std::lock_guard<std::mutex> guard(mLock);
        mClosed = false;
        mChanged.notify_all();
    }
    bool waitForEntered(uint32_t number) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kBound, [&] {
            for (uint32_t n : mEntered) {
                if (n == number) return true;
            }
            return false;
        });
    }
    bool waitForServed(size_t count) {
        std::unique_lock<std::mutex> lock(mLock);
        return mChanged.wait_for(lock, kBound, [&] { return mSeen.size() >= count; });
    }
    std::vector<Seen> seen() {
        std::lock_guard<std::mutex> guard(mLock);
        return mSeen;
    }

  private:
    std::mutex mLock;
    std::condition_variable mChanged;
    std::vector<uint32_t> mEntered;
    std::vector<Seen> mSeen;
    uint32_t mGated = ~0u;
    bool mClosed = false;
};

status_t dispatchRecorder(const sp<IBase>& target, int32_t code, host::WireReader& in,
                          host::WireWriter* reply, const sp<host::Connection>&) {
    uint32_t number = 0;
    if (code != kRecord || !in.readUint32(&number) || !in.atEnd()) return ::android::BAD_VALUE;
    static_cast<Recorder*>(target.get())->called(number);
    reply->writeUint32(number);
    return ::android::OK;
}

const host::InterfaceInfo kRecorderInfo{"kivtest::IRecorder", dispatchRecorder, nullptr};

host::WireWriter numbered(uint32_t number) {
    host::WireWriter writer;
    writer.writeUint32(number);
    return writer;
}

class SelfConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(host::connectToSelf(mCaller, &kRecorderInfo, mRecorder, &kRecorderInfo,
                                        &mToCaller, &mToRecorder));
    }
    status_t oneway(uint32_t number) {
        return host::transactOneway(mToRecorder, kRecord, numbered(number));
    }
    status_t twoway(uint32_t number) {
        std::vector<uint8_t> reply;
        return host::transact(mToRecorder, kRecord, numbered(number), &reply);
    }

    sp<Recorder> mCaller = new Recorder();
    sp<Recorder> mRecorder = new Recorder();
    host::RemoteRef mToCaller;
    host::RemoteRef mToRecorder;
};

// One-way calls return at once and are served one at a time in the order they were sent, even
// while the first is held and the receiver has threads to spare; each reports no calling pid
// (as binder's do) and the caller's uid. A two-way call goes on beside them.
TEST_F(SelfConnectionTest, OnewayCallsAreServedInOrderWithoutACallingPid) {
    constexpr uint32_t kCalls = 200;
    mRecorder->closeGateAt(0);
    for (uint32_t i = 0; i < kCalls; ++i) ASSERT_EQ(oneway(i), ::android::OK) << "call " << i;
    ASSERT_TRUE(mRecorder->waitForEntered(0)) << "the first one-way call never arrived";
    EXPECT_EQ(twoway(1000), ::android::OK) << "a two-way call waited behind one-way ones";
    mRecorder->openGate();
    ASSERT_TRUE(mRecorder->waitForServed(kCalls + 1)) << "one-way calls were lost";
    std::vector<uint32_t> order;
    for (const Recorder::Seen& seen : mRecorder->seen()) {
        if (seen.number == 1000) {
            EXPECT_EQ(seen.pid, getpid()) << "a two-way call has its caller's pid";
            continue;
        }
        order.push_back(seen.number);
        EXPECT_EQ(seen.pid, 0) << "one-way call " << seen.number << " has a calling pid";
        EXPECT_EQ(seen.uid, getuid());
    }
    std::vector<uint32_t> sent(kCalls);
    for (uint32_t i = 0; i < kCalls; ++i) sent[i] = i;
    EXPECT_EQ(order, sent);
}

// While the receiver has not served them, one-way calls queue up to the bound; the next fails in
// the transport at once (FAILED_TRANSACTION) without blocking, as a full async buffer does, and
// none of those accepted is lost. Once served, one-way calls go through again. A one-way call
// over the transaction limit fails too.
TEST_F(SelfConnectionTest, AFullOnewayQueueFailsTheCallInTransport) {
    mRecorder->closeGateAt(0);
    uint32_t accepted = 0;
    status_t refused = ::android::OK;
    for (; accepted < 10000; ++accepted) {
        refused = oneway(accepted);
        if (refused != ::android::OK) break;
    }
    EXPECT_EQ(refused, ::android::FAILED_TRANSACTION);
    EXPECT_EQ(accepted, 256u) << "one-way calls held by the peer before the queue is full";
    EXPECT_EQ(twoway(5000), ::android::OK);
    mRecorder->openGate();
    ASSERT_TRUE(mRecorder->waitForServed(accepted + 1));
    // Each two-way round trip lets the answers to the served one-way calls come back.
    bool again = false;
    for (int i = 0; i < 1000 && !again; ++i) {
        ASSERT_EQ(twoway(6000), ::android::OK);
        again = oneway(7000) == ::android::OK;
    }
    EXPECT_TRUE(again) << "one-way calls stay refused after the peer served them";

    host::WireWriter big;
    for (size_t i = 0; i <= host::kMaxTransactionBytes / 4; ++i) big.writeUint32(0);
    EXPECT_EQ(host::transactOneway(mToRecorder, kRecord, big), ::android::FAILED_TRANSACTION);
}

// The result of a call made in a forked child, through a pipe: 'f' when it failed in transport
// at once, 'o' when it went through, anything else when it went wrong otherwise.
char childResult(int fd) {
    pollfd waiting{fd, POLLIN, 0};
    if (poll(&waiting, 1, static_cast<int>(kBound / 1ms)) != 1) return 't';
    char result = 0;
    return read(fd, &result, 1) == 1 ? result : 'e';
}

// A connection belongs to the process that made it: a forked child's two-way and one-way calls
// fail at once in its own process and reach nobody, and the parent's calls go on as before
// (no reply crosses between them).
TEST_F(SelfConnectionTest, AForkedChildsCallsFailAndTheParentsGoOn) {
    ASSERT_EQ(twoway(1), ::android::OK);
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const status_t call = twoway(2);
        const status_t one = oneway(3);
        char result = 'x';
        if (call == ::android::FAILED_TRANSACTION && one == ::android::FAILED_TRANSACTION) {
            result = 'f';
        } else if (call == ::android::OK) {
            result = 'o';
        }
        (void)!write(pipeFds[1], &result, 1);
        _exit(0);
    }
    close(pipeFds[1]);
    const char result = childResult(pipeFds[0]);
    close(pipeFds[0]);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    EXPECT_EQ(result, 'f') << "the child's calls on its parent's connection were not refused";
    for (uint32_t i = 10; i < 20; ++i) EXPECT_EQ(twoway(i), ::android::OK);
    ASSERT_TRUE(mRecorder->waitForServed(11));
    for (const Recorder::Seen& seen : mRecorder->seen()) {
        EXPECT_NE(seen.number, 2u) << "the child's call reached the object";
        EXPECT_EQ(seen.pid, getpid());
    }
}

}  // namespace
}  // namespace kivtest
