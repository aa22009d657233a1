/* A client of the installed package: built once through find_package(kiv_file_agent) and once
 * through pkg-config, against the installed header and library only. */
#include <kiv_file_agent.h>
#include <stdio.h>

static int expect(const char* call, int got, int want) {
    if (got == want) {
        return 0;
    }
    fprintf(stderr, "%s returned %d, expected %d\n", call, got, want);
    return 1;
}

int main(void) {
    int failures = 0;
    /* A null record is refused before anything else: 2. */
    failures += expect("kivfagent_start_download(NULL)", kivfagent_start_download(NULL), 2);
    /* No service is registered in this process: 7. */
    kivfagent_init_params init = {0, "consumer", NULL};
    failures += expect("kivfagent_initialize(&init)", kivfagent_initialize(&init), 7);
    if (failures == 0) {
        printf("consumer: ok\n");
    }
    return failures == 0 ? 0 : 1;
}
