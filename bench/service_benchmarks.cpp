// The reference daemon kivsyshald under load from library clients, each in a process of its own:
// transfers per second that it completes for 1 to 16 clients with 4 and with 16 threads, and
// the results per second that one client gets with another client's callback blocked against
// what it gets alone. Each figure is printed against its baseline measured in the same run.
// With KIV_BENCH_BASELINE_DAEMON naming another kivsyshald (an earlier build, say), the run also
// measures that daemon at 16 clients, and prints this build's figures against it.
//
// One iteration is one round: a fresh daemon and its clients are started and connected outside
// the timing; the time runs from the release of every client until the last has all its
// results. The program runs its own clients: started with --client, it is one of them.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <string>
#include <vector>

#include "kiv_file_agent.h"
#include "ratio_reporter.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kivbench::Figure;

// Transfers of each client in a round, and how many each keeps outstanding.
constexpr int kTransfersPerClient = 2000;
constexpr int kWindow = 16;
constexpr int kRounds = 3;
// Only against a hang.
constexpr auto kBound = std::chrono::seconds(120);

std::string gSelf;
std::string gRoot;
const char* gBaselineDaemon = nullptr;

// ---- the client processes ----

struct ClientState {
    std::mutex lock;
    std::condition_variable changed;
    int results = 0;
    int failed = 0;
    int outstanding = 0;
    bool block = false;
};
ClientState* const gClient = new ClientState;

void* onResult(void* p) {
    const kivfagent_result* r = static_cast<const kivfagent_result*>(p);
    std::unique_lock<std::mutex> lock(gClient->lock);
    ++gClient->results;
    if (r->errorCode != 0) ++gClient->failed;
    --gClient->outstanding;
    gClient->changed.notify_all();
    // A blocking client holds its first result until it is killed.
    if (gClient->block) gClient->changed.wait(lock, [] { return false; });
    return nullptr;
}

// Connects, writes "ready" (a blocking client once its callback holds a result), waits for a
// byte on standard input, runs its transfers and writes "done" or "failed".
int runClient(const std::string& name, bool block) {
    gClient->block = block;
    const kivfagent_init_params init = {0, "bench", onResult};
    if (kivfagent_initialize(&init) != 0) return 3;
    const int count = block ? 8 : kTransfersPerClient;
    auto start = [&](int id) {
        const std::string destination = "out/" + name + "/" + std::to_string(id);
        kivfagent_transfer_params transfer{};
        transfer.text1 = "src.txt";
        transfer.text2 = destination.c_str();
        transfer.transactionId = static_cast<uint32_t>(id);
        return kivfagent_start_download(&transfer) == 0;
    };
    if (block) {
        for (int id = 1; id <= count; ++id) {
            if (!start(id)) return 4;
        }
        std::unique_lock<std::mutex> lock(gClient->lock);
        if (!gClient->changed.wait_for(lock, kBound, [] { return gClient->results > 0; })) return 5;
        printf("ready\n");
        fflush(stdout);
        gClient->changed.wait(lock, [] { return false; });
    }
    printf("ready\n");
    fflush(stdout);
    char go;
    if (read(STDIN_FILENO, &go, 1) != 1) return 6;
    for (int id = 1; id <= count; ++id) {
        {
            std::unique_lock<std::mutex> lock(gClient->lock);
            if (!gClient->changed.wait_for(lock, kBound,
                                           [] { return gClient->outstanding < kWindow; })) {
                break;
            }
            ++gClient->outstanding;
        }
        if (!start(id)) {
            std::lock_guard<std::mutex> guard(gClient->lock);
            ++gClient->failed;
            break;
        }
    }
    std::unique_lock<std::mutex> lock(gClient->lock);
    const bool all = gClient->changed.wait_for(
            lock, kBound, [count] { return gClient->results >= count || gClient->failed > 0; });
    printf("%s\n", all && gClient->failed == 0 ? "done" : "failed");
    fflush(stdout);
    return 0;
}

// ---- the benchmark process ----

struct Child {
    pid_t pid = -1;
    int in = -1;  // its standard input
    FILE* out = nullptr;
};

Child spawn(const std::vector<std::string>& argv, bool quiet) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (quiet) posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    Child child;
    if (posix_spawn(&child.pid, args[0], &actions, nullptr, args.data(), environ) != 0) abort();
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    child.in = in[1];
    child.out = fdopen(out[0], "r");
    return child;
}

bool readLine(const Child& child, const char* expected) {
    char line[256];
    if (fgets(line, sizeof(line), child.out) == nullptr) return false;
    return strncmp(line, expected, strlen(expected)) == 0 && line[strlen(expected)] == '\n';
}

void reap(Child* child, int signal) {
    if (child->pid <= 0) return;
    if (signal != 0) kill(child->pid, signal);
    int status;
    waitpid(child->pid, &status, 0);
    close(child->in);
    fclose(child->out);
    child->pid = -1;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return remove(path); }

// A directory of its own for each client, so that the clients' files do not all wait for the
// lock of one directory in the file system.
void clearOut(int clients) {
    const std::string out = gRoot + "/out";
    nftw(out.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    mkdir(out.c_str(), 0755);
    mkdir((out + "/blocker").c_str(), 0755);
    for (int i = 0; i < clients; ++i) mkdir((out + "/c" + std::to_string(i)).c_str(), 0755);
}

// One round against `daemon` with `threads`: `clients` measured clients, and a blocking one
// beside them when `blocked`. Seconds from the release to the last "done"; negative on failure.
double round(const char* daemonPath, int threads, int clients, bool blocked) {
    clearOut(clients);
    Child daemon = spawn({daemonPath, "--root", gRoot, "--threads", std::to_string(threads)},
                         /*quiet=*/true);
    if (!readLine(daemon, "kivsyshald: ready")) {
        reap(&daemon, SIGKILL);
        return -1;
    }
    bool ok = true;
    Child blocker;
    if (blocked) {
        blocker = spawn({gSelf, "--client", "blocker", "block"}, false);
        ok = readLine(blocker, "ready");
    }
    std::vector<Child> measured;
    for (int i = 0; ok && i < clients; ++i) {
        measured.push_back(spawn({gSelf, "--client", "c" + std::to_string(i)}, false));
        ok = readLine(measured.back(), "ready");
    }
    double seconds = -1;
    if (ok) {
        const auto start = Clock::now();
        for (const Child& client : measured) {
            if (write(client.in, "g", 1) != 1) ok = false;
        }
        for (const Child& client : measured) ok = readLine(client, "done") && ok;
        seconds = std::chrono::duration<double>(Clock::now() - start).count();
    }
    for (Child& client : measured) reap(&client, ok ? 0 : SIGKILL);
    reap(&blocker, SIGKILL);
    reap(&daemon, SIGTERM);
    return ok ? seconds : -1;
}

void runRounds(benchmark::State& state, const char* daemonPath, int threads, int clients,
               bool blocked) {
    for (auto _ : state) {
        const double seconds = round(daemonPath, threads, clients, blocked);
        if (seconds < 0) {
            state.SkipWithError("a round failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    state.counters["transfers/s"] = benchmark::Counter(
            static_cast<double>(state.iterations()) * clients * kTransfersPerClient,
            benchmark::Counter::kIsRate);
}

// Transfers per second of this build's daemon: Args {threads, clients}.
void BM_Daemon_Transfers(benchmark::State& state) {
    runRounds(state, KIV_DAEMON_PATH, static_cast<int>(state.range(0)),
              static_cast<int>(state.range(1)), false);
}

// The same against the baseline daemon.
void BM_BaselineDaemon_Transfers(benchmark::State& state) {
    runRounds(state, gBaselineDaemon, static_cast<int>(state.range(0)),
              static_cast<int>(state.range(1)), false);
}

// One client's results per second with another client's callback blocked (4 threads).
void BM_Daemon_ResultsBesideBlockedClient(benchmark::State& state) {
    runRounds(state, KIV_DAEMON_PATH, 4, 1, true);
}

// Baseline: the same client alone.
void BM_Daemon_ResultsAlone(benchmark::State& state) {
    runRounds(state, KIV_DAEMON_PATH, 4, 1, false);
}

std::string transfersName(const char* benchmark, int threads, int clients) {
    return std::string(benchmark) + "/threads:" + std::to_string(threads) +
           "/clients:" + std::to_string(clients) + "/iterations:" + std::to_string(kRounds) +
           "/manual_time";
}

std::vector<Figure> figures() {
    using M = Figure::Measure;
    std::vector<Figure> all = {
            {"one client's results/s, another's callback blocked / alone",
             "BM_Daemon_ResultsBesideBlockedClient/iterations:3/manual_time",
             "BM_Daemon_ResultsAlone/iterations:3/manual_time", M::kThroughput, 0.9, false, true},
    };
    for (int clients = 1; clients <= 16; ++clients) {
        all.push_back({"transfers/s, " + std::to_string(clients) + " clients: 16 / 4 threads",
                       transfersName("BM_Daemon_Transfers", 16, clients),
                       transfersName("BM_Daemon_Transfers", 4, clients), M::kThroughput, 1.0, false,
                       true});
    }
    if (gBaselineDaemon != nullptr) {
        for (int threads : {4, 16}) {
            all.push_back({"transfers/s, 16 clients, " + std::to_string(threads) +
                                   " threads: this / baseline daemon",
                           transfersName("BM_Daemon_Transfers", threads, 16),
                           transfersName("BM_BaselineDaemon_Transfers", threads, 16),
                           M::kThroughput, 2.0, false, threads == 16});
        }
    }
    return all;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && strcmp(argv[1], "--client") == 0) {
        return runClient(argv[2], argc >= 4 && strcmp(argv[3], "block") == 0);
    }
    setenv("ANDROID_LOG_TAGS", "*:s", /*overwrite=*/0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    signal(SIGPIPE, SIG_IGN);

    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return 2;
    gSelf.assign(self, static_cast<size_t>(length));

    char runtime[] = "/tmp/kiv-service-bench-XXXXXX";
    char root[] = "/tmp/kiv-service-root-XXXXXX";
    if (mkdtemp(runtime) == nullptr || mkdtemp(root) == nullptr) return 2;
    setenv("KIV_HOST_RUNTIME_DIR", runtime, 1);
    gRoot = root;
    {
        FILE* source = fopen((gRoot + "/src.txt").c_str(), "w");
        if (source == nullptr) return 2;
        fputs("a small file, copied in one chunk\n", source);
        fclose(source);
    }

    gBaselineDaemon = getenv("KIV_BENCH_BASELINE_DAEMON");
    if (gBaselineDaemon != nullptr && gBaselineDaemon[0] == '\0') gBaselineDaemon = nullptr;

    benchmark::RegisterBenchmark("BM_Daemon_ResultsBesideBlockedClient",
                                 BM_Daemon_ResultsBesideBlockedClient)
            ->UseManualTime()
            ->Iterations(kRounds);
    benchmark::RegisterBenchmark("BM_Daemon_ResultsAlone", BM_Daemon_ResultsAlone)
            ->UseManualTime()
            ->Iterations(kRounds);
    for (int threads : {4, 16}) {
        for (int clients = 1; clients <= 16; ++clients) {
            benchmark::RegisterBenchmark("BM_Daemon_Transfers", BM_Daemon_Transfers)
                    ->ArgNames({"threads", "clients"})
                    ->Args({threads, clients})
                    ->UseManualTime()
                    ->Iterations(kRounds);
        }
    }
    if (gBaselineDaemon != nullptr) {
        for (int threads : {4, 16}) {
            benchmark::RegisterBenchmark("BM_BaselineDaemon_Transfers", BM_BaselineDaemon_Transfers)
                    ->ArgNames({"threads", "clients"})
                    ->Args({threads, 16})
                    ->UseManualTime()
                    ->Iterations(kRounds);
        }
    }

    kivbench::RatioReporter reporter(isatty(STDOUT_FILENO) != 0
                                             ? benchmark::ConsoleReporter::OO_Defaults
                                             : benchmark::ConsoleReporter::OO_Tabular);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::cout.flush();
    const int missed = reporter.printRatios(std::cout, figures());
    printf("\n%d judged goal(s) missed by the median figures\n", missed);
    fflush(stdout);
    benchmark::Shutdown();
    nftw(root, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    nftw(runtime, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
