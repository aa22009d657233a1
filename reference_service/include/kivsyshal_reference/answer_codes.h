/*
 * answer_codes.h - the reference IKivsyshal service's answers and result codes
 *
 * The codes below are the service's answers and the errorCode of its results. Each is the
 * number of the HTTP status that the result's httpResp text names. All of them lie above 255,
 * so they never collide with the library's own codes (0, 1, 2, 7) or with a code that a test
 * property forces (1..255).
 */
#ifndef KIVSYSHAL_REFERENCE_ANSWER_CODES_H
#define KIVSYSHAL_REFERENCE_ANSWER_CODES_H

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
/* Answer: the service is shut down, its root could not be opened, or the calling client has
 * its full share of transfers accepted and not yet reported.
 * "HTTP/1.1 503 Service Unavailable". */
#define KIVSYSHAL_REF_UNAVAILABLE 503

#endif /* KIVSYSHAL_REFERENCE_ANSWER_CODES_H */
