// A tester's client of the installed package, in C++: the exported test functions through
// kiv_file_agent_test.h, on a host that install_consumer_test.sh has made a reference device
// with a callback code of 5. Every declaration is used, so one that does not match an export
// fails the link.
#include <kiv_file_agent_test.h>
#include <pthread.h>

#include <cstdio>
#include <cstdlib>

namespace {

int gFailures = 0;

void expect(const char* what, long got, long want) {
    if (got == want) return;
    std::fprintf(stderr, "%s gave %ld, expected %ld\n", what, got, want);
    ++gFailures;
}

}  // namespace

int main() {
    expect("check_if_makemodel_allowed()", check_if_makemodel_allowed(), 1);
    expect("check_property_value(manufacturer)",
           check_property_value("ro.product.manufacturer", "DRAVENTO"), 1);
    expect("is_property_contain(model)", is_property_contain("ro.product.model", "for arm"), 1);
    expect("test_get_prop_return_code()", test_get_prop_return_code(), 0);
    expect("test_get_prop_callbcak_mute()", test_get_prop_callbcak_mute(), 0);
    expect("test_get_prop_callbcak_code()", test_get_prop_callbcak_code(), 5);
    char* httpResp = test_get_prop_httpResp();
    expect("test_get_prop_httpResp() is null", httpResp == nullptr, 1);
    std::free(httpResp);
    // Not initialized: the simulated result has nobody to deliver to, but its thread runs and is
    // left to join.
    expect("test_check_callback_code_n_do(42)", test_check_callback_code_n_do(42), 5);
    expect("pthread_join(test_do_callback_tid, NULL)", pthread_join(test_do_callback_tid, NULL), 0);
    void* (*routine)(void*) = test_do_callback_func;
    expect("test_do_callback_func is exported", routine != nullptr, 1);
    if (gFailures == 0) std::printf("tester: ok\n");
    return gFailures == 0 ? 0 : 1;
}
