// The other process of the service-side tests: serves a CallingProcessService as the instance
// named by its argument, writes "ready" to standard output, and serves until it is killed.

#include <hidl/HidlTransportSupport.h>
#include <stdio.h>

#include "calling_process_service.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: calling_process_peer INSTANCE\n");
        return 2;
    }
    ::android::hardware::configureRpcThreadpool(2, /*callerWillJoin=*/true);
    ::android::sp<CallingProcessService> service = new CallingProcessService;
    if (service->registerAsService(argv[1]) != ::android::OK) return 1;
    printf("ready\n");
    fflush(stdout);
    ::android::hardware::joinRpcThreadpool();
    return 0;
}
