// The library's hot paths, each measured beside what a client would write without the library,
// in the same run: starting a download, delivering a result (on a production device, with the
// manufacturer absent, and on a reference device with no hook set), reading a property, starting
// downloads from several threads and starting a simulated result. The ratios come last.
//
// The library is the shipped shared object, reached through its exported symbols only; the
// callback object is the one the library hands the service at initialization. The properties
// live in a runtime folder of the run's own, never in a user's area.
//
// The log is silenced (ANDROID_LOG_TAGS=*:s unless set otherwise), so that the figures show the
// library's own work and not the cost of writing lines to standard error.

#include <benchmark/benchmark.h>
#include <cutils/properties.h>
#include <ftw.h>
#include <hidl/HidlSupport.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <vendor/ruv/hardware/kivsyshal/1.2/IKivsyshal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "baselines.h"
#include "kiv_file_agent.h"
#include "null_kivsyshal.h"
#include "ratio_reporter.h"
#include "transfer_record.h"

// Exported by the library with C++ linkage (its test interface).
bool check_if_makemodel_allowed();
int test_get_prop_return_code();
int test_check_callback_code_n_do(int transactionId);

namespace {

namespace hal = ::vendor::ruv::hardware::kivsyshal;
using ::android::sp;
using ::android::hardware::Return;
using kivbench::Figure;
using kivbench::makeTransfer;

constexpr char kManufacturerProperty[] = "ro.product.manufacturer";
constexpr char kModelProperty[] = "ro.product.model";
constexpr char kCallbackCodeProperty[] = "vendor.ruv.yurn.test.lub.cb.code";

// What a production device holds: a manufacturer that fails the test-hook gate, and a few other
// properties beside it. The map baseline holds the same entries.
const std::pair<const char*, const char*> kDeviceProperties[] = {
        {kManufacturerProperty, "ACME"},    {kModelProperty, "ACME head unit"},
        {"ro.build.version.sdk", "30"},     {"ro.hardware", "kivbench"},
        {"ro.boot.serialno", "KIV0000001"}, {"persist.sys.timezone", "Europe/Berlin"},
};

void setProperty(const char* name, const char* value) {
    if (property_set(name, value) != 0) {
        fprintf(stderr, "cannot set property %s\n", name);
        exit(2);
    }
}

// The three devices of the figures: a production device (another maker), one whose
// manufacturer property is absent, and a reference device on which no hook is set.
enum Device { kOtherMaker, kNoManufacturer, kReferenceDevice };

void becomeDevice(Device device) {
    switch (device) {
        case kOtherMaker:
            setProperty(kManufacturerProperty, "ACME");
            setProperty(kModelProperty, "ACME head unit");
            break;
        case kNoManufacturer:
            setProperty(kManufacturerProperty, "");
            setProperty(kModelProperty, "ACME head unit");
            break;
        case kReferenceDevice:
            setProperty(kManufacturerProperty, "DRAVENTO");
            setProperty(kModelProperty, "reference board for arm64");
            break;
    }
}

void closeTestHookGate() { becomeDevice(kOtherMaker); }
void openTestHookGate() { becomeDevice(kReferenceDevice); }

// The client's result callback: reads the record as a client would start to.
void* consumeResult(void* result) {
    const auto* record = static_cast<const kivfagent_result*>(result);
    benchmark::DoNotOptimize(record->errorCode);
    benchmark::DoNotOptimize(record->text1[0]);
    return nullptr;
}

// Counts the arrivals of detached threads, so that a benchmark can wait for all it started.
class ArrivalCounter {
  public:
    void reset() {
        mCount.store(0);
        mTarget.store(UINT64_MAX);
    }
    void arrive() {
        if (mCount.fetch_add(1) + 1 >= mTarget.load()) {
            std::lock_guard<std::mutex> guard(mLock);
            mArrived.notify_all();
        }
    }
    bool waitFor(uint64_t n) {
        mTarget.store(n);
        std::unique_lock<std::mutex> guard(mLock);
        return mArrived.wait_for(guard, std::chrono::seconds(60),
                                 [&] { return mCount.load() >= n; });
    }

  private:
    std::atomic<uint64_t> mCount{0};
    std::atomic<uint64_t> mTarget{UINT64_MAX};
    std::mutex mLock;
    std::condition_variable mArrived;
};

ArrivalCounter gArrivals;

void* countResult(void* /*result*/) {
    gArrivals.arrive();
    return nullptr;
}

// A client callback for simulated results: their threads are left joinable, so the callback
// lets each one go, as the baseline detaches each thread it creates.
void* countAndDetach(void* result) {
    pthread_detach(pthread_self());
    return countResult(result);
}

void* countThread(void* /*unused*/) {
    gArrivals.arrive();
    return nullptr;
}

void initializeWith(kivfagent_result_cb callback, benchmark::State& state) {
    const kivfagent_init_params init = {1, "kivbench", callback};
    if (kivfagent_initialize(&init) != 0) state.SkipWithError("kivfagent_initialize failed");
}

// (a), (d): a download started through the library, test hooks off. The argument is the device.
void BM_StartDownload_Library(benchmark::State& state) {
    if (state.thread_index() == 0) becomeDevice(static_cast<Device>(state.range(0)));
    const kivfagent_transfer_params params = makeTransfer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kivfagent_start_download(&params));
    }
    state.SetItemsProcessed(state.iterations());
}

// (a), (d) baseline: the client builds the same request itself, calls the same service through
// a handle it holds and writes the same answer line (kivbench::directStartDownload).
void BM_StartDownload_Direct(benchmark::State& state) {
    if (state.thread_index() == 0) becomeDevice(static_cast<Device>(state.range(0)));
    const sp<hal::V1_2::IKivsyshal> service = hal::V1_2::IKivsyshal::getService("kivsyshal");
    if (service == nullptr) {
        state.SkipWithError("no service");
        return;
    }
    const kivfagent_transfer_params params = makeTransfer();
    for (auto _ : state) {
        benchmark::DoNotOptimize(kivbench::directStartDownload(*service, params));
    }
    state.SetItemsProcessed(state.iterations());
}

hal::V1_1::YurnFileAgentResults_V1_1 makeResult() {
    hal::V1_1::YurnFileAgentResults_V1_1 results{};
    results.errorCode = 0;
    results.text1 = "download complete: /data/vendor/kivfagent/downloads/head-unit-2024.11.bin";
    results.number1 = 1048576;
    results.text2 = "sha256:9f86d081884c7d659a2feaa0c55ad015";
    results.data = std::vector<uint8_t>(64, 0x5a);
    results.dataLen = 64;
    results.transactionId = 4242;
    results.httpResp = "HTTP/1.1 200 OK";
    return results;
}

sp<kivtest::NullKivsyshal> gService;

// (b): a version 1.1 result delivered through the library's callback object, as the runtime
// calls it: through the handle the service was given at initialization. The argument is the
// device.
void BM_DeliverV1_1_Library(benchmark::State& state) {
    becomeDevice(static_cast<Device>(state.range(0)));
    initializeWith(consumeResult, state);
    const sp<hal::V1_1::IKivsyshalCallback> callback = gService->callback();
    if (callback == nullptr) {
        state.SkipWithError("the library gave the service no callback");
        return;
    }
    const hal::V1_1::YurnFileAgentResults_V1_1 results = makeResult();
    for (auto _ : state) {
        Return<void> ret = callback->fagentCb_V1_1(results);
        benchmark::DoNotOptimize(ret.isOk());
    }
}

// (b) baseline: the fair hand-written callback object (kivbench::makeFairCallback), reached
// through the same virtual call.
void BM_DeliverV1_1_Fair(benchmark::State& state) {
    becomeDevice(static_cast<Device>(state.range(0)));
    kivbench::gFairClientCallback.store(consumeResult);
    const sp<hal::V1_1::IKivsyshalCallback> callback = kivbench::makeFairCallback();
    const hal::V1_1::YurnFileAgentResults_V1_1 results = makeResult();
    for (auto _ : state) {
        Return<void> ret = callback->fagentCb_V1_1(results);
        benchmark::DoNotOptimize(ret.isOk());
    }
}

// (c): a use of the gate that finds nothing changed (a production device), and a hook reader on
// a reference device with no hook set (the gate's two properties and the hook's absence).
void BM_CachedGate(benchmark::State& state) {
    becomeDevice(kOtherMaker);
    for (auto _ : state) benchmark::DoNotOptimize(check_if_makemodel_allowed());
}

void BM_CachedHookReader(benchmark::State& state) {
    becomeDevice(kReferenceDevice);
    for (auto _ : state) benchmark::DoNotOptimize(test_get_prop_return_code());
    becomeDevice(kOtherMaker);
}

// (c): one read of the gate's manufacturer property.
void BM_PropertyGet(benchmark::State& state) {
    char value[PROPERTY_VALUE_MAX];
    for (auto _ : state) {
        benchmark::DoNotOptimize(property_get(kManufacturerProperty, value, ""));
        benchmark::ClobberMemory();
    }
}

// (c) baseline: the same entries in a map, looked up with the same C string and copied out. The
// keys are string_views of the names (C++17 has no heterogeneous lookup in unordered_map), so a
// lookup hashes the text as a string_view and makes no std::string.
void BM_MapLookup(benchmark::State& state) {
    static const auto* const map = [] {
        auto* entries = new std::unordered_map<std::string_view, std::string>;
        for (const auto& [name, value] : kDeviceProperties) entries->emplace(name, value);
        return entries;
    }();
    const char* key = kManufacturerProperty;
    char value[PROPERTY_VALUE_MAX];
    for (auto _ : state) {
        benchmark::DoNotOptimize(key);
        int length = 0;
        const auto found = map->find(std::string_view(key));
        if (found != map->end()) {
            length = static_cast<int>(std::min<size_t>(found->second.size(), sizeof(value) - 1));
            memcpy(value, found->second.data(), static_cast<size_t>(length));
        }
        value[length] = '\0';
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
}

// (e): a simulated result started on a reference device; waits for every delivery.
void BM_SimulatedResult_Library(benchmark::State& state) {
    initializeWith(countAndDetach, state);
    openTestHookGate();
    setProperty(kCallbackCodeProperty, "5");
    gArrivals.reset();
    uint64_t started = 0;
    for (auto _ : state) {
        if (test_check_callback_code_n_do(4242) != 0) ++started;
    }
    if (!gArrivals.waitFor(started)) state.SkipWithError("simulated results not all delivered");
    setProperty(kCallbackCodeProperty, "");
    closeTestHookGate();
}

// (e) baseline: a thread created and detached, which only reports that it ran.
void BM_PthreadCreateDetach(benchmark::State& state) {
    gArrivals.reset();
    uint64_t started = 0;
    for (auto _ : state) {
        pthread_t thread;
        if (pthread_create(&thread, nullptr, countThread, nullptr) == 0) {
            pthread_detach(thread);
            ++started;
        }
    }
    if (!gArrivals.waitFor(started)) state.SkipWithError("threads did not all run");
}

BENCHMARK(BM_StartDownload_Library)->Arg(kOtherMaker)->Arg(kNoManufacturer)->Arg(kReferenceDevice);
BENCHMARK(BM_StartDownload_Direct)->Arg(kOtherMaker);
BENCHMARK(BM_DeliverV1_1_Library)->Arg(kOtherMaker)->Arg(kNoManufacturer)->Arg(kReferenceDevice);
BENCHMARK(BM_DeliverV1_1_Fair)->Arg(kOtherMaker);
BENCHMARK(BM_CachedGate);
BENCHMARK(BM_CachedHookReader);
BENCHMARK(BM_PropertyGet);
BENCHMARK(BM_MapLookup);
BENCHMARK(BM_PropertyGet)->Name("BM_PropertyGetThreads")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_MapLookup)->Name("BM_MapLookupThreads")->Threads(1)->Threads(8)->UseRealTime();
BENCHMARK(BM_StartDownload_Library)
        ->Name("BM_StartDownloadThreads_Library")
        ->Arg(kOtherMaker)
        ->ThreadRange(1, 8)
        ->UseRealTime();
BENCHMARK(BM_StartDownload_Direct)
        ->Name("BM_StartDownloadThreads_Direct")
        ->Arg(kOtherMaker)
        ->ThreadRange(1, 8)
        ->UseRealTime();
BENCHMARK(BM_SimulatedResult_Library);
BENCHMARK(BM_PthreadCreateDetach);

std::vector<Figure> figures(bool enoughCores) {
    using M = Figure::Measure;
    const std::string library = "BM_StartDownloadThreads_Library/0/real_time/threads:";
    const std::string direct = "BM_StartDownloadThreads_Direct/0/real_time/threads:";
    const std::string reads = "BM_PropertyGetThreads/real_time/threads:";
    const std::string maps = "BM_MapLookupThreads/real_time/threads:";
    const std::string start = "BM_StartDownload_Library/";
    const std::string deliver = "BM_DeliverV1_1_Library/";
    std::vector<Figure> list = {
            {"(a) start_download, other maker / direct", start + "0", "BM_StartDownload_Direct/0",
             M::kRealTimePerOperation, 1.15, true, true},
            {"(a) start_download, no manufacturer / direct", start + "1",
             "BM_StartDownload_Direct/0", M::kRealTimePerOperation, 1.15, true, true},
            {"(a) start_download, reference device / direct", start + "2",
             "BM_StartDownload_Direct/0", M::kRealTimePerOperation, 1.3, true, true},
            {"(b) V1_1 delivery, other maker / fair callback", deliver + "0",
             "BM_DeliverV1_1_Fair/0", M::kRealTimePerOperation, 1.15, true, true},
            {"(b) V1_1 delivery, no manufacturer / fair callback", deliver + "1",
             "BM_DeliverV1_1_Fair/0", M::kRealTimePerOperation, 1.15, true, true},
            {"(b) V1_1 delivery, reference device / fair callback", deliver + "2",
             "BM_DeliverV1_1_Fair/0", M::kRealTimePerOperation, 1.3, true, true},
            {"(c) gate, nothing changed / property_get", "BM_CachedGate", "BM_PropertyGet",
             M::kRealTimePerOperation, 1.0, true, false},
            {"(c) hook reader, reference device / property_get", "BM_CachedHookReader",
             "BM_PropertyGet", M::kRealTimePerOperation, 1.0, true, false},
            {"(c) property_get / unordered_map lookup", "BM_PropertyGet", "BM_MapLookup",
             M::kRealTimePerOperation, 3.0, true, true},
            {"(c) property_get / map lookup, 8 threads", reads + "8", maps + "8",
             M::kCpuTimePerOperation, 3.0, true, true},
            {"(c) property_get cpu per read: 8 threads / 1", reads + "8", reads + "1",
             M::kCpuTimePerOperation, 1.5, true, true},
    };
    for (const int threads : {2, 4, 8}) {
        const std::string n = std::to_string(threads);
        list.push_back({"(d) start_download throughput: " + n + " threads / 1", library + n,
                        library + "1", M::kThroughput, 6.0, false, threads == 8 && enoughCores});
    }
    list.push_back({"    start_download cpu per call: 8 threads / 1", library + "8", library + "1",
                    M::kCpuTimePerOperation, 1.0, true, false});
    list.push_back({"    direct client cpu per call: 8 threads / 1", direct + "8", direct + "1",
                    M::kCpuTimePerOperation, 1.0, true, false});
    list.push_back({"(e) simulated result / pthread_create+detach", "BM_SimulatedResult_Library",
                    "BM_PthreadCreateDetach", M::kRealTimePerOperation, 1.5, true, true});
    return list;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

}  // namespace

int main(int argc, char** argv) {
    setenv("ANDROID_LOG_TAGS", "*:s", /*overwrite=*/0);
    // Before anything reads a property: the run's own area.
    char runtimeDir[] = "/tmp/kiv-bench-XXXXXX";
    if (mkdtemp(runtimeDir) == nullptr) {
        perror("mkdtemp");
        return 2;
    }
    setenv("KIV_HOST_RUNTIME_DIR", runtimeDir, 1);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

    for (const auto& [name, value] : kDeviceProperties) setProperty(name, value);
    gService = new kivtest::NullKivsyshal();
    if (gService->registerAsService("kivsyshal") != ::android::OK) {
        fprintf(stderr, "cannot register the service\n");
        return 2;
    }
    const kivfagent_init_params init = {1, "kivbench", consumeResult};
    if (kivfagent_initialize(&init) != 0) {
        fprintf(stderr, "kivfagent_initialize failed\n");
        return 2;
    }

    // The cores the benchmark threads may run on (taskset, cgroups), not all those online: a run
    // pinned to two cores cannot show the scaling to 8 threads.
    const long online = sysconf(_SC_NPROCESSORS_ONLN);
    cpu_set_t allowed;
    CPU_ZERO(&allowed);
    const long cores =
            sched_getaffinity(0, sizeof(allowed), &allowed) == 0 ? CPU_COUNT(&allowed) : online;
    // Taken before the benchmarks add their own threads to it.
    double load[3] = {0, 0, 0};
    const bool haveLoad = getloadavg(load, 3) == 3;
    kivbench::RatioReporter reporter(isatty(STDOUT_FILENO) != 0
                                             ? benchmark::ConsoleReporter::OO_Defaults
                                             : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout << "\ncores: " << cores << " this process may run on, of " << online << " online";
    if (cores < 8) std::cout << " (fewer than 8: the scaling goal is not judged)";
    if (haveLoad) {
        char text[96];
        snprintf(text, sizeof(text), "; load average at the start %.2f %.2f %.2f", load[0], load[1],
                 load[2]);
        std::cout << text;
        // Other processes on the cores distort wall times and, above all, thread scaling.
        if (load[0] > 2.0) std::cout << " (busy machine: figures from threads are unreliable)";
    }
    std::cout << "\n";
    const int missed = reporter.printRatios(std::cout, figures(cores >= 8));
    std::cout << "\n" << missed << " goal(s) missed\n";
    benchmark::Shutdown();
    nftw(runtimeDir, removeEntry, 8, FTW_DEPTH | FTW_PHYS);
    return 0;
}
