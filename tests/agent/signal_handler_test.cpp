// Signal handling: once initialized, the first handled signal withdraws the registration and
// is passed on to the action in force before; a later one withdraws again and exits with 1.

#include "signal_handler.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <log/HostLogCapture.h>
#include <log/log.h>
#include <pthread.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <ostream>
#include <string>
#include <thread>

#include "agent_fixture.h"
#include "child_output.h"
#include "connection.h"
#include "kiv_file_agent.h"

namespace kivtest {
namespace {

using ::android::sp;
using ::android::hardware::Return;
using ::android::host::LogCapture;
using ::testing::AllOf;
using ::testing::ExitedWithCode;
using ::testing::HasSubstr;

// What the service's stand-in writes for a withdrawal: an empty record without callback object.
constexpr char kWithdrawal[] = "service: initialize value=0 text=[] callback=null";
constexpr char kHandledLine[] = "signal_handler(): signo[";
constexpr char kClientLine[] = "client handler: ";
constexpr int kHandledSignals[] = {SIGTERM, SIGINT, SIGHUP, SIGSEGV, SIGQUIT};

std::atomic<int> gClientCalls{0};
std::atomic<int> gClientSigno{0};
std::atomic<int> gClientInfoSigno{0};

void clientHandler(int signo) {
    gClientSigno = signo;
    say("%ssigno %d, call %d", kClientLine, signo, ++gClientCalls);
}

void clientInfoHandler(int signo, siginfo_t* info, void* /*context*/) {
    gClientSigno = signo;
    gClientInfoSigno = info != nullptr ? info->si_signo : -1;
    say("%ssigno %d, si_signo %d, call %d", kClientLine, signo, gClientInfoSigno.load(),
        ++gClientCalls);
}

// The action a client had in force before the library installed its handler.
enum class Previous { kDefault, kIgnore, kOneArgument, kSigInfo };

void setPrevious(int signo, Previous previous) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    switch (previous) {
        case Previous::kDefault:
            action.sa_handler = SIG_DFL;
            break;
        case Previous::kIgnore:
            action.sa_handler = SIG_IGN;
            break;
        case Previous::kOneArgument:
            action.sa_handler = clientHandler;
            break;
        case Previous::kSigInfo:
            action.sa_flags = SA_SIGINFO;
            action.sa_sigaction = clientInfoHandler;
            break;
    }
    ASSERT_EQ(0, sigaction(signo, &action, nullptr));
}

int initialize() {
    const kivfagent_init_params params{7, "client", ResultRecorder::callbackFor(0)};
    return kivfagent_initialize(&params);
}

int32_t signalCount() {
    KivSysHalFileAgentLock lock;
    return gSignalCount;
}

// A service that also writes every initialize call to standard error, so that a child's output
// shows each registration and withdrawal in its place among the log lines.
class AnnouncingService : public FakeKivsyshal {
  public:
    Return<int32_t> kivfagent_initialize_sys_hal(
            const hal::V1_0::YurnFileAgentInit& init,
            const sp<hal::V1_2::IKivsyshalCallback>& callback) override {
        say("service: initialize value=%u text=[%s] callback=%s", init.initValue,
            init.initText.c_str(), callback != nullptr ? "object" : "null");
        return FakeKivsyshal::kivfagent_initialize_sys_hal(init, callback);
    }
};

class SignalTest : public AgentTest {
  protected:
    void SetUp() override {
        AgentTest::SetUp();
        GTEST_FLAG_SET(death_test_style, "threadsafe");
        gClientCalls = 0;
        gClientSigno = 0;
        gClientInfoSigno = 0;
        mService = new AnnouncingService();
        ASSERT_EQ(0, mService->registerAsService("kivsyshal"));
    }
};

// Until an initialization succeeds the library leaves the dispositions alone: none is its own
// at start, and a client's survive an initialization that finds no service.
TEST(SignalInstallationTest, NothingIsInstalledBeforeAnInitialization) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
            {
                int libraryAtStart = 0;
                for (const int signo : kHandledSignals) {
                    struct sigaction current = {};
                    sigaction(signo, nullptr, &current);
                    if (current.sa_handler == signal_handler) ++libraryAtStart;
                    setPrevious(signo, Previous::kOneArgument);
                }
                const int code = initialize();
                int clientKept = 0;
                for (const int signo : kHandledSignals) {
                    struct sigaction current = {};
                    sigaction(signo, nullptr, &current);
                    if (current.sa_handler == clientHandler) ++clientKept;
                }
                say("library handlers at start %d; initialize %d; client handlers kept %d",
                    libraryAtStart, code, clientKept);
                _exit(0);
            },
            ExitedWithCode(0),
            HasSubstr("library handlers at start 0; initialize 7; client handlers kept 5\n"));
}

struct FirstSignal {
    const char* name;
    int signo;
    Previous previous;
    bool withdrawalFails;
    int clientCalls;
};

void PrintTo(const FirstSignal& row, std::ostream* os) { *os << row.name; }

class FirstSignalTest : public SignalTest, public ::testing::WithParamInterface<FirstSignal> {};

// The first handled signal after an initialization withdraws the registration, logs the signal,
// passes it on once to a client handler recorded before, even after a withdrawal that failed in
// transport, and the process goes on running.
TEST_P(FirstSignalTest, WithdrawsAndPassesOn) {
    const FirstSignal& c = GetParam();
    setPrevious(c.signo, c.previous);
    ASSERT_EQ(KIVFAGENT_SUCCESS, initialize());
    if (c.withdrawalFails) mService->failTransport(ServiceOp::kInitialize);
    LogCapture log;

    ASSERT_EQ(0, raise(c.signo));

    const std::vector<InitCall> calls = mService->initCalls();
    ASSERT_EQ(2u, calls.size());
    EXPECT_EQ(0u, calls[1].initValue);
    EXPECT_EQ("", calls[1].initText);
    EXPECT_EQ(nullptr, calls[1].callback);
    EXPECT_EQ(1u, log.count(ANDROID_LOG_DEBUG, kTag,
                            kHandledLine + std::to_string(c.signo) + "] handler"));
    EXPECT_EQ(c.withdrawalFails ? 1u : 0u,
              log.count(ANDROID_LOG_DEBUG, kTag, "signal_handler(): HIDL transport error"));
    EXPECT_EQ(c.clientCalls, gClientCalls.load());
    if (c.clientCalls != 0) {
        EXPECT_EQ(c.signo, gClientSigno.load());
    }
    if (c.previous == Previous::kSigInfo) {
        EXPECT_EQ(c.signo, gClientInfoSigno.load());
    }
    EXPECT_EQ(1, signalCount());
}

INSTANTIATE_TEST_SUITE_P(
        Dispositions, FirstSignalTest,
        ::testing::Values(
                FirstSignal{"DefaultSigterm", SIGTERM, Previous::kDefault, false, 0},
                FirstSignal{"IgnoredSighup", SIGHUP, Previous::kIgnore, false, 0},
                FirstSignal{"OneArgumentSigint", SIGINT, Previous::kOneArgument, false, 1},
                FirstSignal{"SigInfoSigquit", SIGQUIT, Previous::kSigInfo, false, 1},
                FirstSignal{"FailedWithdrawalSigint", SIGINT, Previous::kOneArgument, true, 1}),
        [](const auto& info) { return std::string(info.param.name); });

struct SecondSignal {
    const char* name;
    int signo;
};

void PrintTo(const SecondSignal& row, std::ostream* os) { *os << row.name; }

class SecondSignalTest : public SignalTest, public ::testing::WithParamInterface<SecondSignal> {};

// After a first SIGTERM, a second handled signal of any kind withdraws again and ends the
// process with status 1, without being logged as handled.
TEST_P(SecondSignalTest, WithdrawsAgainAndExits) {
    EXPECT_EXIT(
            {
                initialize();
                raise(SIGTERM);
                say("first signal handled");
                raise(GetParam().signo);
            },
            ExitedWithCode(1),
            AllOf(ContainsInOrder({kWithdrawal, "signal_handler(): signo[15] handler",
                                   "first signal handled", kWithdrawal}),
                  ContainsTimes(kWithdrawal, 2), ContainsTimes(kHandledLine, 1)));
}

INSTANTIATE_TEST_SUITE_P(Signals, SecondSignalTest,
                         ::testing::Values(SecondSignal{"Sigterm", SIGTERM},
                                           SecondSignal{"Sigint", SIGINT},
                                           SecondSignal{"Sighup", SIGHUP},
                                           SecondSignal{"Sigquit", SIGQUIT},
                                           SecondSignal{"Sigsegv", SIGSEGV}),
                         [](const auto& info) { return std::string(info.param.name); });

// The previous actions of the pass-on table: each disposition and each kind of handler, with and
// without SA_SIGINFO in its flags.
enum class Disposition { kDefault, kIgnore, kOneArgument, kThreeArgument };

constexpr char kOneArgumentLine[] = "one-argument handler: ";
constexpr char kThreeArgumentLine[] = "three-argument handler: ";

// Whether the three-argument handler may read its last two arguments: only an action recorded
// with SA_SIGINFO is passed them, as the system would do.
std::atomic<bool> gPassedThreeArguments{false};

void oneArgumentHandler(int signo) { say("%ssigno %d", kOneArgumentLine, signo); }

bool allZero(const void* data, size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    for (size_t i = 0; i < size; ++i) {
        if (bytes[i] != 0) return false;
    }
    return true;
}

// A crash reporter's kind of handler: reads the signal information and the context.
void threeArgumentHandler(int signo, siginfo_t* info, void* context) {
    if (!gPassedThreeArguments) {
        say("%ssigno %d", kThreeArgumentLine, signo);
        return;
    }
    const auto* ucontext = static_cast<const ucontext_t*>(context);
    const char* contextState = ucontext == nullptr                    ? "null"
                               : allZero(ucontext, sizeof(*ucontext)) ? "zeroed"
                                                                      : "not zeroed";
    say("%ssigno %d, info %s, si_signo %d, si_code %s, context %s", kThreeArgumentLine, signo,
        info != nullptr ? "given" : "null", info != nullptr ? info->si_signo : -1,
        info == nullptr                                         ? "-"
        : info->si_code == SI_USER                              ? "SI_USER"
        : info->si_code == SI_TKILL && info->si_pid == getpid() ? "SI_TKILL from this process"
                                                                : "other",
        contextState);
}

struct PassOn {
    const char* name;
    int signo;
    Disposition disposition;
    int flags;             // 0 or SA_SIGINFO
    const char* passedOn;  // the line the client's handler writes, null when it is not called
};

void PrintTo(const PassOn& row, std::ostream* os) { *os << row.name; }

// Installs the row's action the way clients do; for ignore, by reading the action back,
// setting it to ignore and writing it back, which keeps the flags.
void installPrevious(const PassOn& row) {
    struct sigaction action = {};
    sigemptyset(&action.sa_mask);
    action.sa_flags = row.flags;
    switch (row.disposition) {
        case Disposition::kDefault:
            action.sa_handler = SIG_DFL;
            break;
        case Disposition::kIgnore:
            sigaction(row.signo, nullptr, &action);
            action.sa_flags = row.flags;
            action.sa_handler = SIG_IGN;
            break;
        case Disposition::kOneArgument:
            action.sa_handler = oneArgumentHandler;
            break;
        case Disposition::kThreeArgument:
            action.sa_sigaction = threeArgumentHandler;
            break;
    }
    sigaction(row.signo, &action, nullptr);
    gPassedThreeArguments = (row.flags & SA_SIGINFO) != 0;
}

// The handler bits of a recorded action, whichever member holds them.
const char* recordedHandler(int signo) {
    KivSysHalFileAgentLock lock;
    uintptr_t bits = 0;
    static_assert(sizeof(gOldSignalActions[signo].sa_handler) == sizeof(bits));
    memcpy(&bits, &gOldSignalActions[signo].sa_handler, sizeof(bits));
    if (bits == reinterpret_cast<uintptr_t>(SIG_DFL)) return "null";
    if (bits == reinterpret_cast<uintptr_t>(SIG_IGN)) return "ignore";
    return "a handler";
}

bool recordedWithSigInfo(int signo) {
    KivSysHalFileAgentLock lock;
    return (gOldSignalActions[signo].sa_flags & SA_SIGINFO) != 0;
}

// Each client handler writes its line once, and only the row's own.
::testing::Matcher<const std::string&> calledOnlyAsRecorded(const PassOn& row) {
    const auto calls = [&row](Disposition handler) -> size_t {
        return row.disposition == handler ? 1 : 0;
    };
    return AllOf(ContainsTimes(kOneArgumentLine, calls(Disposition::kOneArgument)),
                 ContainsTimes(kThreeArgumentLine, calls(Disposition::kThreeArgument)));
}

class PassOnTest : public SignalTest, public ::testing::WithParamInterface<PassOn> {};

// The first signal withdraws and is passed on by the recorded disposition: a default or ignore
// disposition is never called, also when recorded with SA_SIGINFO; a handler is called once,
// with three arguments when its action has SA_SIGINFO; afterwards the entry holds no handler,
// and the process goes on running.
TEST_P(PassOnTest, FirstSignalFollowsTheRecordedDisposition) {
    const PassOn& row = GetParam();
    const bool handler = row.passedOn != nullptr;
    EXPECT_EXIT(
            {
                installPrevious(row);
                initialize();
                const bool sigInfo = recordedWithSigInfo(row.signo);
                raise(row.signo);
                say("went on: recorded with SA_SIGINFO %s, entry now %s, count %d",
                    sigInfo ? "yes" : "no", recordedHandler(row.signo), signalCount());
                _exit(0);
            },
            ExitedWithCode(0),
            AllOf(ContainsInOrder(
                          {kWithdrawal,
                           "signal_handler(): signo[" + std::to_string(row.signo) + "] handler",
                           handler ? row.passedOn : "",
                           std::string("went on: recorded with SA_SIGINFO ") +
                                   (row.flags != 0 ? "yes" : "no") + ", entry now " +
                                   (row.disposition == Disposition::kIgnore ? "ignore" : "null") +
                                   ", count 1\n"}),
                  ContainsTimes(kWithdrawal, 1), calledOnlyAsRecorded(row)));
}

// A second signal withdraws again and ends the process with status 1; the recorded action is
// not called for it, whatever it is.
TEST_P(PassOnTest, SecondSignalExitsWithoutPassingOn) {
    const PassOn& row = GetParam();
    const bool handler = row.passedOn != nullptr;
    EXPECT_EXIT(
            {
                installPrevious(row);
                initialize();
                raise(row.signo);
                say("first signal handled");
                raise(row.signo);
            },
            ExitedWithCode(1),
            AllOf(ContainsInOrder({kWithdrawal, handler ? row.passedOn : "", "first signal handled",
                                   kWithdrawal}),
                  ContainsTimes(kWithdrawal, 2), ContainsTimes(kHandledLine, 1),
                  calledOnlyAsRecorded(row)));
}

INSTANTIATE_TEST_SUITE_P(
        PreviousActions, PassOnTest,
        ::testing::Values(
                PassOn{"DefaultSigterm", SIGTERM, Disposition::kDefault, 0, nullptr},
                PassOn{"DefaultWithSigInfoSigint", SIGINT, Disposition::kDefault, SA_SIGINFO,
                       nullptr},
                PassOn{"IgnoreSighup", SIGHUP, Disposition::kIgnore, 0, nullptr},
                PassOn{"IgnoreWithSigInfoSigterm", SIGTERM, Disposition::kIgnore, SA_SIGINFO,
                       nullptr},
                PassOn{"IgnoreWithSigInfoSigquit", SIGQUIT, Disposition::kIgnore, SA_SIGINFO,
                       nullptr},
                PassOn{"OneArgumentSigint", SIGINT, Disposition::kOneArgument, 0,
                       "one-argument handler: signo 2\n"},
                PassOn{"OneArgumentWithSigInfoSighup", SIGHUP, Disposition::kOneArgument,
                       SA_SIGINFO, "one-argument handler: signo 1\n"},
                PassOn{"ThreeArgumentWithoutSigInfoSigquit", SIGQUIT, Disposition::kThreeArgument,
                       0, "three-argument handler: signo 3\n"},
                PassOn{"ThreeArgumentSigsegv", SIGSEGV, Disposition::kThreeArgument, SA_SIGINFO,
                       "three-argument handler: signo 11, info given, si_signo 11, si_code "
                       "SI_TKILL from this process, context not zeroed\n"},
                PassOn{"ThreeArgumentSigquit", SIGQUIT, Disposition::kThreeArgument, SA_SIGINFO,
                       "three-argument handler: signo 3, info given, si_signo 3, si_code "
                       "SI_TKILL from this process, context not zeroed\n"}),
        [](const auto& info) { return std::string(info.param.name); });

// A load of one byte from the address in the first argument register, and the address of the
// instruction after it: the fault's instruction pointer, and where a handler may resume.
extern "C" void kivtestFaultingLoad(const volatile void* address);
extern "C" const char kivtestFaultingLoadEnd[];
#if defined(__x86_64__)
asm(".text\n"
    ".globl kivtestFaultingLoad\n"
    ".type kivtestFaultingLoad, @function\n"
    "kivtestFaultingLoad:\n"
    "    movb (%rdi), %al\n"
    ".globl kivtestFaultingLoadEnd\n"
    "kivtestFaultingLoadEnd:\n"
    "    ret\n"
    ".size kivtestFaultingLoad, . - kivtestFaultingLoad\n");
#define KIV_FAULT_IP(context) (static_cast<ucontext_t*>(context)->uc_mcontext.gregs[REG_RIP])
#elif defined(__aarch64__)
asm(".text\n"
    ".globl kivtestFaultingLoad\n"
    ".type kivtestFaultingLoad, %function\n"
    "kivtestFaultingLoad:\n"
    "    ldrb w0, [x0]\n"
    ".globl kivtestFaultingLoadEnd\n"
    "kivtestFaultingLoadEnd:\n"
    "    ret\n"
    ".size kivtestFaultingLoad, . - kivtestFaultingLoad\n");
#define KIV_FAULT_IP(context) (static_cast<ucontext_t*>(context)->uc_mcontext.pc)
#endif

#ifdef KIV_FAULT_IP
// In the first page, which no process can map: a load from it is always SEGV_MAPERR.
const volatile void* const kUnmappedAddress = reinterpret_cast<const volatile void*>(0x230);

// What a crash reporter recorded before the library's installation does once it has read the
// fault, so that the process ends as it decides.
enum class ReporterEnds {
    kResetAndReturn,  // resets SIGSEGV to the default and returns: the fault recurs and kills
    kExit,            // ends the process itself
    kReturn,          // returns as it found things: the fault recurs under the library's action
    kResume,          // moves the context past the faulting load: the process goes on
};
std::atomic<ReporterEnds> gReporterEnds{ReporterEnds::kExit};
constexpr char kReporterLine[] = "crash reporter: ";

// The platform's crash handler's kind of action: reads the code, the address and the faulting
// instruction from what it is given, then ends as the row says.
void crashReporter(int signo, siginfo_t* info, void* context) {
    const uintptr_t ip = static_cast<uintptr_t>(KIV_FAULT_IP(context));
    say("%ssigno %d, si_code %s, si_addr %s, instruction pointer %s", kReporterLine, signo,
        info->si_code == SEGV_MAPERR ? "SEGV_MAPERR" : "other",
        info->si_addr == kUnmappedAddress ? "the fault's" : "other",
        ip == reinterpret_cast<uintptr_t>(&kivtestFaultingLoad) ? "at the faulting load"
                                                                : "elsewhere");
    switch (gReporterEnds.load()) {
        case ReporterEnds::kResetAndReturn:
            signal(signo, SIG_DFL);
            return;
        case ReporterEnds::kExit:
            _exit(42);
        case ReporterEnds::kReturn:
            return;
        case ReporterEnds::kResume:
            KIV_FAULT_IP(context) = reinterpret_cast<uintptr_t>(kivtestFaultingLoadEnd);
            return;
    }
}

struct RealFault {
    const char* name;
    bool reporter;  // a crash reporter recorded before the initialization, or the default
    ReporterEnds ends;
    std::function<bool(int)> status;  // of the process
    int withdrawals;
};

void PrintTo(const RealFault& row, std::ostream* os) { *os << row.name; }

class RealFaultTest : public SignalTest, public ::testing::WithParamInterface<RealFault> {};

// A real SIGSEGV: the library withdraws first, then a three-argument action recorded before it
// reads the system's own code, fault address and faulting instruction, and the process ends as
// that action decides. With the default action in force, the fault recurs and the second one
// ends the process with status 1.
TEST_P(RealFaultTest, ReachesTheRecordedActionWithTheSystemsInformation) {
    const RealFault& row = GetParam();
    const std::string reported = std::string(kReporterLine) +
                                 "signo 11, si_code SEGV_MAPERR, si_addr the fault's, instruction "
                                 "pointer at the faulting load\n";
    std::vector<std::string> order = {kWithdrawal, "signal_handler(): signo[11] handler"};
    if (row.reporter) order.push_back(reported);
    if (row.withdrawals == 2) order.push_back(kWithdrawal);
    if (row.ends == ReporterEnds::kResume) order.push_back("went on after the fault");
    EXPECT_EXIT(
            {
                if (row.reporter) {
                    gReporterEnds = row.ends;
                    struct sigaction action = {};
                    sigemptyset(&action.sa_mask);
                    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
                    action.sa_sigaction = crashReporter;
                    sigaction(SIGSEGV, &action, nullptr);
                }
                initialize();
                kivtestFaultingLoad(kUnmappedAddress);
                say("went on after the fault");
                _exit(0);
            },
            row.status,
            AllOf(ContainsInOrder(order), ContainsTimes(kWithdrawal, row.withdrawals),
                  ContainsTimes(kHandledLine, 1), ContainsTimes(kReporterLine, row.reporter)));
}

// After two initializations the action recorded for SIGSEGV is the library's own: a real fault
// withdraws twice and ends the process with status 1; the crash reporter is never called.
TEST_F(SignalTest, RealFaultAfterTwoInstallationsWithdrawsTwiceAndExits) {
    EXPECT_EXIT(
            {
                struct sigaction action = {};
                sigemptyset(&action.sa_mask);
                action.sa_flags = SA_SIGINFO;
                action.sa_sigaction = crashReporter;
                sigaction(SIGSEGV, &action, nullptr);
                initialize();
                initialize();
                kivtestFaultingLoad(kUnmappedAddress);
                _exit(0);
            },
            ExitedWithCode(1),
            AllOf(ContainsInOrder(
                          {kWithdrawal, "signal_handler(): signo[11] handler", kWithdrawal}),
                  ContainsTimes(kWithdrawal, 2), ContainsTimes(kReporterLine, 0)));
}

// Recurses until the stack is used up (the depth is never reached); the frames cannot be folded
// away.
std::atomic<int> gStackDepthLimit{1 << 30};
__attribute__((noinline)) int exhaustStack(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    if (depth >= gStackDepthLimit.load()) return frame[0];
    return exhaustStack(depth + 1) + frame[0];
}

void stackReporter(int signo, siginfo_t* /*info*/, void* /*context*/) {
    say("%ssigno %d on the alternate stack", kReporterLine, signo);
    _exit(42);
}

// A crash reporter that runs on the alternate stack (SA_ONSTACK) still reports a stack overflow:
// the library's handling of the fault runs there too, withdraws, and passes the fault on.
TEST_F(SignalTest, StackOverflowReachesAReporterOnTheAlternateStack) {
    EXPECT_EXIT(
            {
                struct sigaction action = {};
                sigemptyset(&action.sa_mask);
                action.sa_flags = SA_SIGINFO | SA_ONSTACK;
                action.sa_sigaction = stackReporter;
                sigaction(SIGSEGV, &action, nullptr);
                initialize();
                pthread_attr_t attributes;
                pthread_attr_init(&attributes);
                pthread_attr_setstacksize(&attributes, 256 * 1024);
                pthread_t thread;
                pthread_create(
                        &thread, &attributes,
                        [](void*) -> void* {
                            stack_t alternate = {};
                            alternate.ss_size = 256 * 1024;
                            alternate.ss_sp = malloc(alternate.ss_size);
                            sigaltstack(&alternate, nullptr);
                            exhaustStack(0);
                            return nullptr;
                        },
                        nullptr);
                pthread_join(thread, nullptr);
                _exit(0);
            },
            ExitedWithCode(42),
            AllOf(ContainsInOrder({kWithdrawal, "signal_handler(): signo[11] handler",
                                   std::string(kReporterLine) + "signo 11 on the alternate stack"}),
                  ContainsTimes(kWithdrawal, 1)));
}

INSTANTIATE_TEST_SUITE_P(
        Endings, RealFaultTest,
        ::testing::Values(
                RealFault{"ReporterResetsAndReturns", true, ReporterEnds::kResetAndReturn,
                          ::testing::KilledBySignal(SIGSEGV), 1},
                RealFault{"ReporterExits", true, ReporterEnds::kExit, ExitedWithCode(42), 1},
                RealFault{"ReporterReturns", true, ReporterEnds::kReturn, ExitedWithCode(1), 2},
                RealFault{"ReporterResumes", true, ReporterEnds::kResume, ExitedWithCode(0), 1},
                RealFault{"DefaultAction", false, ReporterEnds::kExit, ExitedWithCode(1), 2}),
        [](const auto& info) { return std::string(info.param.name); });
#endif

// What happens to a client's SIGINT handler installed before the initialization: after one
// initialization the first SIGINT is passed on to it once, with 2, and the second withdraws and
// ends the process without calling it; after two initializations the action recorded for
// SIGINT is the library's own, so one SIGINT withdraws twice and ends the process, and the
// client's handler is never called.
TEST_F(SignalTest, SigintReachesTheClientHandlerOnlyWhenRecordedBeforeTheLibrarys) {
    const struct {
        const char* name;
        int initializations;
        int sigints;  // the process must have ended by the last
        std::vector<std::string> inOrder;
        size_t clientCalls;
    } kCases[] = {
            {"one initialization, two SIGINTs",
             1,
             2,
             {kWithdrawal, "signal_handler(): signo[2] handler", "client handler: signo 2, call 1",
              "SIGINT 1 handled", kWithdrawal},
             1},
            {"two initializations, one SIGINT",
             2,
             1,
             {kWithdrawal, "signal_handler(): signo[2] handler", kWithdrawal},
             0},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
                {
                    setPrevious(SIGINT, Previous::kOneArgument);
                    for (int i = 0; i < c.initializations; ++i) initialize();
                    for (int n = 1; n <= c.sigints; ++n) {
                        raise(SIGINT);
                        say("SIGINT %d handled", n);
                    }
                },
                ExitedWithCode(1),
                AllOf(ContainsInOrder(c.inOrder), ContainsTimes(kWithdrawal, 2),
                      ContainsTimes(kClientLine, c.clientCalls)));
    }
}

std::atomic<bool> gFirstHandlerStuck{false};

// A second signal ends the process even while the first one's handling never ends: the client's
// SIGINT handler, to which the first signal is passed on, blocks for good with the library lock
// held; SIGTERM on another thread then withdraws without the lock and exits with 1.
TEST_F(SignalTest, SecondSignalEndsTheProcessWhileTheFirstHandlerIsStuck) {
    EXPECT_EXIT(
            {
                struct sigaction stuck = {};
                stuck.sa_handler = [](int) {
                    say("client handler: stuck for good");
                    gFirstHandlerStuck = true;
                    for (;;) pause();
                };
                sigemptyset(&stuck.sa_mask);
                sigaction(SIGINT, &stuck, nullptr);
                initialize();
                std::thread([] { raise(SIGINT); }).detach();
                for (int waited = 0; !gFirstHandlerStuck; ++waited) {
                    if (waited > 20000) _exit(5);
                    usleep(1000);
                }
                raise(SIGTERM);
                say("still running after the second signal");
                _exit(0);
            },
            ExitedWithCode(1),
            AllOf(ContainsInOrder({kWithdrawal, "signal_handler(): signo[2] handler",
                                   "client handler: stuck for good",
                                   "signal_handler(): library lock busy", kWithdrawal}),
                  ContainsTimes(kWithdrawal, 2), ContainsTimes(kHandledLine, 1)));
}

// A signal while the library holds no connection is only counted, and it makes the next signal
// with a connection end the process.
TEST_F(SignalTest, UnconnectedSignalIsOnlyCountedButCounts) {
    EXPECT_EXIT(
            {
                setPrevious(SIGTERM, Previous::kOneArgument);
                {
                    KivSysHalFileAgentLock lock;
                    install_signal_handlers();
                }
                raise(SIGTERM);
                say("unconnected signal: count %d, client calls %d, service calls %zu",
                    signalCount(), gClientCalls.load(),
                    mService->callCount(ServiceOp::kInitialize));
                {
                    KivSysHalFileAgentLock lock;
                    connectToService("kivfagent_initialize");
                }
                raise(SIGTERM);
            },
            ExitedWithCode(1),
            AllOf(ContainsInOrder({"unconnected signal: count 1, client calls 0, service calls 0",
                                   kWithdrawal}),
                  ContainsTimes(kWithdrawal, 1), ContainsTimes(kHandledLine, 0),
                  ContainsTimes(kClientLine, 0)));
}

class OutOfRangeSignalTest : public SignalTest, public ::testing::WithParamInterface<int> {};

// A signal number outside the table of recorded actions is counted and otherwise ignored, also
// with a connection.
TEST_P(OutOfRangeSignalTest, IsOnlyCounted) {
    ASSERT_EQ(KIVFAGENT_SUCCESS, initialize());
    LogCapture log;

    signal_handler(GetParam());

    EXPECT_EQ(1u, mService->callCount(ServiceOp::kInitialize));
    EXPECT_EQ(1, signalCount());
    EXPECT_TRUE(log.lines().empty());
}

INSTANTIATE_TEST_SUITE_P(Numbers, OutOfRangeSignalTest, ::testing::Values(-1, 65, 1000),
                         [](const auto& info) {
                             return info.param < 0 ? std::string("Negative")
                                                   : "Number" + std::to_string(info.param);
                         });

// The signal count stops at its largest value instead of overflowing.
TEST_F(SignalTest, CountStopsAtItsLimit) {
    {
        KivSysHalFileAgentLock lock;
        gSignalCount = INT32_MAX - 1;
    }
    signal_handler(SIGTERM);
    signal_handler(SIGTERM);
    EXPECT_EQ(INT32_MAX, signalCount());
}

// Signals counted up to the limit, or past it, leave a later signal ending the process as the
// second one does.
TEST_F(SignalTest, SignalAtTheCountLimitStillEndsTheProcess) {
    for (const int32_t counted : {INT32_MAX - 1, INT32_MAX}) {
        SCOPED_TRACE("counted " + std::to_string(counted));
        EXPECT_EXIT(
                {
                    initialize();
                    {
                        KivSysHalFileAgentLock lock;
                        gSignalCount = counted;
                    }
                    raise(SIGTERM);
                    say("went on after the signal");
                    _exit(0);
                },
                ExitedWithCode(1),
                AllOf(ContainsTimes(kWithdrawal, 1), ContainsTimes(kHandledLine, 0)));
    }
}

}  // namespace
}  // namespace kivtest
