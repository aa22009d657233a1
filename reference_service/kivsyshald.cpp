// kivsyshald: the reference IKivsyshal service as a process of its own, written as a device's
// HAL service is: configureRpcThreadpool, registerAsService, joinRpcThreadpool. Clients in other
// processes find it through the host runtime folder (KIV_HOST_RUNTIME_DIR).
//
//   kivsyshald --root DIR [--instance NAME] [--threads N] [--chunk-delay MS] [--share N]
//              [--delivery-threads N] [--delivery-bound MS] [--properties FILE]
//
// With --properties it first sets the properties of FILE (name=value lines) in the host's
// shared property area, as a device loads its build properties at boot: a reference device is
// one FILE away.
//
// Once it serves, it writes one line "kivsyshald: ready" to standard output. SIGTERM, SIGINT
// and SIGHUP shut it down: its sockets are removed, queued and running transfers are stopped
// (their partial files removed, their results not reported) and it exits with status 0. Its
// log lines go to standard error in logcat's threadtime form.
//
// Its threads do not depend on the number of clients: N serving calls, N running transfers,
// the delivery threads (at most 2 x --delivery-threads, see Lane.h) and a few of its own.

#define LOG_TAG "kivsyshald"

#include <cutils/HostProperties.h>
#include <hidl/HidlTransportSupport.h>
#include <hidl/HostServiceManagement.h>
#include <kivsyshal_reference/ReferenceKivsyshal.h>
#include <log/log.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <thread>

namespace {

using ::android::sp;
using ::vendor::ruv::hardware::kivsyshal::V1_2::implementation::ReferenceKivsyshal;

struct Settings {
    std::string root;
    std::string instance = "kivsyshal";
    unsigned threads = 4;
    unsigned chunkDelayMs = 2;
    unsigned share = 64;
    // 0: as many as --threads, at least 4 (and at most 64).
    unsigned deliveryThreads = 0;
    unsigned deliveryBoundMs = 10000;
    std::string properties;
};

// A decimal number from `low` to `high`, digits only.
bool parseNumber(const char* text, unsigned long low, unsigned long high, unsigned* number) {
    if (text[0] < '0' || text[0] > '9') return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < low || value > high) return false;
    *number = static_cast<unsigned>(value);
    return true;
}

// One entry per option; a new option is one more line here.
struct Option {
    const char* name;
    const char* argument;
    const char* help;
    bool (*apply)(Settings* settings, const char* value);
};

const Option kOptions[] = {
        {"--root", "DIR", "the directory that transfers read from and write to (required)",
         [](Settings* s, const char* value) {
             s->root = value;
             return value[0] != '\0';
         }},
        {"--instance", "NAME", "the service instance name (default \"kivsyshal\")",
         [](Settings* s, const char* value) {
             s->instance = value;
             return value[0] != '\0' && strchr(value, '/') == nullptr;
         }},
        {"--threads", "N", "calls served at once, and transfers run at once (1 to 256, default 4)",
         [](Settings* s, const char* value) { return parseNumber(value, 1, 256, &s->threads); }},
        {"--chunk-delay", "MS",
         "pause between the chunks of a transfer, in milliseconds (0 to 3600000, default 2)",
         [](Settings* s, const char* value) {
             return parseNumber(value, 0, 3600000, &s->chunkDelayMs);
         }},
        {"--share", "N",
         "transfers of one client accepted and not yet reported, beyond which its new ones are "
         "answered 503 (1 to 65536, default 64)",
         [](Settings* s, const char* value) { return parseNumber(value, 1, 65536, &s->share); }},
        {"--delivery-threads", "N",
         "threads that deliver results (1 to 64, default --threads, at least 4)",
         [](Settings* s, const char* value) {
             return parseNumber(value, 1, 64, &s->deliveryThreads);
         }},
        {"--delivery-bound", "MS",
         "time a client's callback is given to return before the client is dropped as dead "
         "(1 to 3600000, default 10000)",
         [](Settings* s, const char* value) {
             return parseNumber(value, 1, 3600000, &s->deliveryBoundMs);
         }},
        {"--properties", "FILE", "name=value lines set as system properties before serving",
         [](Settings* s, const char* value) {
             s->properties = value;
             return value[0] != '\0';
         }},
};

void usage(FILE* out) {
    fprintf(out,
            "usage: kivsyshald --root DIR [--instance NAME] [--threads N] [--chunk-delay MS]\n"
            "                  [--share N] [--delivery-threads N] [--delivery-bound MS]\n"
            "                  [--properties FILE]\n");
    for (const Option& option : kOptions) {
        fprintf(out, "  %-18s %-4s %s\n", option.name, option.argument, option.help);
    }
}

// Accepts "--name value" and "--name=value". false after printing what was wrong.
bool parse(int argc, char** argv, Settings* settings) {
    for (int i = 1; i < argc; ++i) {
        const char* arg = argv[i];
        if (strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0) {
            usage(stdout);
            exit(0);
        }
        const Option* matched = nullptr;
        const char* value = nullptr;
        for (const Option& option : kOptions) {
            const size_t length = strlen(option.name);
            if (strncmp(arg, option.name, length) != 0) continue;
            if (arg[length] == '=') {
                value = arg + length + 1;
            } else if (arg[length] == '\0' && i + 1 < argc) {
                value = argv[++i];
            } else if (arg[length] != '\0') {
                continue;
            }
            matched = &option;
            break;
        }
        if (matched == nullptr) {
            fprintf(stderr, "kivsyshald: unknown option %s\n", arg);
            return false;
        }
        if (value == nullptr) {
            fprintf(stderr, "kivsyshald: %s needs %s\n", matched->name, matched->argument);
            return false;
        }
        if (!matched->apply(settings, value)) {
            fprintf(stderr, "kivsyshald: bad value for %s: \"%s\"\n", matched->name, value);
            return false;
        }
    }
    if (settings->root.empty()) {
        fprintf(stderr, "kivsyshald: --root is required\n");
        return false;
    }
    // Each delivery is a call into a client that the delivering thread waits for: with fewer
    // of them than transfers run at once, delivery is what limits the transfers per second.
    if (settings->deliveryThreads == 0)
        settings->deliveryThreads = std::clamp(settings->threads, 4u, 64u);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    Settings settings;
    if (!parse(argc, argv, &settings)) {
        usage(stderr);
        return 2;
    }

    if (!settings.properties.empty()) {
        std::string error;
        if (!::android::host::loadPropertyFile(settings.properties.c_str(), &error)) {
            fprintf(stderr, "kivsyshald: %s\n", error.c_str());
            return 1;
        }
    }

    // The signals are taken by one thread with sigwait; every thread started from here on
    // inherits the mask.
    sigset_t stopping;
    sigemptyset(&stopping);
    sigaddset(&stopping, SIGTERM);
    sigaddset(&stopping, SIGINT);
    sigaddset(&stopping, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stopping, nullptr);

    ::android::hardware::configureRpcThreadpool(settings.threads, /*callerWillJoin=*/true);

    ReferenceKivsyshal::Options options;
    options.workerCount = settings.threads;
    options.chunkDelay = std::chrono::milliseconds(settings.chunkDelayMs);
    options.clientShare = settings.share;
    options.deliveryThreads = settings.deliveryThreads;
    options.deliveryBound = std::chrono::milliseconds(settings.deliveryBoundMs);
    sp<ReferenceKivsyshal> service = new ReferenceKivsyshal(settings.root, options);
    if (!service->isReady()) {
        ALOGE("cannot serve root \"%s\"", settings.root.c_str());
        return 1;
    }
    const ::android::status_t status = service->registerAsService(settings.instance);
    if (status != ::android::OK) {
        ALOGE("cannot register as \"%s\": %d", settings.instance.c_str(), status);
        service->shutdown();
        return 1;
    }

    std::thread([service, stopping] {
        int signal = 0;
        while (sigwait(&stopping, &signal) != 0) {
        }
        ALOGI("signal %d: shutting down", signal);
        ::android::hardware::host::unregisterService(service);
        service->shutdown();
        ALOGI("stopped");
        // The runtime's threads still run; nothing at exit may be destroyed under them.
        _exit(0);
    }).detach();

    ALOGI("serving instance \"%s\" of root \"%s\" with %u threads", settings.instance.c_str(),
          settings.root.c_str(), settings.threads);
    printf("kivsyshald: ready\n");
    fflush(stdout);
    ::android::hardware::joinRpcThreadpool();
    return 0;
}
