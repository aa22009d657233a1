// Gives hidl_string its storage rules and provides the logging abort they rely on. A string built
// here starts out sharing the static empty buffer and owning nothing; given text, it owns a heap
// copy that ends in a zero byte. Constructors and assignments alike go through copyFrom or
// moveFrom, with clear as the way back to the empty state, so ownership changes hands in few
// places.
#define LOG_TAG "HidlSupport"

#include <hidl/HidlSupport.h>
#include <log/log.h>

#include <cstdlib>
#include <cstring>

namespace android {
namespace hardware {

namespace details {

void logAlwaysFatal(const char* message) {
    __android_log_write(ANDROID_LOG_FATAL, LOG_TAG, message);
    abort();
}

}  // namespace details

namespace {

// The one buffer of every empty string.
const char kEmptyString[1] = "";

}  // namespace

hidl_string::hidl_string() : mBuffer(kEmptyString), mSize(0), mOwnsBuffer(false), mPadding{} {}

hidl_string::~hidl_string() {
    static_assert(offsetof(hidl_string, mBuffer) == 0 && offsetof(hidl_string, mSize) == 8 &&
                          offsetof(hidl_string, mOwnsBuffer) == 12 &&
                          offsetof(hidl_string, mPadding) == 13,
                  "hidl_string layout");
    clear();
}

// The delegated constructor comes first because copyFrom runs clear, which reads mOwnsBuffer and
// mBuffer.
hidl_string::hidl_string(const hidl_string& other) : hidl_string() {
    copyFrom(other.mBuffer, other.mSize);
}

hidl_string::hidl_string(hidl_string&& other) noexcept : hidl_string() { moveFrom(other); }

hidl_string::hidl_string(const char* s) : hidl_string() {
    if (s != nullptr) copyFrom(s, strlen(s));
}

hidl_string::hidl_string(const char* s, size_t length) : hidl_string() {
    if (s != nullptr) copyFrom(s, length);
}

hidl_string::hidl_string(const std::string& s) : hidl_string() { copyFrom(s.data(), s.size()); }

hidl_string& hidl_string::operator=(const hidl_string& other) {
    if (this != &other) copyFrom(other.mBuffer, other.mSize);
    return *this;
}

hidl_string& hidl_string::operator=(hidl_string&& other) noexcept {
    // Without this test a self-move would free the buffer in clear and lose the text.
    if (this != &other) {
        clear();
        moveFrom(other);
    }
    return *this;
}

hidl_string& hidl_string::operator=(const char* s) {
    if (s == nullptr) {
        clear();
    } else {
        copyFrom(s, strlen(s));
    }
    return *this;
}

hidl_string& hidl_string::operator=(const std::string& s) {
    copyFrom(s.data(), s.size());
    return *this;
}

void hidl_string::clear() {
    if (mOwnsBuffer) delete[] mBuffer;
    mBuffer = kEmptyString;
    mSize = 0;
    mOwnsBuffer = false;
}

// The new buffer is complete before the old one goes, so `data` may point into it. An empty
// text allocates nothing: it shares kEmptyString.
void hidl_string::copyFrom(const char* data, size_t size) {
    // The size is stored in 32 bits: 4294967295 bytes still fit, while 4294967296 would be stored
    // as 0. The check runs before anything is allocated or freed.
    if (size > UINT32_MAX) details::logAlwaysFatal("hidl_string can't hold more than 2^32 bytes");
    if (size == 0) {
        clear();
        return;
    }
    char* fresh = new char[size + 1];
    memcpy(fresh, data, size);
    fresh[size] = '\0';
    clear();
    mBuffer = fresh;
    mSize = static_cast<uint32_t>(size);
    mOwnsBuffer = true;
}

// Overwrites mBuffer without freeing it, so this string must own nothing on entry; callers come
// from the default constructor or from clear. `other` is left a valid empty string, so just one of
// the two deletes the buffer.
void hidl_string::moveFrom(hidl_string& other) {
    mBuffer = other.mBuffer;
    mSize = other.mSize;
    mOwnsBuffer = other.mOwnsBuffer;
    other.mBuffer = kEmptyString;
    other.mSize = 0;
    other.mOwnsBuffer = false;
}

hidl_death_recipient::~hidl_death_recipient() = default;

}  // namespace hardware
}  // namespace android
