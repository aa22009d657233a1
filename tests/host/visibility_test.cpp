// Objects of classes defined in a library built with hidden visibility are full citizens of the
// host layer: their type information matches across libraries and they take part in death
// notification. This holds because every polymorphic class of the layer has its vtable and
// type information in the layer's own library.

#include <gtest/gtest.h>
#include <hidl/HostServiceManagement.h>
#include <stdio.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "visibility_probe.h"

namespace {

using android::RefBase;
using android::sp;
using android::hardware::hidl_death_recipient;
using android::hardware::hidl_string;
using android::hidl::base::V1_0::IBase;

std::mutex gMutex;
std::condition_variable gDied;
uint64_t gCookie = 0;  // guarded by gMutex

void onDied(uint64_t cookie) {
    std::lock_guard<std::mutex> lock(gMutex);
    gCookie = cookie;
    gDied.notify_all();
}

TEST(VisibilityTest, HiddenLibraryObjectsWorkAcrossLibraries) {
    sp<IBase> service(kivProbeNewService());
    sp<hidl_death_recipient> recipient(kivProbeNewRecipient(&onDied));

    RefBase* serviceBase = service.get();
    RefBase* recipientBase = recipient.get();
    EXPECT_EQ(dynamic_cast<IBase*>(serviceBase), service.get());
    EXPECT_EQ(dynamic_cast<hidl_death_recipient*>(recipientBase), recipient.get());

    std::string descriptor;
    ASSERT_TRUE(service->interfaceDescriptor([&](const hidl_string& d) { descriptor = d; }).isOk());
    EXPECT_EQ(descriptor, kProbeDescriptor);

    ASSERT_TRUE(service->linkToDeath(recipient, 77).withDefault(false));
    android::hardware::host::killService(service);
    std::unique_lock<std::mutex> lock(gMutex);
    EXPECT_TRUE(gDied.wait_for(lock, std::chrono::seconds(60), [] { return gCookie == 77; }));
}

// The probe library defines no vtable or type information of a class of the layer: each has a
// key function in the layer, so the library refers to the one copy instead of making its own.
TEST(VisibilityTest, LayerClassesHaveOneVtable) {
    FILE* nm = popen("nm --defined-only " KIV_PROBE_LIBRARY, "r");
    ASSERT_NE(nm, nullptr);
    std::vector<std::string> copies;
    size_t symbols = 0;
    char line[1024];
    while (fgets(line, sizeof(line), nm) != nullptr) {
        ++symbols;
        std::string text(line);
        // A class of namespace android, not e.g. a function type that mentions one.
        for (const char* prefix : {" _ZTVN7android", " _ZTIN7android", " _ZTSN7android"}) {
            if (text.find(prefix) != std::string::npos) copies.push_back(text);
        }
    }
    EXPECT_EQ(pclose(nm), 0);
    EXPECT_GT(symbols, 0u);
    EXPECT_TRUE(copies.empty()) << copies.size() << " copies, first: " << copies.front();
}

}  // namespace
