/*
 * kivfagent_demo - an example client of libkiv_file_agent.so
 *
 * Runs the reference service inside this process over a fresh temporary root directory, then
 * drives it through the library's C interface: a download that completes, a slow download that
 * is cancelled while it runs, and an upload. Every return code and every result is printed;
 * the files are checked and the temporary directory is removed at the end.
 *
 * Usage: kivfagent_demo [DIR]   (the temporary root is made in DIR, default /tmp; built with
 *        KIVFAGENT_DEMO_DEVICE for a device, it starts no service and defaults to /data/local/tmp)
 *        kivfagent_demo --service-root ROOT
 *                              (starts no service: the library finds the one that another process
 *                              serves, a kivsyshald --root ROOT; the demo's files are made in ROOT,
 *                              an existing empty directory, and left there)
 * Exit status 0 when every step gave what was expected, 1 otherwise.
 * The library and the service log to standard error; ANDROID_LOG_TAGS='*:s' silences them.
 */
#define _POSIX_C_SOURCE 200809L

#include <dirent.h>
#include <errno.h>
#include <kiv_file_agent.h>
#include <limits.h>
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#ifdef KIVFAGENT_DEMO_DEVICE
/* On a device the client talks to the device's own service: nothing is started here, and the
 * service's codes are its own, so only success (0) is expected and a cancel may end any way. */
#define DEMO_DEFAULT_BASE "/data/local/tmp"
#define DEMO_ANY_CODE INT32_MIN
#define DEMO_EXPECT_OK 0
#define DEMO_EXPECT_CANCELLED DEMO_ANY_CODE
static int demo_service_start(const char* root) {
    (void)root;
    return 0;
}
static void demo_service_stop(void) {}
#else
#include <kivsyshal_reference/reference_service.h>
#define DEMO_DEFAULT_BASE "/tmp"
#define DEMO_ANY_CODE INT32_MIN
#define DEMO_EXPECT_OK KIVSYSHAL_REF_OK
#define DEMO_EXPECT_CANCELLED KIVSYSHAL_REF_CANCELLED
#define demo_service_start kivsyshal_reference_start
#define demo_service_stop kivsyshal_reference_stop
#endif

#define WAIT_SECONDS 10
#define MAX_RESULTS 16
#define LARGE_FILE_SIZE (8u * 1024u * 1024u)

/* What the demo keeps of a result; the record itself is valid only during the callback. */
typedef struct seen_result {
    int32_t error_code;
    uint32_t transaction_id;
    char text1[256];
    uint64_t number1;
} seen_result;

/* Results arrive on the service's worker threads; g_lock guards g_results and g_count and keeps
 * the printed lines of one result together. */
static pthread_mutex_t g_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t g_arrived;
static seen_result g_results[MAX_RESULTS];
static int g_count;

static void* on_result(void* p) {
    const kivfagent_result* r = (const kivfagent_result*)p;
    pthread_mutex_lock(&g_lock);
    printf("  <- result #%d: transaction %u, errorCode %d\n", g_count + 1, r->transactionId,
           r->errorCode);
    printf("       text1    \"%s\"\n", r->text1);
    printf("       text2    %s%s%s\n", r->text2 ? "\"" : "", r->text2 ? r->text2 : "(none)",
           r->text2 ? "\"" : "");
    printf("       number1  %llu\n", (unsigned long long)r->number1);
    printf("       data     %llu bytes\n", (unsigned long long)r->data_len);
    printf("       httpResp %s\n", r->httpResp ? r->httpResp : "(none)");
    fflush(stdout);
    if (g_count < MAX_RESULTS) {
        seen_result* seen = &g_results[g_count];
        seen->error_code = r->errorCode;
        seen->transaction_id = r->transactionId;
        memcpy(seen->text1, r->text1, sizeof(seen->text1));
        seen->text1[sizeof(seen->text1) - 1] = '\0';
        seen->number1 = r->number1;
    }
    g_count++;
    pthread_cond_broadcast(&g_arrived);
    pthread_mutex_unlock(&g_lock);
    return NULL;
}

static void deadline_in(struct timespec* deadline, int seconds) {
    clock_gettime(CLOCK_MONOTONIC, deadline);
    deadline->tv_sec += seconds;
}

/* Waits up to WAIT_SECONDS for the result of transaction_id with text1 destination. */
static int wait_for_result(uint32_t transaction_id, const char* destination, seen_result* out) {
    struct timespec deadline;
    int found = 0;
    int checked = 0;
    deadline_in(&deadline, WAIT_SECONDS);
    pthread_mutex_lock(&g_lock);
    while (!found) {
        for (; checked < g_count && checked < MAX_RESULTS && !found; ++checked) {
            const seen_result* seen = &g_results[checked];
            if (seen->transaction_id == transaction_id && strcmp(seen->text1, destination) == 0) {
                *out = *seen;
                found = 1;
            }
        }
        if (!found && pthread_cond_timedwait(&g_arrived, &g_lock, &deadline) == ETIMEDOUT) break;
    }
    pthread_mutex_unlock(&g_lock);
    if (!found)
        fprintf(stderr, "no result for transaction %u within %d s\n", transaction_id, WAIT_SECONDS);
    return found ? 0 : -1;
}

static int join_path(char* out, size_t size, const char* root, const char* name) {
    int n = snprintf(out, size, "%s/%s", root, name);
    return n > 0 && (size_t)n < size ? 0 : -1;
}

static int write_file(const char* root, const char* name, const unsigned char* bytes, size_t size) {
    char path[PATH_MAX];
    FILE* f;
    int ok;
    if (join_path(path, sizeof(path), root, name) != 0 || (f = fopen(path, "wb")) == NULL) {
        fprintf(stderr, "cannot create %s/%s\n", root, name);
        return -1;
    }
    ok = fwrite(bytes, 1, size, f) == size;
    ok = fclose(f) == 0 && ok;
    return ok ? 0 : -1;
}

/* Reads a whole file into a malloc'ed buffer; null when it cannot be read. */
static unsigned char* read_file(const char* root, const char* name, size_t* size) {
    char path[PATH_MAX];
    struct stat st;
    unsigned char* bytes;
    FILE* f;
    if (join_path(path, sizeof(path), root, name) != 0 || stat(path, &st) != 0) return NULL;
    if ((f = fopen(path, "rb")) == NULL) return NULL;
    bytes = malloc((size_t)st.st_size + 1);
    if (bytes != NULL && fread(bytes, 1, (size_t)st.st_size, f) != (size_t)st.st_size) {
        free(bytes);
        bytes = NULL;
    }
    fclose(f);
    *size = (size_t)st.st_size;
    return bytes;
}

static int file_holds(const char* root, const char* name, const unsigned char* expected,
                      size_t size) {
    size_t actual_size = 0;
    unsigned char* actual = read_file(root, name, &actual_size);
    int same = actual != NULL && actual_size == size && memcmp(actual, expected, size) == 0;
    free(actual);
    printf("  %s: %s\n", name, same ? "contents as expected" : "WRONG CONTENTS");
    return same ? 0 : -1;
}

static int file_exists(const char* root, const char* name, off_t* size) {
    char path[PATH_MAX];
    struct stat st;
    if (join_path(path, sizeof(path), root, name) != 0 || stat(path, &st) != 0) return 0;
    if (size != NULL) *size = st.st_size;
    return 1;
}

/* The service writes a download under a partial name (".kivsyshal-partial." and a suffix) in
 * the destination's directory until it is complete: the size of such a file in `root`. */
static int partial_exists(const char* root, off_t* size) {
    static const char prefix[] = ".kivsyshal-partial.";
    DIR* dir = opendir(root);
    struct dirent* entry;
    int found = 0;
    if (dir == NULL) return 0;
    while (!found && (entry = readdir(dir)) != NULL) {
        if (strncmp(entry->d_name, prefix, sizeof(prefix) - 1) == 0) {
            found = file_exists(root, entry->d_name, size);
        }
    }
    closedir(dir);
    return found;
}

/* Waits until the download's partial file has some bytes, so the cancel meets it running. */
static int wait_until_started(const char* root, const char* name) {
    const struct timespec pause = {0, 1000000};
    struct timespec now, deadline;
    off_t size = 0;
    deadline_in(&deadline, WAIT_SECONDS);
    for (;;) {
        if (partial_exists(root, &size) && size > 0) {
            printf("  %s has %lld bytes so far: the download is under way\n", name,
                   (long long)size);
            return 0;
        }
        clock_gettime(CLOCK_MONOTONIC, &now);
        if (now.tv_sec > deadline.tv_sec ||
            (now.tv_sec == deadline.tv_sec && now.tv_nsec >= deadline.tv_nsec)) {
            fprintf(stderr, "%s did not start within %d s\n", name, WAIT_SECONDS);
            return -1;
        }
        nanosleep(&pause, NULL);
    }
}

static void remove_root(const char* root) {
    DIR* dir = opendir(root);
    struct dirent* entry;
    char path[PATH_MAX];
    if (dir != NULL) {
        while ((entry = readdir(dir)) != NULL) {
            if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
            if (join_path(path, sizeof(path), root, entry->d_name) == 0) unlink(path);
        }
        closedir(dir);
    }
    if (rmdir(root) != 0) fprintf(stderr, "cannot remove %s: %s\n", root, strerror(errno));
}

static int expect_code(const char* what, int rc, int expected) {
    printf("%s = %d%s\n", what, rc, rc == expected ? "" : "  (UNEXPECTED)");
    fflush(stdout);
    return rc == expected ? 0 : -1;
}

static int expect_result(const seen_result* r, int32_t expected) {
    if (expected == DEMO_ANY_CODE || r->error_code == expected) return 0;
    fprintf(stderr, "transaction %u: errorCode %d, expected %d\n", r->transaction_id, r->error_code,
            expected);
    return -1;
}

static int run_demo(const char* root, const unsigned char* small, size_t small_size) {
    static const char upload_text[] = "Uploaded by kivfagent_demo.\n";
    char source[PATH_MAX + 16];
    char what[PATH_MAX + 128];
    seen_result r;
    int rc;
    kivfagent_init_params init;
    kivfagent_transfer_params first;
    kivfagent_transfer_params second;
    kivfagent_upload_params upload;

    memset(&init, 0, sizeof(init));
    memset(&first, 0, sizeof(first));
    memset(&second, 0, sizeof(second));
    memset(&upload, 0, sizeof(upload));

    init.init_value = 1;
    init.init_text = "kivfagent_demo";
    init.result_cb = on_result;
    if (expect_code("kivfagent_initialize()", kivfagent_initialize(&init), KIVFAGENT_SUCCESS)) {
        return -1;
    }

    /* 1. A download that completes, named by a file:// address. */
    rc = snprintf(source, sizeof(source), "file://%s/small.txt", root);
    if (rc < 0 || (size_t)rc >= sizeof(source)) return -1;
    first.text1 = source;
    first.text2 = "small_copy.txt";
    first.transactionId = 1;
    snprintf(what, sizeof(what), "kivfagent_start_download(1: %s -> %s)", first.text1, first.text2);
    if (expect_code(what, kivfagent_start_download(&first), KIVFAGENT_SUCCESS)) return -1;
    if (wait_for_result(1, first.text2, &r) || expect_result(&r, DEMO_EXPECT_OK)) return -1;
    if (file_holds(root, first.text2, small, small_size)) return -1;

    /* 2. A large download, paced by the service, cancelled while it runs. */
    second.text1 = "large.bin";
    second.text2 = "large_copy.bin";
    second.transactionId = 2;
    snprintf(what, sizeof(what), "kivfagent_start_download(2: %s -> %s)", second.text1,
             second.text2);
    if (expect_code(what, kivfagent_start_download(&second), KIVFAGENT_SUCCESS)) return -1;
    if (wait_until_started(root, second.text2)) return -1;
    rc = kivfagent_cancel_download(&second);
    if (expect_code("kivfagent_cancel_download(2)", rc, KIVFAGENT_SUCCESS)) return -1;
    if (wait_for_result(2, second.text2, &r) || expect_result(&r, DEMO_EXPECT_CANCELLED)) {
        return -1;
    }
#ifndef KIVFAGENT_DEMO_DEVICE
    if (r.number1 >= LARGE_FILE_SIZE) {
        fprintf(stderr, "the cancelled download wrote all %llu bytes\n",
                (unsigned long long)r.number1);
        return -1;
    }
    if (file_exists(root, second.text2, NULL)) {
        fprintf(stderr, "the partial %s was left behind\n", second.text2);
        return -1;
    }
    printf("  %s: partial file removed after %llu of %u bytes\n", second.text2,
           (unsigned long long)r.number1, LARGE_FILE_SIZE);
#endif

    /* 3. An upload; its result carries transaction 0 and names the destination. */
    upload.text1 = "upload.txt";
    upload.data = (const uint8_t*)upload_text;
    upload.data_len = (int32_t)(sizeof(upload_text) - 1);
    snprintf(what, sizeof(what), "kivfagent_upload_request(%d bytes -> %s)", upload.data_len,
             upload.text1);
    if (expect_code(what, kivfagent_upload_request(&upload), KIVFAGENT_SUCCESS)) return -1;
    if (wait_for_result(0, upload.text1, &r) || expect_result(&r, DEMO_EXPECT_OK)) return -1;
    return file_holds(root, upload.text1, (const unsigned char*)upload_text,
                      sizeof(upload_text) - 1);
}

int main(int argc, char** argv) {
    static const char small[] =
            "Hello from the kivfagent demo.\n"
            "This file was copied by the reference service.\n";
    const char* base = argc > 1 ? argv[1] : DEMO_DEFAULT_BASE;
    /* With --service-root the service runs in another process over ROOT. */
    const int external = argc > 2 && strcmp(argv[1], "--service-root") == 0;
    char root[PATH_MAX];
    pthread_condattr_t attr;
    unsigned char* large;
    size_t i;
    int rc;
    int status = 1;

    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&g_arrived, &attr);
    pthread_condattr_destroy(&attr);

    if (external) {
        if (snprintf(root, sizeof(root), "%s", argv[2]) >= (int)sizeof(root)) return 1;
    } else if (snprintf(root, sizeof(root), "%s/kivfagent_demo.XXXXXX", base) >=
                       (int)sizeof(root) ||
               mkdtemp(root) == NULL) {
        fprintf(stderr, "cannot create a temporary directory in %s: %s\n", base, strerror(errno));
        return 1;
    }
    printf("root directory: %s\n", root);

    large = malloc(LARGE_FILE_SIZE);
    if (large == NULL) {
        if (!external) remove_root(root);
        return 1;
    }
    for (i = 0; i < LARGE_FILE_SIZE; ++i) large[i] = (unsigned char)(i * 31u % 251u);

    if (write_file(root, "small.txt", (const unsigned char*)small, sizeof(small) - 1) == 0 &&
        write_file(root, "large.bin", large, LARGE_FILE_SIZE) == 0) {
        rc = external ? 0 : demo_service_start(root);
        if (expect_code(external ? "service in another process" : "service start", rc, 0) == 0) {
            if (run_demo(root, (const unsigned char*)small, sizeof(small) - 1) == 0) {
                status = 0;
            }
            if (!external) demo_service_stop();
        }
    }

    free(large);
    if (!external) remove_root(root);
    pthread_mutex_lock(&g_lock);
    printf("%d results received\n", g_count);
    pthread_mutex_unlock(&g_lock);
    printf("%s\n", status == 0 ? "demo succeeded" : "demo FAILED");
    return status;
}
