// The host property store, laid out like a device's: a fixed area of entries that readers
// search and copy without a lock.
//
// Publication rules:
//  - An entry's key is set once, by a writer holding gWriteMutex, with a release store of a
//    heap copy that is never freed. Keys are never removed, so a reader that meets an empty
//    entry on its probe sequence knows the key is absent.
//  - An entry's value is guarded by a sequence lock: the writer makes `serial` odd, stores the
//    words, and makes it even again. A reader copies the words between two loads of `serial`
//    and retries when the copy may be torn (odd, or changed). The words are atomics so the
//    copy is no data race; their acquire loads keep the second serial load after the copy and
//    their release stores keep the odd serial before the new words, without a fence.

#include <cutils/HostProperties.h>
#include <cutils/properties.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <thread>

namespace {

constexpr size_t kEntryCount = 1024;
constexpr size_t kValueWords = 12;
static_assert(kValueWords * sizeof(uint64_t) >= PROPERTY_VALUE_MAX, "value does not fit");

struct Entry {
    std::atomic<const char*> key;
    std::atomic<uint32_t> serial;
    std::atomic<uint32_t> length;
    std::atomic<uint64_t> words[kValueWords];  // NUL-terminated text, zero-padded
};

// Zero-initialised before any code runs: every entry empty, every value "".
Entry gEntries[kEntryCount];

// Serialises writers; readers never take it.
std::mutex gWriteMutex;

size_t hashOf(const char* key) {
    const size_t length = strlen(key);
    uint64_t h = 0x9E3779B97F4A7C15ull ^ length;
    size_t i = 0;
    for (; i + 8 <= length; i += 8) {
        uint64_t word;
        memcpy(&word, key + i, 8);
        h = (h ^ word) * 0xff51afd7ed558ccdull;
        h ^= h >> 32;
    }
    uint64_t tail = 0;
    memcpy(&tail, key + i, length - i);
    h = (h ^ tail) * 0xc4ceb9fe1a85ec53ull;
    h ^= h >> 29;
    return h % kEntryCount;
}

// The entry holding `key`, or null. Lock-free.
Entry* findEntry(const char* key) {
    size_t index = hashOf(key);
    for (size_t probe = 0; probe < kEntryCount; ++probe) {
        Entry& entry = gEntries[(index + probe) % kEntryCount];
        const char* entryKey = entry.key.load(std::memory_order_acquire);
        if (entryKey == nullptr) return nullptr;
        if (strcmp(entryKey, key) == 0) return &entry;
    }
    return nullptr;
}

// The entry holding `key`, claiming an empty one when there is none; null when the store is
// full. Caller holds gWriteMutex.
Entry* findOrAddEntry(const char* key) {
    size_t index = hashOf(key);
    for (size_t probe = 0; probe < kEntryCount; ++probe) {
        Entry& entry = gEntries[(index + probe) % kEntryCount];
        const char* entryKey = entry.key.load(std::memory_order_relaxed);
        if (entryKey == nullptr) {
            size_t length = strlen(key);
            char* copy = new char[length + 1];
            memcpy(copy, key, length + 1);
            entry.key.store(copy, std::memory_order_release);
            return &entry;
        }
        if (strcmp(entryKey, key) == 0) return &entry;
    }
    return nullptr;
}

// Caller holds gWriteMutex; `length` < PROPERTY_VALUE_MAX.
void storeValue(Entry& entry, const char* value, size_t length) {
    uint64_t words[kValueWords] = {};
    memcpy(words, value, length);
    uint32_t serial = entry.serial.load(std::memory_order_relaxed);
    entry.serial.store(serial + 1, std::memory_order_relaxed);
    entry.length.store(static_cast<uint32_t>(length), std::memory_order_release);
    for (size_t i = 0; i < kValueWords; ++i) {
        entry.words[i].store(words[i], std::memory_order_release);
    }
    entry.serial.store(serial + 2, std::memory_order_release);
}

size_t loadValue(const Entry& entry, char* out) {
    uint64_t words[kValueWords];
    size_t length;
    for (;;) {
        uint32_t before = entry.serial.load(std::memory_order_acquire);
        if ((before & 1) != 0) {
            std::this_thread::yield();
            continue;
        }
        length = entry.length.load(std::memory_order_acquire);
        const size_t used = length / 8 + 1;
        for (size_t i = 0; i < used; ++i) {
            words[i] = entry.words[i].load(std::memory_order_acquire);
        }
        if (entry.serial.load(std::memory_order_acquire) == before) break;
    }
    memcpy(out, words, length);
    out[length] = '\0';
    return length;
}

int copyDefault(char* value, const char* defaultValue) {
    if (defaultValue == nullptr) defaultValue = "";
    size_t length = strnlen(defaultValue, PROPERTY_VALUE_MAX - 1);
    memcpy(value, defaultValue, length);
    value[length] = '\0';
    return static_cast<int>(length);
}

}  // namespace

extern "C" int property_get(const char* key, char* value, const char* default_value) {
    if (key != nullptr) {
        if (const Entry* entry = findEntry(key)) {
            size_t length = loadValue(*entry, value);
            if (length != 0) return static_cast<int>(length);
        }
    }
    return copyDefault(value, default_value);
}

extern "C" int property_set(const char* key, const char* value) {
    if (key == nullptr || key[0] == '\0') return -1;
    if (value == nullptr) value = "";
    size_t length = strnlen(value, PROPERTY_VALUE_MAX);
    if (length >= PROPERTY_VALUE_MAX) return -1;

    std::lock_guard<std::mutex> lock(gWriteMutex);
    // Clearing a property that was never set needs no entry.
    Entry* entry = length == 0 ? findEntry(key) : findOrAddEntry(key);
    if (entry == nullptr) return length == 0 ? 0 : -1;
    storeValue(*entry, value, length);
    return 0;
}

namespace android {
namespace host {

void clearAllProperties() {
    std::lock_guard<std::mutex> lock(gWriteMutex);
    for (Entry& entry : gEntries) {
        if (entry.key.load(std::memory_order_relaxed) != nullptr) storeValue(entry, "", 0);
    }
}

}  // namespace host
}  // namespace android
