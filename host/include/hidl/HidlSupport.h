#pragma once

// The value types of HIDL interfaces, laid out as they travel between processes: a string and
// a vector are a pointer at +0, a 32-bit length at +8 and an owns-buffer flag at +12, 16 bytes
// in all; the 3 bytes after the flag are always zero.
//
// An empty string points at one shared static empty text, never at null: the transport copies
// size() + 1 bytes from c_str() for every string of a record, so a string whose buffer is null
// (its 16 bytes zeroed after construction, say) makes the whole call fail. Zero a record's
// storage before its members are constructed, or clear only its gaps, never afterwards. An
// empty vector, by contrast, is all zero.

#include <hidl/Status.h>
#include <stddef.h>
#include <stdint.h>
#include <utils/RefBase.h>
#include <utils/StrongPointer.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct native_handle;
typedef struct native_handle native_handle_t;

namespace android {

namespace hidl {
namespace base {
namespace V1_0 {
struct IBase;
}  // namespace V1_0
}  // namespace base
}  // namespace hidl

namespace hardware {

namespace details {

// Logs `message` at fatal priority and aborts the process.
[[noreturn]] void logAlwaysFatal(const char* message);

}  // namespace details

// A string that owns a NUL-terminated copy of its text, or shares the static empty text.
class hidl_string {
  public:
    hidl_string();
    ~hidl_string();

    hidl_string(const hidl_string& other);
    hidl_string(hidl_string&& other) noexcept;
    // A null `s` gives the empty string.
    hidl_string(const char* s);
    hidl_string(const char* s, size_t length);
    hidl_string(const std::string& s);

    hidl_string& operator=(const hidl_string& other);
    hidl_string& operator=(hidl_string&& other) noexcept;
    hidl_string& operator=(const char* s);
    hidl_string& operator=(const std::string& s);

    // The stored buffer as it is: never null for a string built by these operations.
    const char* c_str() const { return mBuffer; }
    size_t size() const { return mSize; }
    bool empty() const { return mSize == 0; }

    void clear();

    operator std::string() const { return std::string(mBuffer, mSize); }

  private:
    void copyFrom(const char* data, size_t size);
    void moveFrom(hidl_string& other);

    const char* mBuffer;
    uint32_t mSize;
    bool mOwnsBuffer;
    // Zero in every string, so that no stale byte travels with a record.
    uint8_t mPadding[3] __attribute__((unused));
};

static_assert(sizeof(hidl_string) == 16, "hidl_string is 16 bytes on the wire");
static_assert(alignof(hidl_string) == 8, "hidl_string is 8-byte aligned on the wire");

inline bool operator==(const hidl_string& a, const hidl_string& b) {
    return a.size() == b.size() && std::equal(a.c_str(), a.c_str() + a.size(), b.c_str());
}
inline bool operator!=(const hidl_string& a, const hidl_string& b) { return !(a == b); }
inline bool operator==(const hidl_string& a, const char* b) {
    return b != nullptr ? std::string_view(a.c_str(), a.size()) == b : a.empty();
}
inline bool operator==(const char* a, const hidl_string& b) { return b == a; }
inline bool operator!=(const hidl_string& a, const char* b) { return !(a == b); }
inline bool operator!=(const char* a, const hidl_string& b) { return !(b == a); }

// A vector whose buffer is either its own (allocated with new T[]) or borrowed from the caller
// through setToExternal(). Copies always own their buffer.
template <typename T>
class hidl_vec {
  public:
    hidl_vec() : mBuffer(nullptr), mSize(0), mOwnsBuffer(false), mPadding{} {}
    explicit hidl_vec(size_t size) : hidl_vec() { resize(size); }
    hidl_vec(std::initializer_list<T> list) : hidl_vec() { copyFrom(list.begin(), list.size()); }
    hidl_vec(const std::vector<T>& other) : hidl_vec() { copyFrom(other.data(), other.size()); }
    hidl_vec(const hidl_vec& other) : hidl_vec() { copyFrom(other.mBuffer, other.mSize); }
    hidl_vec(hidl_vec&& other) noexcept : hidl_vec() { moveFrom(other); }

    ~hidl_vec() {
        static_assert(sizeof(hidl_vec) == 16, "hidl_vec is 16 bytes on the wire");
        static_assert(alignof(hidl_vec) == 8, "hidl_vec is 8-byte aligned on the wire");
        static_assert(offsetof(hidl_vec, mBuffer) == 0 && offsetof(hidl_vec, mSize) == 8 &&
                              offsetof(hidl_vec, mOwnsBuffer) == 12 &&
                              offsetof(hidl_vec, mPadding) == 13,
                      "hidl_vec layout");
        release();
    }

    hidl_vec& operator=(const hidl_vec& other) {
        if (this != &other) copyFrom(other.mBuffer, other.mSize);
        return *this;
    }
    hidl_vec& operator=(hidl_vec&& other) noexcept {
        if (this != &other) {
            release();
            moveFrom(other);
        }
        return *this;
    }
    hidl_vec& operator=(const std::vector<T>& other) {
        copyFrom(other.data(), other.size());
        return *this;
    }
    hidl_vec& operator=(std::initializer_list<T> list) {
        copyFrom(list.begin(), list.size());
        return *this;
    }

    // Refers to `data` without copying. With `shouldOwn` the vector takes the buffer, which must
    // come from new T[], and deletes it; otherwise the caller keeps it alive while in use.
    void setToExternal(T* data, size_t size, bool shouldOwn = false) {
        checkSize(size);
        release();
        mBuffer = data;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = shouldOwn;
    }

    T* data() { return mBuffer; }
    const T* data() const { return mBuffer; }
    size_t size() const { return mSize; }
    T& operator[](size_t index) { return mBuffer[index]; }
    const T& operator[](size_t index) const { return mBuffer[index]; }

    // Replaces the buffer with an owned one of `size` value-initialised elements, into which
    // the first min(size, size()) elements are carried over. The buffer is never null, even for
    // no elements.
    void resize(size_t size) {
        checkSize(size);
        T* fresh = new T[size]();
        size_t kept = std::min(size, static_cast<size_t>(mSize));
        for (size_t i = 0; i < kept; ++i) {
            fresh[i] = mOwnsBuffer ? std::move(mBuffer[i]) : mBuffer[i];
        }
        release();
        mBuffer = fresh;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = true;
    }

    T* begin() { return mBuffer; }
    T* end() { return mBuffer + mSize; }
    const T* begin() const { return mBuffer; }
    const T* end() const { return mBuffer + mSize; }

    operator std::vector<T>() const { return std::vector<T>(begin(), end()); }

  private:
    static void checkSize(size_t size) {
        if (size > UINT32_MAX)
            details::logAlwaysFatal("hidl_vec can't hold more than 2^32 elements");
    }

    // The new buffer is complete before the old one goes, so `data` may point into it.
    void copyFrom(const T* data, size_t size) {
        checkSize(size);
        T* fresh = size != 0 ? new T[size] : nullptr;
        std::copy(data, data + size, fresh);
        release();
        // A copy of no elements is the all-zero empty vector.
        mBuffer = fresh;
        mSize = static_cast<uint32_t>(size);
        mOwnsBuffer = fresh != nullptr;
    }

    void moveFrom(hidl_vec& other) {
        mBuffer = other.mBuffer;
        mSize = other.mSize;
        mOwnsBuffer = other.mOwnsBuffer;
        other.mBuffer = nullptr;
        other.mSize = 0;
        other.mOwnsBuffer = false;
    }

    void release() {
        if (mOwnsBuffer) delete[] mBuffer;
        mBuffer = nullptr;
        mSize = 0;
        mOwnsBuffer = false;
    }

    T* mBuffer;
    uint32_t mSize;
    bool mOwnsBuffer;
    // Zero in every vector, so that no stale byte travels with a record.
    uint8_t mPadding[3] __attribute__((unused));
};

template <typename T>
bool operator==(const hidl_vec<T>& a, const hidl_vec<T>& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
template <typename T>
bool operator!=(const hidl_vec<T>& a, const hidl_vec<T>& b) {
    return !(a == b);
}

// A fixed array, laid out as T[SIZE1]. Only one dimension is offered on the host.
template <typename T, size_t SIZE1, size_t... SIZES>
class hidl_array;

template <typename T, size_t SIZE1>
class hidl_array<T, SIZE1> {
  public:
    // Value-initialised elements.
    hidl_array() = default;
    // Copies SIZE1 elements from `source`.
    explicit hidl_array(const T* source) { std::copy(source, source + SIZE1, mBuffer); }

    T* data() { return mBuffer; }
    const T* data() const { return mBuffer; }
    T& operator[](size_t index) { return mBuffer[index]; }
    const T& operator[](size_t index) const { return mBuffer[index]; }
    static constexpr size_t size() { return SIZE1; }

    bool operator==(const hidl_array& other) const {
        return std::equal(mBuffer, mBuffer + SIZE1, other.mBuffer);
    }
    bool operator!=(const hidl_array& other) const { return !(*this == other); }

  private:
    T mBuffer[SIZE1] = {};
};

// A file-descriptor bundle passed to IBase::debug(). The host never creates one that owns a
// handle; it only carries the pointer it was given.
class hidl_handle {
  public:
    hidl_handle() = default;
    hidl_handle(const native_handle_t* handle) : mHandle(handle) {}

    const native_handle_t* getNativeHandle() const { return mHandle; }
    operator const native_handle_t*() const { return mHandle; }

  private:
    const native_handle_t* mHandle = nullptr;
};

// Told when a service it was linked to (IBase::linkToDeath) dies, on a thread of the runtime.
class hidl_death_recipient : virtual public RefBase {
  public:
    // `cookie` is the value given when linking; `who` is the service that died.
    virtual void serviceDied(uint64_t cookie,
                             const ::android::wp<::android::hidl::base::V1_0::IBase>& who) = 0;

    ~hidl_death_recipient() override;
};

}  // namespace hardware
}  // namespace android
