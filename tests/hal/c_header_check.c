/* The public header as a C99 client sees it: it must compile as C, and the record layout seen
 * from C must be the one that C++ sees. */
#include <stddef.h>

#include "kiv_file_agent.h"

size_t kiv_c_layout(int which) {
    switch (which) {
        case 0:
            return sizeof(kivfagent_init_params);
        case 1:
            return sizeof(kivfagent_transfer_params);
        case 2:
            return sizeof(kivfagent_upload_params);
        case 3:
            return sizeof(kivfagent_result);
        case 4:
            return offsetof(kivfagent_transfer_params, transactionId);
        case 5:
            return offsetof(kivfagent_upload_params, data_len);
        case 6:
            return offsetof(kivfagent_result, httpResp);
        default:
            return 0;
    }
}

/* Both name families are callable from C with the documented types. */
typedef int (*kiv_c_init_fn)(const kivfagent_init_params*);
typedef int (*kiv_c_transfer_fn)(const kivfagent_transfer_params*);
const void* kiv_c_entry_points[] = {
        (const void*)(kiv_c_init_fn)kivfagent_initialize,
        (const void*)(kiv_c_init_fn)yurnfagent_initialize,
        (const void*)(kiv_c_transfer_fn)kivfagent_start_download,
        (const void*)(kiv_c_transfer_fn)yurnfagent_cancel_download,
};
