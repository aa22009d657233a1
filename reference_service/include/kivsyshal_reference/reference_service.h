/*
 * reference_service.h - the reference IKivsyshal service, embedded in a host process
 *
 * On the host there is no system HAL service, so a demo or test process runs the reference
 * service itself: kivsyshal_reference_start() creates it over a root directory and registers it
 * as the "kivsyshal" instance, where the library's initialization finds it. The service reads
 * and writes files only inside that root (see ReferenceKivsyshal.h for the meaning of each
 * field of the records). Its answers, and the errorCode of its results, are the codes of
 * answer_codes.h.
 */
#ifndef KIVSYSHAL_REFERENCE_SERVICE_H
#define KIVSYSHAL_REFERENCE_SERVICE_H

#include <kivsyshal_reference/answer_codes.h>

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
