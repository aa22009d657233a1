/*
 * kivfagent - a command-line client of libkiv_file_agent.so
 *
 *   kivfagent download SRC DST [ID] [--cancel-after MS]
 *                                     start a download of SRC to DST, transaction ID (default
 *                                     1); with --cancel-after, cancel it after MS milliseconds
 *                                     unless its result came first
 *   kivfagent cancel ID               cancel the download of transaction ID (of this
 *                                     invocation: each is a client of its own, so this only
 *                                     ever answers 404; use download --cancel-after)
 *   kivfagent upload FILE DST         upload the bytes of FILE to DST
 *   kivfagent [COMMAND] --help
 *
 * Prints the operation's answer; when it is 0, then every result as it arrives (its fields, one
 * per line), waiting up to KIVFAGENT_WAIT seconds (default 10) for the first and one more second
 * after each. Exit status 0 when the answer was 0 and the result arrived with errorCode 0 (or
 * 499 after a cancel of its own that was answered 0); 1 when a result carries any other
 * errorCode, at once when the initialization or the operation answered anything but 0, and
 * when no result arrived (the transfer then still runs, and the service drops it when the tool
 * exits: the tool says so); 2 for a usage error (an ID that is not a number from 0 to
 * 4294967295 included, an MS that is not a number from 0 to 86400000). The library logs to
 * standard error (on the host; ANDROID_LOG_TAGS='*:s' silences it).
 */
#define _POSIX_C_SOURCE 200809L

#include <errno.h>
#include <kiv_file_agent.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static pthread_mutex_t gLock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t gArrived = PTHREAD_COND_INITIALIZER;
static int gResults;
/* Results whose errorCode was not 0, and of those the cancellations (499). */
static int gFailed;
static int gCancelled;

#define KIVFAGENT_CANCELLED 499

static void printText(const char* field, const char* text) {
    if (text == NULL) {
        printf("  %-14s (none)\n", field);
    } else {
        printf("  %-14s \"%s\"\n", field, text);
    }
}

/* Results arrive on the library's or the service's threads; gLock keeps each one's lines
 * together. */
static void* onResult(void* p) {
    const kivfagent_result* r = (const kivfagent_result*)p;
    pthread_mutex_lock(&gLock);
    ++gResults;
    if (r->errorCode != 0) ++gFailed;
    if (r->errorCode == KIVFAGENT_CANCELLED) ++gCancelled;
    printf("result %d:\n", gResults);
    printf("  %-14s %d\n", "errorCode", r->errorCode);
    printf("  %-14s \"%s\"\n", "text1", r->text1);
    printf("  %-14s %llu\n", "number1", (unsigned long long)r->number1);
    printf("  %-14s %llu bytes\n", "data_len", (unsigned long long)r->data_len);
    printText("text2", r->text2);
    printf("  %-14s %u\n", "transactionId", r->transactionId);
    printText("httpResp", r->httpResp);
    fflush(stdout);
    pthread_cond_broadcast(&gArrived);
    pthread_mutex_unlock(&gLock);
    return NULL;
}

static void usage(FILE* out, const char* command) {
    if (command == NULL || strcmp(command, "download") == 0) {
        fputs("usage: kivfagent download SRC DST [ID] [--cancel-after MS]\n"
              "  Starts a download of SRC to DST with transaction id ID (default 1). With\n"
              "  --cancel-after, cancels it after MS milliseconds unless its result came\n"
              "  first; its result 499 after a cancel answered 0 then counts as success.\n",
              out);
    }
    if (command == NULL || strcmp(command, "cancel") == 0) {
        fputs("usage: kivfagent cancel ID\n"
              "  Cancels the download with transaction id ID of this client. Each kivfagent\n"
              "  is a client of its own and a cancel names the caller's downloads only, so\n"
              "  this answers 404; cancel a download with download --cancel-after.\n",
              out);
    }
    if (command == NULL || strcmp(command, "upload") == 0) {
        fputs("usage: kivfagent upload FILE DST\n"
              "  Uploads the bytes of FILE to DST.\n",
              out);
    }
    fputs("Prints the answer; when it is 0, every result's fields as it arrives, waiting up to\n"
          "KIVFAGENT_WAIT seconds (default 10). Exit status 0 when the answer was 0 and the\n"
          "result has errorCode 0; 1 when the result has any other errorCode, at once for\n"
          "any other answer, and when no result arrived (the transfer is then dropped by the\n"
          "service as kivfagent exits); 2 for a usage error.\n",
          out);
}

/* A number of milliseconds, digits only, at most a day. */
static int parseMillis(const char* text, long* ms) {
    char* end = NULL;
    unsigned long long value;
    if (text[0] < '0' || text[0] > '9') return 0;
    errno = 0;
    value = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > 86400000ULL) return 0;
    *ms = (long)value;
    return 1;
}

/* Digits only: strtoul alone would take a sign (and wrap "-1" round) or leading blanks. */
static int parseId(const char* text, uint32_t* id) {
    char* end = NULL;
    unsigned long long value;
    if (text[0] < '0' || text[0] > '9') return 0;
    errno = 0;
    value = strtoull(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > UINT32_MAX) return 0;
    *id = (uint32_t)value;
    return 1;
}

/* The whole file into a new buffer; NULL with a message when it cannot be read. */
static uint8_t* readFile(const char* path, int64_t* length) {
    FILE* file = fopen(path, "rb");
    uint8_t* data = NULL;
    size_t size = 0;
    size_t capacity = 0;
    if (file == NULL) {
        fprintf(stderr, "kivfagent: cannot open %s: %s\n", path, strerror(errno));
        return NULL;
    }
    for (;;) {
        if (size == capacity) {
            size_t grown = capacity == 0 ? 4096 : capacity * 2;
            uint8_t* bigger = realloc(data, grown);
            if (bigger == NULL) break;
            data = bigger;
            capacity = grown;
        }
        size_t n = fread(data + size, 1, capacity - size, file);
        size += n;
        if (n == 0) break;
    }
    int failed = ferror(file) || size > INT32_MAX || (data == NULL && capacity == 0 && size != 0);
    fclose(file);
    if (data == NULL && !failed) failed = (data = malloc(1)) == NULL;
    if (failed) {
        fprintf(stderr, "kivfagent: cannot read %s\n", path);
        free(data);
        return NULL;
    }
    *length = (int64_t)size;
    return data;
}

/* Waits up to `ms` milliseconds for a first result; whether one came. */
static int waitForFirst(long ms) {
    struct timespec deadline;
    int arrived;
    pthread_mutex_lock(&gLock);
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += (ms % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000L;
    }
    while (gResults == 0) {
        if (pthread_cond_timedwait(&gArrived, &gLock, &deadline) == ETIMEDOUT) break;
    }
    arrived = gResults > 0;
    pthread_mutex_unlock(&gLock);
    return arrived;
}

/* Waits for results: up to `first` seconds for the first, then one more second after each. A
 * result may arrive before the operation has returned: it counts as the first. */
static int waitForResults(int first) {
    struct timespec deadline;
    int seen = 0;
    pthread_mutex_lock(&gLock);
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += first;
    for (;;) {
        while (gResults == seen) {
            if (pthread_cond_timedwait(&gArrived, &gLock, &deadline) == ETIMEDOUT) break;
        }
        if (gResults == seen) break;
        seen = gResults;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 1;
    }
    seen = gResults;
    pthread_mutex_unlock(&gLock);
    return seen;
}

int main(int argc, char** argv) {
    const char* command = argc > 1 ? argv[1] : NULL;
    kivfagent_init_params init = {0, "kivfagent", onResult};
    kivfagent_transfer_params transfer;
    kivfagent_upload_params upload;
    uint8_t* data = NULL;
    int answer;
    int waitSeconds = 10;
    const char* waitText = getenv("KIVFAGENT_WAIT");
    long cancelAfter = -1;
    int cancelAnswer = -1;
    int isDownload;
    const char* positional[4];
    int count = 0;
    int results;
    int i;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout, i > 1 ? command : NULL);
            return 0;
        }
    }
    if (waitText != NULL && atoi(waitText) > 0) waitSeconds = atoi(waitText);
    memset(&transfer, 0, sizeof(transfer));
    memset(&upload, 0, sizeof(upload));
    isDownload = command != NULL && strcmp(command, "download") == 0;
    /* The arguments after the command: --cancel-after MS (downloads only) and the others. */
    for (i = 2; i < argc; ++i) {
        const char* value = NULL;
        if (isDownload && strcmp(argv[i], "--cancel-after") == 0) {
            value = i + 1 < argc ? argv[++i] : "";
        } else if (isDownload && strncmp(argv[i], "--cancel-after=", 15) == 0) {
            value = argv[i] + 15;
        }
        if (value != NULL) {
            if (cancelAfter >= 0 || !parseMillis(value, &cancelAfter)) {
                fprintf(stderr,
                        "kivfagent: --cancel-after takes one number of milliseconds "
                        "from 0 to 86400000\n");
                usage(stderr, command);
                return 2;
            }
            continue;
        }
        if (count == 4) {
            count = 5;
            break;
        }
        positional[count++] = argv[i];
    }
    if (isDownload && (count == 2 || count == 3)) {
        transfer.text1 = positional[0];
        transfer.text2 = positional[1];
        transfer.transactionId = 1;
        if (count == 3 && !parseId(positional[2], &transfer.transactionId)) {
            fprintf(stderr, "kivfagent: ID must be a number from 0 to %u\n", UINT32_MAX);
            return 2;
        }
    } else if (command != NULL && strcmp(command, "cancel") == 0 && count == 1) {
        if (!parseId(positional[0], &transfer.transactionId)) {
            fprintf(stderr, "kivfagent: ID must be a number from 0 to %u\n", UINT32_MAX);
            return 2;
        }
    } else if (command != NULL && strcmp(command, "upload") == 0 && count == 2) {
        int64_t length = 0;
        data = readFile(positional[0], &length);
        if (data == NULL) return 1;
        upload.text1 = positional[1];
        upload.data = data;
        upload.data_len = (int32_t)length;
    } else {
        usage(stderr,
              command != NULL && (strcmp(command, "download") == 0 ||
                                  strcmp(command, "cancel") == 0 || strcmp(command, "upload") == 0)
                      ? command
                      : NULL);
        return 2;
    }

    answer = kivfagent_initialize(&init);
    printf("initialize: %d\n", answer);
    fflush(stdout);
    if (answer != 0) {
        free(data);
        return 1;
    }
    if (isDownload) {
        answer = kivfagent_start_download(&transfer);
    } else if (strcmp(command, "cancel") == 0) {
        answer = kivfagent_cancel_download(&transfer);
    } else {
        answer = kivfagent_upload_request(&upload);
    }
    printf("%s: %d\n", command, answer);
    fflush(stdout);
    free(data);
    if (answer != 0) return 1;
    if (cancelAfter >= 0) {
        if (waitForFirst(cancelAfter)) {
            printf("cancel: not sent, the result came first\n");
        } else {
            cancelAnswer = kivfagent_cancel_download(&transfer);
            pthread_mutex_lock(&gLock);
            printf("cancel: %d\n", cancelAnswer);
            fflush(stdout);
            pthread_mutex_unlock(&gLock);
        }
    }
    results = waitForResults(waitSeconds);
    if (results == 0) {
        if (strcmp(command, "cancel") == 0) {
            printf("no result within %d s\n", waitSeconds);
        } else if (isDownload) {
            printf("no result within %d s: download %u still runs; the service drops it as "
                   "kivfagent exits\n",
                   waitSeconds, transfer.transactionId);
        } else {
            printf("no result within %d s: the upload still runs; the service drops it as "
                   "kivfagent exits\n",
                   waitSeconds);
        }
        return 1;
    }
    pthread_mutex_lock(&gLock);
    /* The cancellation that its own accepted cancel asked for is what the tester wanted. */
    if (cancelAnswer == 0) gFailed -= gCancelled;
    answer = gFailed > 0 ? 1 : 0;
    pthread_mutex_unlock(&gLock);
    return answer;
}
