/*
 * kiv_file_agent.h - client interface of libkiv_file_agent.so
 *
 * The library forwards file transfer requests of a vendor process to the system HAL service
 * IKivsyshal and hands every result that the service reports back to the callback that the
 * client registered at initialization.
 *
 * Conventions
 *
 *  - Calling order. Call kivfagent_initialize() (or kivfagent_init_start_download()) first; the
 *    first call that obtains the service connects the library for the rest of the process.
 *    Then start, cancel and upload as needed. Initialization may be repeated at any time; each
 *    call replaces the stored result callback and registers with the service again. There is no
 *    shutdown: the connection lasts until the process ends, and if the service dies the library
 *    ends the process with exit status 1.
 *
 *  - Records passed in. The library reads an argument record only during the call and copies
 *    every text and the upload bytes. Once the call returns, the record and everything it points
 *    to may be freed or reused. Null text pointers are sent as empty texts.
 *
 *  - Results. The callback receives the address of a kivfagent_result. The record and everything
 *    its pointers point to are valid only while the callback runs and are read-only; copy what
 *    you need inside the callback. The callback function itself must stay callable until another
 *    initialization replaces it or the process ends.
 *
 *  - Threads. Every function may be called from any thread, also concurrently. The callback runs
 *    on the service's callback threads, or on a thread of the library's own for simulated results
 *    of the test hooks, so it may run concurrently with any operation and with itself.
 *
 *  - Return codes. Every operation returns an int32: KIVFAGENT_SUCCESS, KIVFAGENT_FAILURE,
 *    KIVFAGENT_INVALID_ARG or KIVFAGENT_SERVICE_UNAVAILABLE as described per function, or the
 *    service's own int32 answer passed through unchanged. The service's answers share the value
 *    range with these codes. On reference devices a test property may force any code 1..255.
 *
 *  - Names. Every kivfagent_* operation has a yurnfagent_* alias with identical arguments,
 *    result and log lines.
 */
#ifndef KIV_FILE_AGENT_H
#define KIV_FILE_AGENT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(__GNUC__)
#define KIVFAGENT_API __attribute__((visibility("default")))
#else
#define KIVFAGENT_API
#endif

/* Done; or the service answered 0; or a test property muted the call or replaced the service
 * call by a simulated result. */
#define KIVFAGENT_SUCCESS 0
/* The call to the service failed in transport, or a transfer operation ran before any
 * initialization connected the library; also an internal allocation failure. */
#define KIVFAGENT_FAILURE 1
/* A record pointer argument is null, or an upload gives data with a negative data_len. */
#define KIVFAGENT_INVALID_ARG 2
/* An initialization could not obtain the service or set up its connection. */
#define KIVFAGENT_SERVICE_UNAVAILABLE 7

/* Result callback: called with the address of a kivfagent_result; its return value is ignored. */
typedef void* (*kivfagent_result_cb)(void* result);

typedef struct kivfagent_init_params {
    uint32_t init_value;           /* handed to the service unchanged */
    const char* init_text;         /* may be null: sent empty */
    kivfagent_result_cb result_cb; /* may be null: results are dropped */
} kivfagent_init_params;

typedef struct kivfagent_transfer_params {
    uint8_t head[16];       /* opaque, passed byte for byte */
    double number1;         /* passed unchanged */
    const char* text1;      /* may be null */
    const char* text2;      /* may be null */
    const char* text3;      /* may be null; never sent by the cancel operation */
    uint32_t transactionId; /* the client's identifier of the transfer */
    const char* text4;      /* may be null */
    double number2;         /* passed unchanged */
} kivfagent_transfer_params;

typedef struct kivfagent_upload_params {
    uint8_t head[16];    /* opaque, passed byte for byte */
    uint32_t number1;    /* passed unchanged */
    uint16_t number2;    /* passed unchanged */
    const uint8_t* data; /* bytes to upload; may be null (then none are sent) */
    int32_t data_len;    /* byte count at data; sent even when data is null; with data not
                            null it must not be negative */
    const char* text1;   /* may be null */
} kivfagent_upload_params;

typedef struct kivfagent_result {
    int32_t errorCode;      /* the service's error code of the transfer */
    char text1[256];        /* the service's first text, NUL-terminated, cut to 255 characters */
    uint64_t number1;       /* the service's number */
    const uint8_t* data;    /* the service's bytes; null when data_len is 0 */
    uint64_t data_len;      /* byte count at data */
    const char* text2;      /* the service's second text; null when empty */
    uint32_t transactionId; /* the transfer this result belongs to */
    const char* httpResp;   /* HTTP response text; null when there is none */
} kivfagent_result;

/* Connects to the service on first use, stores params->result_cb as the result callback and
 * registers with the service. Returns the service's answer, 2 for a null record, 7 when the
 * service cannot be obtained, 1 on a transport failure. */
KIVFAGENT_API int kivfagent_initialize(const kivfagent_init_params* params);

/* As kivfagent_initialize(); when the service accepts the initialization with 0, also starts the
 * download described by transfer. Returns the initialization's answer when it is not 0, else the
 * start's answer; 2 if either record is null, 7 and 1 as above. */
KIVFAGENT_API int kivfagent_init_start_download(const kivfagent_init_params* params,
                                                const kivfagent_transfer_params* transfer);

/* Starts a download. Returns the service's answer, 2 for a null record, 1 when the library is
 * not initialized or on a transport failure. */
KIVFAGENT_API int kivfagent_start_download(const kivfagent_transfer_params* transfer);

/* Cancels a download; text3 is not sent. Results as kivfagent_start_download(). */
KIVFAGENT_API int kivfagent_cancel_download(const kivfagent_transfer_params* transfer);

/* Sends an upload with a copy of its bytes. Returns the service's answer, 2 for a null record or
 * for data given with a negative data_len, 1 when not initialized or on a transport failure. */
KIVFAGENT_API int kivfagent_upload_request(const kivfagent_upload_params* upload);

/* Aliases: each calls its kivfagent_* namesake and returns its result. */
KIVFAGENT_API int yurnfagent_initialize(const kivfagent_init_params* params);
KIVFAGENT_API int yurnfagent_init_start_download(const kivfagent_init_params* params,
                                                 const kivfagent_transfer_params* transfer);
KIVFAGENT_API int yurnfagent_start_download(const kivfagent_transfer_params* transfer);
KIVFAGENT_API int yurnfagent_cancel_download(const kivfagent_transfer_params* transfer);
KIVFAGENT_API int yurnfagent_upload_request(const kivfagent_upload_params* upload);

#ifdef __cplusplus
}
#endif

#endif /* KIV_FILE_AGENT_H */
