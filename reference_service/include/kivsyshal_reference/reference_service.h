/*
 * reference_service.h - the reference IKivsyshal service, embedded in a host process
 *
 * On the host there is no system HAL service, so a demo or test process runs the reference
 * service itself: kivsyshal_reference_start() creates it over a root directory and registers it
 * as the "kivsyshal" instance, where the library's initialization finds it. The service reads
 * and writes files only inside that root (see ReferenceKivsyshal.h for the meaning of each
 * field of the records).
 *
 * The codes below are the service's answers and the errorCode of its results. Each is the
 * number of the HTTP status that the result's httpResp text names. All of them lie above 255,
 * so they never collide with the library's own codes (0, 1, 2, 7) or with a code that a test
 * property forces (1..255).
 */
#ifndef KIVSYSHAL_REFERENCE_SERVICE_H
#define KIVSYSHAL_REFERENCE_SERVICE_H

/* Accepted (answer) or done (result). "HTTP/1.1 200 OK". */
#define KIVSYSHAL_REF_OK 0
/* Answer: an empty or over-long text, or upload bytes that do not match dataLen.
 * "HTTP/1.1 400 Bad Request". */
#define KIVSYSHAL_REF_BAD_REQUEST 400
/* Answer or result: a path that would leave the root (absolute, "..", ".", empty component,
 * symbolic link), a foreign address, or a source that is not a regular file.
 * "HTTP/1.1 403 Forbidden". */
#define KIVSYSHAL_REF_FORBIDDEN 403
/* Result: the source or a directory on the way does not exist. Answer of a cancel that names
 * no queued or running download. "HTTP/1.1 404 Not Found". */
#define KIVSYSHAL_REF_NOT_FOUND 404
/* Result: the destination exists already. Answer: a download with this transactionId is queued
 * or running. "HTTP/1.1 409 Conflict". */
#define KIVSYSHAL_REF_CONFLICT 409
/* Result: the download was cancelled; its partial destination is removed.
 * "HTTP/1.1 499 Client Closed Request". */
#define KIVSYSHAL_REF_CANCELLED 499
/* Result: reading or writing failed; the partial destination is removed.
 * "HTTP/1.1 500 Internal Server Error". */
#define KIVSYSHAL_REF_IO_ERROR 500
/* Answer: the service is shut down, its root could not be opened or its queue is full.
 * "HTTP/1.1 503 Service Unavailable". */
#define KIVSYSHAL_REF_UNAVAILABLE 503

#ifdef __cplusplus
extern "C" {
#endif

/* Creates the reference service over root_dir (an existing directory) and registers it as the
 * "kivsyshal" service instance. Returns 0 on success; a negative errno value when root_dir is
 * null or cannot be opened (-EINVAL, -ENOENT, ...) or when a service started here is still
 * running (-EALREADY); a negative status when the registration fails. */
int kivsyshal_reference_start(const char* root_dir);

/* Withdraws the registration of the service that kivsyshal_reference_start() created, stops its
 * queued and running transfers (removing their partial destinations, without reporting them)
 * and joins its worker threads. Does nothing when no service is running. Must not be called
 * from inside a result callback. */
void kivsyshal_reference_stop(void);

#ifdef __cplusplus
}
#endif

#endif /* KIVSYSHAL_REFERENCE_SERVICE_H */
