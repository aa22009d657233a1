/*
 * kivfagent - a command-line client of libkiv_file_agent.so
 *
 *   kivfagent download SRC DST [ID]   start a download of SRC to DST, transaction ID (default 1)
 *   kivfagent cancel ID               cancel the download of transaction ID
 *   kivfagent upload FILE DST         upload the bytes of FILE to DST
 *   kivfagent [COMMAND] --help
 *
 * Prints the operation's answer; when it is 0, then every result as it arrives (its fields, one
 * per line), waiting up to KIVFAGENT_WAIT seconds (default 10) for the first and one more second
 * after each. Exit status 0 when the answer was 0 and a result arrived; 1 at once when the
 * initialization or the operation answered anything but 0, and 1 when no result arrived; 2 for
 * a usage error (an ID that is not a number from 0 to 4294967295 included). The library logs to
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

static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_arrived = PTHREAD_COND_INITIALIZER;
static int g_results;

static void print_text(const char* field, const char* text) {
    if (text == NULL) {
        printf("  %-14s (none)\n", field);
    } else {
        printf("  %-14s \"%s\"\n", field, text);
    }
}

/* Results arrive on the library's or the service's threads; g_lock keeps each one's lines
 * together. */
static void* on_result(void* p) {
    const kivfagent_result* r = (const kivfagent_result*)p;
    pthread_mutex_lock(&g_lock);
    ++g_results;
    printf("result %d:\n", g_results);
    printf("  %-14s %d\n", "errorCode", r->errorCode);
    printf("  %-14s \"%s\"\n", "text1", r->text1);
    printf("  %-14s %llu\n", "number1", (unsigned long long)r->number1);
    printf("  %-14s %llu bytes\n", "data_len", (unsigned long long)r->data_len);
    print_text("text2", r->text2);
    printf("  %-14s %u\n", "transactionId", r->transactionId);
    print_text("httpResp", r->httpResp);
    fflush(stdout);
    pthread_cond_broadcast(&g_arrived);
    pthread_mutex_unlock(&g_lock);
    return NULL;
}

static void usage(FILE* out, const char* command) {
    if (command == NULL || strcmp(command, "download") == 0) {
        fputs("usage: kivfagent download SRC DST [ID]\n"
              "  Starts a download of SRC to DST with transaction id ID (default 1).\n",
              out);
    }
    if (command == NULL || strcmp(command, "cancel") == 0) {
        fputs("usage: kivfagent cancel ID\n"
              "  Cancels the download with transaction id ID.\n",
              out);
    }
    if (command == NULL || strcmp(command, "upload") == 0) {
        fputs("usage: kivfagent upload FILE DST\n"
              "  Uploads the bytes of FILE to DST.\n",
              out);
    }
    fputs("Prints the answer; when it is 0, every result's fields as it arrives, waiting up to\n"
          "KIVFAGENT_WAIT seconds (default 10). Exit status 0 when the answer was 0 and a\n"
          "result arrived; 1 at once for any other answer, and 1 when no result arrived;\n"
          "2 for a usage error.\n",
          out);
}

/* Digits only: strtoul alone would take a sign (and wrap "-1" round) or leading blanks. */
static int parse_id(const char* text, uint32_t* id) {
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
static uint8_t* read_file(const char* path, int64_t* length) {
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

/* Waits for results: up to `first` seconds for the first, then one more second after each. A
 * result may arrive before the operation has returned: it counts as the first. */
static int wait_for_results(int first) {
    struct timespec deadline;
    int seen = 0;
    pthread_mutex_lock(&g_lock);
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += first;
    for (;;) {
        while (g_results == seen) {
            if (pthread_cond_timedwait(&g_arrived, &g_lock, &deadline) == ETIMEDOUT) break;
        }
        if (g_results == seen) break;
        seen = g_results;
        clock_gettime(CLOCK_REALTIME, &deadline);
        deadline.tv_sec += 1;
    }
    seen = g_results;
    pthread_mutex_unlock(&g_lock);
    return seen;
}

int main(int argc, char** argv) {
    const char* command = argc > 1 ? argv[1] : NULL;
    kivfagent_init_params init = {0, "kivfagent", on_result};
    kivfagent_transfer_params transfer;
    kivfagent_upload_params upload;
    uint8_t* data = NULL;
    int answer;
    int wait_seconds = 10;
    const char* wait_text = getenv("KIVFAGENT_WAIT");
    int i;

    for (i = 1; i < argc; ++i) {
        if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
            usage(stdout, i > 1 ? command : NULL);
            return 0;
        }
    }
    if (wait_text != NULL && atoi(wait_text) > 0) wait_seconds = atoi(wait_text);
    memset(&transfer, 0, sizeof(transfer));
    memset(&upload, 0, sizeof(upload));
    if (command != NULL && strcmp(command, "download") == 0 && (argc == 4 || argc == 5)) {
        transfer.text1 = argv[2];
        transfer.text2 = argv[3];
        transfer.transactionId = 1;
        if (argc == 5 && !parse_id(argv[4], &transfer.transactionId)) {
            fprintf(stderr, "kivfagent: ID must be a number from 0 to %u\n", UINT32_MAX);
            return 2;
        }
    } else if (command != NULL && strcmp(command, "cancel") == 0 && argc == 3) {
        if (!parse_id(argv[2], &transfer.transactionId)) {
            fprintf(stderr, "kivfagent: ID must be a number from 0 to %u\n", UINT32_MAX);
            return 2;
        }
    } else if (command != NULL && strcmp(command, "upload") == 0 && argc == 4) {
        int64_t length = 0;
        data = read_file(argv[2], &length);
        if (data == NULL) return 1;
        upload.text1 = argv[3];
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
    if (strcmp(command, "download") == 0) {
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
    if (wait_for_results(wait_seconds) == 0) {
        printf("no result within %d s\n", wait_seconds);
        return 1;
    }
    return 0;
}
