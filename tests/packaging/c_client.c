/*
 * A C99 client of libkiv_file_agent.so: it links against the shared object alone and calls
 * every exported C function. In a fresh process with no service registered, every null record
 * gives KIVFAGENT_INVALID_ARG, initialization with valid records KIVFAGENT_SERVICE_UNAVAILABLE
 * and the transfers KIVFAGENT_FAILURE. Exits 0 when every call returned what it should.
 */

#include <stdio.h>
#include <string.h>

#include "kiv_file_agent.h"

/* Calls the exported functions first with null records and then with filled ones, comparing each
   return code with a fixed expectation. A mismatch goes to stderr and is counted in gFailures
   rather than ending the run, so one run reports every wrong code. main() turns that count into
   the exit status. */
static int gFailures = 0;

static void expect(const char* call, int actual, int expected) {
    if (actual != expected) {
        fprintf(stderr, "%s returned %d, expected %d\n", call, actual, expected);
        ++gFailures;
    }
}

/* Has the signature that result_cb takes and ignores its argument; the checks rest on return codes
   alone. */
static void* on_result(void* result) {
    (void)result;
    return NULL;
}

int main(void) {
    kivfagent_init_params init;
    kivfagent_transfer_params transfer;
    kivfagent_upload_params upload;
    static const uint8_t bytes[3] = {1, 2, 3};

    /* Clearing the whole record first leaves the fields not set below zero or null instead of
       indeterminate. */
    memset(&init, 0, sizeof(init));
    init.init_text = "c client";
    init.result_cb = on_result;
    memset(&transfer, 0, sizeof(transfer));
    transfer.text1 = "https://example.invalid/file";
    transfer.transactionId = 7u;
    memset(&upload, 0, sizeof(upload));
    upload.data = bytes;
    /* bytes is an array here, so sizeof gives 3; for a pointer it would give the pointer's size. */
    upload.data_len = (int32_t)sizeof(bytes);

    expect("kivfagent_initialize(NULL)", kivfagent_initialize(NULL), KIVFAGENT_INVALID_ARG);
    expect("yurnfagent_initialize(NULL)", yurnfagent_initialize(NULL), KIVFAGENT_INVALID_ARG);
    /* This call leaves out the first record and the next one the second, each with the other
       record filled in, so both argument positions get a null. */
    expect("kivfagent_init_start_download(NULL, &transfer)",
           kivfagent_init_start_download(NULL, &transfer), KIVFAGENT_INVALID_ARG);
    expect("yurnfagent_init_start_download(&init, NULL)",
           yurnfagent_init_start_download(&init, NULL), KIVFAGENT_INVALID_ARG);
    expect("kivfagent_start_download(NULL)", kivfagent_start_download(NULL), KIVFAGENT_INVALID_ARG);
    expect("yurnfagent_start_download(NULL)", yurnfagent_start_download(NULL),
           KIVFAGENT_INVALID_ARG);
    expect("kivfagent_cancel_download(NULL)", kivfagent_cancel_download(NULL),
           KIVFAGENT_INVALID_ARG);
    expect("yurnfagent_cancel_download(NULL)", yurnfagent_cancel_download(NULL),
           KIVFAGENT_INVALID_ARG);
    expect("kivfagent_upload_request(NULL)", kivfagent_upload_request(NULL), KIVFAGENT_INVALID_ARG);
    expect("yurnfagent_upload_request(NULL)", yurnfagent_upload_request(NULL),
           KIVFAGENT_INVALID_ARG);

    expect("kivfagent_initialize", kivfagent_initialize(&init), KIVFAGENT_SERVICE_UNAVAILABLE);
    expect("yurnfagent_initialize", yurnfagent_initialize(&init), KIVFAGENT_SERVICE_UNAVAILABLE);
    /* The combined call is expected to give the initialization's code, not the KIVFAGENT_FAILURE
       of a lone transfer. */
    expect("kivfagent_init_start_download", kivfagent_init_start_download(&init, &transfer),
           KIVFAGENT_SERVICE_UNAVAILABLE);
    expect("yurnfagent_init_start_download", yurnfagent_init_start_download(&init, &transfer),
           KIVFAGENT_SERVICE_UNAVAILABLE);
    expect("kivfagent_start_download", kivfagent_start_download(&transfer), KIVFAGENT_FAILURE);
    expect("yurnfagent_start_download", yurnfagent_start_download(&transfer), KIVFAGENT_FAILURE);
    expect("kivfagent_cancel_download", kivfagent_cancel_download(&transfer), KIVFAGENT_FAILURE);
    expect("yurnfagent_cancel_download", yurnfagent_cancel_download(&transfer), KIVFAGENT_FAILURE);
    expect("kivfagent_upload_request", kivfagent_upload_request(&upload), KIVFAGENT_FAILURE);
    expect("yurnfagent_upload_request", yurnfagent_upload_request(&upload), KIVFAGENT_FAILURE);

    /* An exit status keeps only 8 bits on POSIX, so returning the count itself would make 256
       failures look like success. */
    return gFailures == 0 ? 0 : 1;
}
