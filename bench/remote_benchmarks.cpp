// The library against a service in another process, each figure beside its baseline in the same
// run: a download started through the library against a client that calls the same remote
// proxy itself; one call's round trip over the host transport against a raw SOCK_SEQPACKET
// round trip of the same bytes between the same two processes; and the results per second that
// a service with 4 threads delivers to one client. Latencies are also given as p50 and p99 of
// the single operations.
//
// Before anything starts a thread, the program forks the service process, which serves both
// the raw echo and the HIDL service; both processes use a private runtime folder. With
// KIV_BENCH_SERVICE_CPU=N the service process runs on CPU N only (pin the client with taskset),
// so that the two cores case has each end on a core of its own.

#include <benchmark/benchmark.h>
#include <ftw.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/HostTransport.h>
#include <sched.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>
#include <vendor/ruv/hardware/kivsyshal/HostRemote.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv_file_agent.h"
#include "ratio_reporter.h"
#include "raw_frames.h"
#include "transfer_record.h"

namespace {

namespace hal = ::vendor::ruv::hardware::kivsyshal;
namespace host = ::android::hardware::host;
using ::android::sp;
using ::android::hardware::Return;
using ::android::hardware::Void;
using kivbench::Figure;
using kivbench::makeRequest;
using kivbench::makeTransfer;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFloodTransaction = 0xf100d;
constexpr int kFloodThreads = 4;
// Must be a multiple of kFloodThreads, as each thread sends the quotient: 2000 / 4 = 500. With 3
// threads only 1998 results would arrive, and the client would wait for 2000 until its timeout.
constexpr int kFloodResults = 2000;

// ---- the service process ----

// Answers 0; a start with kFloodTransaction delivers kFloodResults results to the registered
// callback from kFloodThreads threads at once.
class BenchService : public hal::V1_2::IKivsyshal {
  public:
    Return<int32_t> kivfagent_upload_request_sys_hal(
            const hal::V1_0::YurnFileAgentUpload&) override {
        return 0;
    }
    Return<int32_t> kivfagent_initialize_sys_hal(
            const hal::V1_0::YurnFileAgentInit&,
            const sp<hal::V1_2::IKivsyshalCallback>& callback) override {
        std::lock_guard<std::mutex> guard(mLock);
        mCallback = callback;
        return 0;
    }
    Return<int32_t> kivfagent_start_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest& request) override {
        if (request.transactionId != kFloodTransaction) return 0;
        // The pointer is copied and the lock released before any delivery, so an initialization is
        // not held up by a running flood.
        sp<hal::V1_2::IKivsyshalCallback> callback;
        {
            std::lock_guard<std::mutex> guard(mLock);
            callback = mCallback;
        }
        // The threads are detached, so the start is answered without waiting for the deliveries.
        // Each holds its own strong reference to the callback, which keeps that object alive even
        // if mCallback is replaced meanwhile. Without a registered callback no thread starts.
        for (int t = 0; t < kFloodThreads && callback != nullptr; ++t) {
            std::thread([callback] {
                hal::V1_1::YurnFileAgentResults_V1_1 results;
                results.text1 = "download complete";
                results.text2 = "sha256:9f86d081884c7d659a2feaa0c55ad015";
                results.httpResp = "HTTP/1.1 200 OK";
                // Each thread counts from 0, so the ids 0 to 499 arrive once from every thread;
                // they do not identify a result within the flood.
                for (int i = 0; i < kFloodResults / kFloodThreads; ++i) {
                    results.transactionId = static_cast<uint32_t>(i);
                    (void)callback->fagentCb_V1_1(results).isOk();
                }
            }).detach();
        }
        return 0;
    }
    Return<int32_t> yurnfagent_cancel_download_sys_hal(
            const hal::V1_0::YurnFileAgentRequest&) override {
        return 0;
    }

  private:
    std::mutex mLock;
    sp<hal::V1_2::IKivsyshalCallback> mCallback;
};

[[noreturn]] void serve(int rawFd, int readyFd, size_t replyBytes) {
    if (const char* cpu = getenv("KIV_BENCH_SERVICE_CPU")) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(atoi(cpu), &set);
        if (sched_setaffinity(0, sizeof(set), &set) != 0) _exit(2);
    }
    std::thread([rawFd, replyBytes] {
        std::vector<uint8_t> buffer(host::kRecordBytes);
        const std::string reply = kivraw::message(
                1, 0, 0, host::kWireReply, std::string(replyBytes - sizeof(host::WireHeader), 0));
        for (;;) {
            const ssize_t n = recv(rawFd, buffer.data(), buffer.size(), 0);
            if (n <= 0) _exit(0);
            if (!kivraw::sendRecord(rawFd, reply)) _exit(0);
        }
    }).detach();
    ::android::hardware::configureRpcThreadpool(4, true);
    sp<BenchService> service = new BenchService();
    if (service->registerAsService("kivsyshal") != ::android::OK) _exit(2);
    const char ready = 'r';
    if (write(readyFd, &ready, 1) != 1) _exit(2);
    close(readyFd);
    ::android::hardware::joinRpcThreadpool();
    _exit(0);
}

// ---- the client process ----

int gRawFd = -1;
// Both sizes are computed in main() before the fork, which is how the child gets the same reply
// size as the client.
size_t gRequestBytes = 0;
size_t gReplyBytes = 0;
sp<hal::V1_2::IKivsyshal> gProxy;

// Per-operation latencies of each benchmark, over all its repetitions.
std::mutex gSamplesLock;
std::map<std::string, std::vector<double>> gSamples;

// Appends to what earlier runs under the same name left, then empties the caller's vector. The
// benchmark library may call a function several times while it looks for an iteration count, and
// the samples of those shorter runs are kept too.
void keepSamples(const std::string& name, std::vector<double>* samples) {
    std::lock_guard<std::mutex> guard(gSamplesLock);
    auto& all = gSamples[name];
    all.insert(all.end(), samples->begin(), samples->end());
    samples->clear();
}

// Times each operation on its own, beside the mean that the benchmark library takes over the loop.
// The two clock reads are part of that mean for library and baseline alike. The name must equal
// the one printPercentiles() looks up, or the samples are never printed.
template <typename Body>
void timedLoop(benchmark::State& state, const char* name, Body body) {
    std::vector<double> samples;
    samples.reserve(1 << 16);
    for (auto _ : state) {
        const auto start = Clock::now();
        body();
        const auto end = Clock::now();
        // At most 1048576 samples are kept per run; later operations still run and count in the
        // mean. Storing comes after the second clock read, so a growing vector does not lengthen
        // the sample, though it does add to the mean.
        if (samples.size() < (1u << 20)) {
            samples.push_back(std::chrono::duration<double, std::nano>(end - start).count());
        }
    }
    state.SetItemsProcessed(state.iterations());
    keepSamples(name, &samples);
}

void BM_Remote_StartDownload_Library(benchmark::State& state) {
    const kivfagent_transfer_params params = makeTransfer();
    timedLoop(state, "BM_Remote_StartDownload_Library",
              [&] { benchmark::DoNotOptimize(kivfagent_start_download(&params)); });
}

// Baseline: the client builds the same request and calls the same remote proxy itself.
void BM_Remote_StartDownload_Proxy(benchmark::State& state) {
    const kivfagent_transfer_params params = makeTransfer();
    timedLoop(state, "BM_Remote_StartDownload_Proxy", [&] {
        // Built inside the timed body, so that the conversion of the parameters is part of the
        // baseline's cost.
        const hal::V1_0::YurnFileAgentRequest request = makeRequest(params);
        Return<int32_t> ret = gProxy->kivfagent_start_download_sys_hal(request);
        // The value is read only when the transport succeeded; a failed call becomes
        // KIVFAGENT_FAILURE.
        const int32_t value = ret.isOk() ? static_cast<int32_t>(ret) : KIVFAGENT_FAILURE;
        benchmark::DoNotOptimize(value);
    });
}

// One call over the transport with a request built once: the transport's own round trip.
void BM_RoundTrip_Transport(benchmark::State& state) {
    const hal::V1_0::YurnFileAgentRequest request = makeRequest(makeTransfer());
    timedLoop(state, "BM_RoundTrip_Transport", [&] {
        Return<int32_t> ret = gProxy->kivfagent_start_download_sys_hal(request);
        benchmark::DoNotOptimize(ret.isOk());
    });
}

// Baseline: the same bytes each way over a raw SOCK_SEQPACKET pair between the same processes.
void BM_RoundTrip_RawSeqpacket(benchmark::State& state) {
    const std::string request = kivraw::message(
            1, 0, 3, host::kWireCall, std::string(gRequestBytes - sizeof(host::WireHeader), 'Z'));
    std::vector<uint8_t> reply(host::kRecordBytes);
    timedLoop(state, "BM_RoundTrip_RawSeqpacket", [&] {
        if (!kivraw::sendRecord(gRawFd, request) ||
            recv(gRawFd, reply.data(), reply.size(), 0) <= 0) {
            abort();
        }
    });
}

// The lock guards count, which grows over all runs and is never reset; waiters work with a target
// relative to its current value.
struct Flood {
    std::mutex lock;
    std::condition_variable done;
    uint64_t count = 0;
};
// Never freed, so that a callback still running on another thread while the program ends finds a
// live lock.
Flood* const gFlood = new Flood;
// Results and seconds of every run of BM_Remote_ResultsDelivered.
std::atomic<uint64_t> gFloodResults{0};
std::atomic<uint64_t> gFloodNanoseconds{0};

// The client callback main() registers for the whole program. It wakes the waiter only at
// multiples of kFloodResults, such as 2000 and 4000, and not for each result. That is enough as
// long as every flood is awaited in full before the next begins, since each target is then such a
// multiple.
void* countResult(void*) {
    std::lock_guard<std::mutex> guard(gFlood->lock);
    if (++gFlood->count % kFloodResults == 0) gFlood->done.notify_all();
    return nullptr;
}

// Results per second that a service delivering from 4 threads gets into one client's callback.
void BM_Remote_ResultsDelivered(benchmark::State& state) {
    kivfagent_transfer_params flood = makeTransfer();
    flood.transactionId = kFloodTransaction;
    const auto start = Clock::now();
    for (auto _ : state) {
        uint64_t target;
        {
            // The target is fixed before the start, because results may arrive before
            // kivfagent_start_download() returns. Read afterwards, the count could already include
            // some of them, and the wait would be for more results than are coming.
            std::lock_guard<std::mutex> guard(gFlood->lock);
            target = gFlood->count + kFloodResults;
        }
        if (kivfagent_start_download(&flood) != 0) {
            state.SkipWithError("start failed");
            return;
        }
        std::unique_lock<std::mutex> lock(gFlood->lock);
        // The condition is tested before sleeping, so a flood that finished before this point is
        // not missed.
        if (!gFlood->done.wait_for(lock, std::chrono::seconds(60),
                                   [&] { return gFlood->count >= target; })) {
            state.SkipWithError("results missing");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * kFloodResults);
    // Reached only by runs that got all their results; a run that failed returned earlier and adds
    // neither results nor time. 3 iterations add 6000 results.
    gFloodResults += static_cast<uint64_t>(state.iterations()) * kFloodResults;
    gFloodNanoseconds += static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

BENCHMARK(BM_Remote_StartDownload_Library);
BENCHMARK(BM_Remote_StartDownload_Proxy);
BENCHMARK(BM_RoundTrip_Transport);
BENCHMARK(BM_RoundTrip_RawSeqpacket);
// Wall time decides the iteration count here, as the client's thread mostly sleeps while the
// results are delivered and its processor time would say little.
BENCHMARK(BM_Remote_ResultsDelivered)->UseRealTime()->Unit(benchmark::kMillisecond);

// Takes its own copy to sort, so the stored samples keep their order. p runs from 0 to 1 and the
// index is rounded down: of 100 samples, 0.99 x 99 = 98.01 picks index 98. An empty set gives 0,
// which callers read as "not run".
double percentile(std::vector<double> samples, double p) {
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[static_cast<size_t>(p * static_cast<double>(samples.size() - 1))];
}

void printPercentiles() {
    std::lock_guard<std::mutex> guard(gSamplesLock);
    // Looking up a benchmark that was filtered out inserts an empty entry, whose percentile is 0.
    auto p = [](const char* name, double q) { return percentile(gSamples[name], q); };
    printf("\n%-40s %12s %12s\n", "latency of one operation", "p50 ns", "p99 ns");
    for (const char* name : {"BM_Remote_StartDownload_Library", "BM_Remote_StartDownload_Proxy",
                             "BM_RoundTrip_Transport", "BM_RoundTrip_RawSeqpacket"}) {
        printf("%-40s %12.0f %12.0f\n", name, p(name, 0.5), p(name, 0.99));
    }
    const double lib50 = p("BM_Remote_StartDownload_Library", 0.5);
    const double proxy50 = p("BM_Remote_StartDownload_Proxy", 0.5);
    const double lib99 = p("BM_Remote_StartDownload_Library", 0.99);
    const double proxy99 = p("BM_Remote_StartDownload_Proxy", 0.99);
    const double rt50 = p("BM_RoundTrip_Transport", 0.5);
    const double raw50 = p("BM_RoundTrip_RawSeqpacket", 0.5);
    const double rt99 = p("BM_RoundTrip_Transport", 0.99);
    const double raw99 = p("BM_RoundTrip_RawSeqpacket", 0.99);
    // Both medians are divisors below, so these two lines appear only when both baselines ran.
    if (proxy50 > 0 && raw50 > 0) {
        printf("\nstart_download across processes, library / proxy: p50 %.3fx (goal <= 1.05x: %s), "
               "p99 %.3fx\n",
               lib50 / proxy50, lib50 <= 1.05 * proxy50 ? "met" : "MISSED", lib99 / proxy99);
        // The fixed 2000 ns is an allowance on top of the 15 percent: a raw median of 10000 ns
        // puts the goal at 13500 ns.
        printf("round trip, transport / raw SOCK_SEQPACKET (%zu + %zu bytes): p50 %.3fx, "
               "%.0f ns against a goal of 1.15 x %.0f + 2000 = %.0f ns: %s; p99 %.3fx\n",
               gRequestBytes, gReplyBytes, rt50 / raw50, rt50, raw50, 1.15 * raw50 + 2000,
               rt50 <= 1.15 * raw50 + 2000 ? "met" : "MISSED", rt99 / raw99);
    }
    if (gFloodNanoseconds.load() > 0) {
        // 4000 results in 500000000 ns print as 8000 per second.
        printf("results delivered to one client by a service with %d threads: %.0f per second\n",
               kFloodThreads,
               static_cast<double>(gFloodResults.load()) * 1e9 /
                       static_cast<double>(gFloodNanoseconds.load()));
    }
}

std::vector<Figure> figures() {
    using M = Figure::Measure;
    // The second goal is not judged here, because a bare ratio has no room for the fixed
    // allowance; printPercentiles() judges the round trip on its median instead.
    return {
            {"start_download across processes: library / proxy (mean)",
             "BM_Remote_StartDownload_Library", "BM_Remote_StartDownload_Proxy",
             M::kRealTimePerOperation, 1.05, true, true},
            {"one round trip: transport / raw SOCK_SEQPACKET (mean)", "BM_RoundTrip_Transport",
             "BM_RoundTrip_RawSeqpacket", M::kRealTimePerOperation, 1.15, true, false},
    };
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// Removes the run's runtime folder and all it holds (sockets, the property area).
void removeRuntime(const char* runtime) { nftw(runtime, removeEntry, 8, FTW_DEPTH | FTW_PHYS); }

}  // namespace

int main(int argc, char** argv) {
    setenv("ANDROID_LOG_TAGS", "*:s", /*overwrite=*/0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    char runtime[] = "/tmp/kiv-bench-XXXXXX";
    if (mkdtemp(runtime) == nullptr) return 2;
    setenv("KIV_HOST_RUNTIME_DIR", runtime, 1);

    // The sizes of one start_download call and its reply on the wire, for the raw baseline.
    {
        host::WireWriter writer;
        const hal::V1_0::YurnFileAgentRequest request = makeRequest(makeTransfer());
        writer.writeRecord(&request, hal::remote::kRequestLayout);
        gRequestBytes = sizeof(host::WireHeader) + writer.size();
        gReplyBytes = sizeof(host::WireHeader) + sizeof(int32_t);
    }

    int raw[2];
    int ready[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, raw) != 0 || pipe(ready) != 0) {
        removeRuntime(runtime);
        return 2;
    }
    const pid_t child = fork();
    if (child == 0) {
        close(raw[0]);
        close(ready[0]);
        serve(raw[1], ready[1], gReplyBytes);
    }
    close(raw[1]);
    close(ready[1]);
    gRawFd = raw[0];
    char byte;
    if (read(ready[0], &byte, 1) != 1) {
        fprintf(stderr, "the service process did not start\n");
        removeRuntime(runtime);
        return 2;
    }
    close(ready[0]);

    gProxy = hal::V1_2::IKivsyshal::getService("kivsyshal");
    const kivfagent_init_params init = {1, "kivbench", countResult};
    if (gProxy == nullptr || !gProxy->isRemote() || kivfagent_initialize(&init) != 0) {
        fprintf(stderr, "cannot reach the service process\n");
        kill(child, SIGKILL);
        removeRuntime(runtime);
        return 2;
    }

    kivbench::RatioReporter reporter(isatty(STDOUT_FILENO) != 0
                                             ? benchmark::ConsoleReporter::OO_Defaults
                                             : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout.flush();
    const int missed = reporter.printRatios(std::cout, figures());
    std::cout.flush();
    printPercentiles();
    printf("\n%d judged goal(s) missed by the mean figures\n", missed);
    fflush(stdout);
    benchmark::Shutdown();
    // The service process ends when this one does (its raw socket closes); it must not end
    // first, or the library would end this client with status 1.
    removeRuntime(runtime);
    _exit(0);
}
