// The reference daemon kivsyshald under load from library clients, each in a process of its own:
//
// - transfers per second by --threads (1 to 16) at 16 and 32 clients, printed as ratios to
//   --threads 8 of the same run, and at 1 to 256 clients;
// - the bare file work of the same transfers (open, create the partial file, copy, fsync,
//   rename) done by the same number of threads inside this process, without the daemon: the
//   limit that the daemon's figure is held against (ratio daemon / bare work);
// - the fair-share probe: one client's large download with another client keeping its share
//   of the queue full, against the same download alone (ratio of the times);
// - 1000 registered clients (light: processes forked from one, each with the library
//   initialized): the daemon's threads and resident memory, printed as counters.
//
// With KIV_BENCH_BASELINE_DAEMON naming another kivsyshald (an earlier build, say), the run also
// measures that daemon at 16 and 32 clients and with 1000 clients, and prints this build's
// figures against it. A client whose transfer is refused for a full share (503) waits for one of
// its results and tries again; any other refusal fails the round.
//
// KIV_BENCH_DAEMON_LOG names a file that the daemons' log lines are appended to.
//
// One iteration is one round: a fresh daemon and its clients are started and connected outside
// the timing; the time runs from the release of every client until the last has all its
// results. The program runs its own clients: started with --client, it is one of them.
//
// The scratch root lies in /tmp, or in the directory KIV_BENCH_DIR names: on a disk, each
// transfer's fsync dominates its cost, as on a device; with KIV_BENCH_DIR=/dev/shm (tmpfs, where
// fsync does nothing) the figures show the service's own work instead.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <ftw.h>
#include <signal.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "kiv_file_agent.h"
#include "ratio_reporter.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;
using kivbench::Figure;

// Transfers of each measured client in a round, and how many each keeps outstanding.
constexpr int kTransfersPerClient = 500;
constexpr int kWindow = 16;
constexpr int kRounds = 3;
constexpr int kUnavailable = 503;
// The probe's source, and the light clients of the many-clients round.
constexpr size_t kProbeBytes = 8 * 1024 * 1024;
constexpr int kManyClients = 1000;
// Only against a hang.
constexpr auto kBound = std::chrono::seconds(300);

const std::vector<int> kThreadSweep = {1, 2, 3, 4, 6, 8, 12, 16};
const std::vector<int> kClientSweep = {1, 4, 16, 32, 64, 128, 256};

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
    // A start was refused for a full share.
    bool sawFull = false;
};
ClientState* const gClient = new ClientState;

void* onResult(void* p) {
    const kivfagent_result* r = static_cast<const kivfagent_result*>(p);
    std::lock_guard<std::mutex> guard(gClient->lock);
    ++gClient->results;
    if (r->errorCode != 0) ++gClient->failed;
    --gClient->outstanding;
    gClient->changed.notify_all();
    return nullptr;
}

// Starts download `id` of `source`; a refusal for a full share waits for a result of this client
// and tries again (a client with none outstanding, refused for a queue that others filled, as
// an earlier daemon refuses, tries again after a pause). False for any other refusal.
bool startWithRetry(const std::string& name, const char* source, int id) {
    const std::string destination = "out/" + name + "/" + std::to_string(id);
    kivfagent_transfer_params transfer{};
    transfer.text1 = source;
    transfer.text2 = destination.c_str();
    transfer.transactionId = static_cast<uint32_t>(id);
    for (;;) {
        int seen;
        {
            std::lock_guard<std::mutex> guard(gClient->lock);
            seen = gClient->results;
        }
        const int rc = kivfagent_start_download(&transfer);
        if (rc == 0) return true;
        if (rc != kUnavailable) return false;
        std::unique_lock<std::mutex> lock(gClient->lock);
        gClient->sawFull = true;
        // This start counts in `outstanding` already.
        const auto pause = gClient->outstanding > 1 ? kBound : std::chrono::milliseconds(1);
        if (!gClient->changed.wait_for(lock, pause, [seen] { return gClient->results > seen; }) &&
            pause == kBound) {
            return false;
        }
    }
}

// Runs `count` downloads of `source` with at most `window` outstanding; false on a failure.
bool runTransfers(const std::string& name, const char* source, int count, int window) {
    for (int id = 1; id <= count; ++id) {
        {
            std::unique_lock<std::mutex> lock(gClient->lock);
            if (!gClient->changed.wait_for(lock, kBound,
                                           [window] { return gClient->outstanding < window; })) {
                return false;
            }
            ++gClient->outstanding;
        }
        if (!startWithRetry(name, source, id)) return false;
    }
    std::unique_lock<std::mutex> lock(gClient->lock);
    return gClient->changed.wait_for(lock, kBound, [count] {
        return gClient->results >= count || gClient->failed > 0;
    }) && gClient->failed == 0;
}

// Connects, writes "ready", waits for a byte on standard input, runs its part and writes "done"
// or "failed". `role`: "measured" (small downloads), "probe" (one large download) or "hog"
// (small downloads without end, its share kept full; killed at the end).
int runClient(const std::string& name, const std::string& role) {
    const kivfagent_init_params init = {0, "bench", onResult};
    if (kivfagent_initialize(&init) != 0) return 3;
    printf("ready\n");
    fflush(stdout);
    char go;
    if (read(STDIN_FILENO, &go, 1) != 1) return 6;
    bool ok = false;
    if (role == "probe") {
        ok = runTransfers(name, "probe.bin", 1, 1);
    } else if (role == "hog") {
        // Ids wrap round long after the first of them have been reported. "full" once the
        // share is full.
        bool told = false;
        for (int id = 1;; id = id % 1000000 + 1) {
            {
                std::lock_guard<std::mutex> guard(gClient->lock);
                ++gClient->outstanding;
            }
            if (!startWithRetry(name, "src.txt", id)) break;
            std::lock_guard<std::mutex> guard(gClient->lock);
            if (gClient->sawFull && !told) {
                told = true;
                printf("full\n");
                fflush(stdout);
            }
        }
    } else {
        ok = runTransfers(name, "src.txt", kTransfersPerClient, kWindow);
    }
    printf("%s\n", ok ? "done" : "failed");
    fflush(stdout);
    return 0;
}

// Light clients: `count` processes forked before any thread is started, each with the library
// initialized; "registered N" once all are, and they end when standard input closes.
int runMany(int count) {
    int ready[2];
    if (pipe(ready) != 0) return 3;
    for (int i = 0; i < count; ++i) {
        const pid_t pid = fork();
        if (pid < 0) return 3;
        if (pid == 0) {
            prctl(PR_SET_PDEATHSIG, SIGKILL);
            close(ready[0]);
            const kivfagent_init_params init = {0, "light", onResult};
            const char ok = kivfagent_initialize(&init) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char end;
            while (read(STDIN_FILENO, &end, 1) > 0) {
            }
            _exit(0);
        }
    }
    close(ready[1]);
    int registered = 0;
    char ok;
    for (int i = 0; i < count && read(ready[0], &ok, 1) == 1; ++i) registered += ok == 'y';
    printf("registered %d\n", registered);
    fflush(stdout);
    char end;
    while (read(STDIN_FILENO, &end, 1) > 0) {
    }
    while (wait(nullptr) > 0) {
    }
    return 0;
}

// ---- the benchmark process ----

struct Child {
    pid_t pid = -1;
    int in = -1;  // its standard input
    FILE* out = nullptr;
};

// Where the daemons' log goes (KIV_BENCH_DAEMON_LOG, appended); nowhere by default.
const char* gDaemonLog = "/dev/null";

Child spawn(const std::vector<std::string>& argv, bool quiet) {
    int in[2];
    int out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    if (quiet) {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, gDaemonLog,
                                         O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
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

bool readLine(const Child& child, const std::string& expected) {
    char line[256];
    if (fgets(line, sizeof(line), child.out) == nullptr) return false;
    return strncmp(line, expected.c_str(), expected.size()) == 0 && line[expected.size()] == '\n';
}

void reap(Child* child, int signal) {
    if (child->pid <= 0) return;
    if (signal != 0) kill(child->pid, signal);
    close(child->in);
    int status;
    waitpid(child->pid, &status, 0);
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
    for (const char* extra : {"hog", "probe"}) mkdir((out + "/" + extra).c_str(), 0755);
    for (int i = 0; i < clients; ++i) mkdir((out + "/c" + std::to_string(i)).c_str(), 0755);
}

Child startDaemon(const char* daemonPath, int threads) {
    std::vector<std::string> argv = {
            daemonPath,      "--root", gRoot, "--threads", std::to_string(threads),
            "--chunk-delay", "0"};
    return spawn(argv, /*quiet=*/true);
}

long statusField(pid_t pid, const char* field) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(field, 0) == 0) return atol(line.c_str() + strlen(field));
    }
    return -1;
}

enum class Kind { kTransfers, kProbeAlone, kProbeBesideHog };

// One round against `daemonPath` with `threads`. Seconds from the release to the last "done";
// negative on failure.
double round(const char* daemonPath, int threads, int clients, Kind kind) {
    clearOut(clients);
    Child daemon = startDaemon(daemonPath, threads);
    if (!readLine(daemon, "kivsyshald: ready")) {
        reap(&daemon, SIGKILL);
        return -1;
    }
    bool ok = true;
    Child hog;
    if (kind == Kind::kProbeBesideHog) {
        hog = spawn({gSelf, "--client", "hog", "hog"}, false);
        // The hog has its share full before the probe starts: its first refusal shows it.
        ok = readLine(hog, "ready") && write(hog.in, "g", 1) == 1 && readLine(hog, "full");
    }
    std::vector<Child> measured;
    for (int i = 0; ok && i < clients; ++i) {
        const bool probe = kind != Kind::kTransfers;
        measured.push_back(spawn({gSelf, "--client", probe ? "probe" : "c" + std::to_string(i),
                                  probe ? "probe" : "measured"},
                                 false));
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
    reap(&hog, SIGKILL);
    reap(&daemon, SIGTERM);
    return ok ? seconds : -1;
}

void runRounds(benchmark::State& state, const char* daemonPath, int threads, int clients,
               Kind kind) {
    for (auto _ : state) {
        const double seconds = round(daemonPath, threads, clients, kind);
        if (seconds < 0) {
            state.SkipWithError("a round failed");
            return;
        }
        state.SetIterationTime(seconds);
    }
    if (kind == Kind::kTransfers) {
        state.counters["transfers/s"] = benchmark::Counter(
                static_cast<double>(state.iterations()) * clients * kTransfersPerClient,
                benchmark::Counter::kIsRate);
    }
}

// Transfers per second of this build's daemon: Args {threads, clients}.
void BM_Daemon_Transfers(benchmark::State& state) {
    runRounds(state, KIV_DAEMON_PATH, static_cast<int>(state.range(0)),
              static_cast<int>(state.range(1)), Kind::kTransfers);
}

// The same against the baseline daemon.
void BM_BaselineDaemon_Transfers(benchmark::State& state) {
    runRounds(state, gBaselineDaemon, static_cast<int>(state.range(0)),
              static_cast<int>(state.range(1)), Kind::kTransfers);
}

// The probe's download beside a client that keeps its share full, and alone (4 threads).
void BM_Daemon_ProbeBesideHog(benchmark::State& state) {
    runRounds(state, KIV_DAEMON_PATH, 4, 1, Kind::kProbeBesideHog);
}
void BM_Daemon_ProbeAlone(benchmark::State& state) {
    runRounds(state, KIV_DAEMON_PATH, 4, 1, Kind::kProbeAlone);
}

// The daemon's file work for one transfer of src.txt into `dir`/`name`, as the daemon does it.
bool bareTransfer(int root, int dir, const std::string& name) {
    const int source = openat(root, "src.txt", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (source < 0) return false;
    struct stat st;
    bool ok = fstat(source, &st) == 0 && S_ISREG(st.st_mode);
    ok = ok && fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0;
    const std::string partial = ".kivsyshal-partial." + name;
    const int file = openat(dir, partial.c_str(),
                            O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    ok = ok && file >= 0 && fstat(file, &st) == 0;
    char buffer[16 * 1024];
    for (ssize_t n; ok && (n = read(source, buffer, sizeof(buffer))) > 0;) {
        ok = write(file, buffer, static_cast<size_t>(n)) == n;
    }
    ok = ok && fsync(file) == 0;
    if (file >= 0) ok = close(file) == 0 && ok;
    close(source);
    return ok && renameat2(dir, partial.c_str(), dir, name.c_str(), RENAME_NOREPLACE) == 0;
}

// The same transfers as a round of `clients` clients, by `threads` threads of this process:
// Args {threads, clients}.
void BM_BareFileWork(benchmark::State& state) {
    const int threads = static_cast<int>(state.range(0));
    const int clients = static_cast<int>(state.range(1));
    const int total = clients * kTransfersPerClient;
    for (auto _ : state) {
        clearOut(clients);
        const int root = open(gRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        std::vector<int> dirs;
        for (int i = 0; i < clients; ++i) {
            dirs.push_back(open((gRoot + "/out/c" + std::to_string(i)).c_str(),
                                O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        }
        std::atomic<int> next{0};
        std::atomic<bool> failed{false};
        const auto start = Clock::now();
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([&] {
                for (int i; (i = next.fetch_add(1)) < total;) {
                    if (!bareTransfer(root, dirs[i % clients], std::to_string(i))) failed = true;
                }
            });
        }
        for (std::thread& worker : workers) worker.join();
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        for (int dir : dirs) close(dir);
        close(root);
        if (failed) {
            state.SkipWithError("a transfer failed");
            return;
        }
    }
    state.counters["transfers/s"] = benchmark::Counter(
            static_cast<double>(state.iterations()) * total, benchmark::Counter::kIsRate);
}

// 1000 registered clients: the time to register them all, and the daemon's threads and
// resident memory with them (4 threads).
void manyClients(benchmark::State& state, const char* daemonPath) {
    long threads = -1;
    long rss = -1;
    for (auto _ : state) {
        clearOut(0);
        Child daemon = startDaemon(daemonPath, 4);
        if (!readLine(daemon, "kivsyshald: ready")) {
            reap(&daemon, SIGKILL);
            state.SkipWithError("no daemon");
            return;
        }
        const auto start = Clock::now();
        Child many = spawn({gSelf, "--many", std::to_string(kManyClients)}, true);
        const bool ok = readLine(many, "registered " + std::to_string(kManyClients));
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        threads = statusField(daemon.pid, "Threads:");
        rss = statusField(daemon.pid, "VmRSS:");
        reap(&many, 0);
        reap(&daemon, SIGTERM);
        if (!ok) {
            state.SkipWithError("not every client registered");
            return;
        }
    }
    state.counters["daemon_threads"] = static_cast<double>(threads);
    state.counters["daemon_rss_KiB"] = static_cast<double>(rss);
}
void BM_Daemon_ManyClients(benchmark::State& state) { manyClients(state, KIV_DAEMON_PATH); }
void BM_BaselineDaemon_ManyClients(benchmark::State& state) { manyClients(state, gBaselineDaemon); }

std::string cellName(const char* benchmark, int threads, int clients) {
    return std::string(benchmark) + "/threads:" + std::to_string(threads) +
           "/clients:" + std::to_string(clients) + "/iterations:" + std::to_string(kRounds) +
           "/manual_time";
}

std::vector<Figure> figures() {
    using M = Figure::Measure;
    std::vector<Figure> all = {
            {"probe download time beside a client at its share / alone",
             "BM_Daemon_ProbeBesideHog/iterations:3/manual_time",
             "BM_Daemon_ProbeAlone/iterations:3/manual_time", M::kRealTimePerOperation, 2.0, true,
             true},
    };
    for (int clients : {16, 32}) {
        for (int threads : kThreadSweep) {
            if (threads == 8) continue;
            all.push_back({"transfers/s, " + std::to_string(clients) +
                                   " clients: " + std::to_string(threads) + " / 8 threads",
                           cellName("BM_Daemon_Transfers", threads, clients),
                           cellName("BM_Daemon_Transfers", 8, clients), M::kThroughput,
                           threads > 8 ? 0.95 : 1.0, threads<8, threads> 8});
        }
    }
    for (int clients : {16, 32, 256}) {
        for (int threads : kThreadSweep) {
            if (clients == 256 && threads != 8 && threads != 16) continue;
            all.push_back({"transfers/s, " + std::to_string(clients) + " clients, " +
                                   std::to_string(threads) + " threads: daemon / bare file work",
                           cellName("BM_Daemon_Transfers", threads, clients),
                           cellName("BM_BareFileWork", threads, clients), M::kThroughput, 0.8,
                           false, true});
        }
    }
    // Rounds of different client counts do different work: their transfers/s counters, not
    // these ratios, compare them.
    if (gBaselineDaemon != nullptr) {
        for (int clients : {16, 32}) {
            for (int threads : {4, 8, 16}) {
                all.push_back({"transfers/s, " + std::to_string(clients) + " clients, " +
                                       std::to_string(threads) + " threads: this / baseline daemon",
                               cellName("BM_Daemon_Transfers", threads, clients),
                               cellName("BM_BaselineDaemon_Transfers", threads, clients),
                               M::kThroughput, 1.0, false, false});
            }
        }
    }
    return all;
}

void registerCell(const char* name, void (*function)(benchmark::State&), int threads, int clients) {
    benchmark::RegisterBenchmark(name, function)
            ->ArgNames({"threads", "clients"})
            ->Args({threads, clients})
            ->UseManualTime()
            ->Iterations(kRounds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && strcmp(argv[1], "--client") == 0) return runClient(argv[2], argv[3]);
    if (argc == 3 && strcmp(argv[1], "--many") == 0) return runMany(atoi(argv[2]));
    setenv("ANDROID_LOG_TAGS", "*:s", /*overwrite=*/0);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    signal(SIGPIPE, SIG_IGN);

    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    if (length <= 0) return 2;
    gSelf.assign(self, static_cast<size_t>(length));

    const char* parent = getenv("KIV_BENCH_DIR");
    const std::string base = parent != nullptr && parent[0] != '\0' ? parent : "/tmp";
    std::string runtime = base + "/kiv-service-bench-XXXXXX";
    std::string root = base + "/kiv-service-root-XXXXXX";
    if (mkdtemp(&runtime[0]) == nullptr || mkdtemp(&root[0]) == nullptr) return 2;
    setenv("KIV_HOST_RUNTIME_DIR", runtime.c_str(), 1);
    gRoot = root;
    {
        FILE* source = fopen((gRoot + "/src.txt").c_str(), "w");
        if (source == nullptr) return 2;
        fputs("a small file, copied in one chunk\n", source);
        fclose(source);
        FILE* probe = fopen((gRoot + "/probe.bin").c_str(), "w");
        if (probe == nullptr) return 2;
        std::vector<char> bytes(kProbeBytes, 'p');
        fwrite(bytes.data(), 1, bytes.size(), probe);
        fclose(probe);
    }
    printf("scratch root: %s\n", gRoot.c_str());

    if (getenv("KIV_BENCH_DAEMON_LOG") != nullptr) gDaemonLog = getenv("KIV_BENCH_DAEMON_LOG");
    gBaselineDaemon = getenv("KIV_BENCH_BASELINE_DAEMON");
    if (gBaselineDaemon != nullptr && gBaselineDaemon[0] == '\0') gBaselineDaemon = nullptr;

    benchmark::RegisterBenchmark("BM_Daemon_ProbeBesideHog", BM_Daemon_ProbeBesideHog)
            ->UseManualTime()
            ->Iterations(kRounds);
    benchmark::RegisterBenchmark("BM_Daemon_ProbeAlone", BM_Daemon_ProbeAlone)
            ->UseManualTime()
            ->Iterations(kRounds);
    for (int clients : {16, 32}) {
        for (int threads : kThreadSweep) {
            registerCell("BM_Daemon_Transfers", BM_Daemon_Transfers, threads, clients);
            registerCell("BM_BareFileWork", BM_BareFileWork, threads, clients);
        }
    }
    for (int clients : kClientSweep) {
        if (clients == 16 || clients == 32) continue;
        for (int threads : {8, 16}) {
            registerCell("BM_Daemon_Transfers", BM_Daemon_Transfers, threads, clients);
            if (clients == 256) registerCell("BM_BareFileWork", BM_BareFileWork, threads, clients);
        }
    }
    benchmark::RegisterBenchmark("BM_Daemon_ManyClients", BM_Daemon_ManyClients)
            ->UseManualTime()
            ->Iterations(1);
    if (gBaselineDaemon != nullptr) {
        for (int clients : {16, 32}) {
            for (int threads : {4, 8, 16}) {
                registerCell("BM_BaselineDaemon_Transfers", BM_BaselineDaemon_Transfers, threads,
                             clients);
            }
        }
        benchmark::RegisterBenchmark("BM_BaselineDaemon_ManyClients", BM_BaselineDaemon_ManyClients)
                ->UseManualTime()
                ->Iterations(1);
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
    nftw(root.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    nftw(runtime.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    return 0;
}
