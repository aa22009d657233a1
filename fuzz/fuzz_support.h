#pragma once

// Helpers shared by the fuzz targets: a reader that turns the fuzzer's bytes into fields, texts
// in buffers of exactly their size (so AddressSanitizer sees a read past their end), a check
// that ends the run with a message, and a model of the test hooks that does not use the
// library's code.

#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/asan_interface.h>
#define KIV_FUZZ_POISON(address, size) ASAN_POISON_MEMORY_REGION(address, size)
#define KIV_FUZZ_UNPOISON(address, size) ASAN_UNPOISON_MEMORY_REGION(address, size)
#endif
#endif
#ifndef KIV_FUZZ_POISON
#define KIV_FUZZ_POISON(address, size) ((void)(address), (void)(size))
#define KIV_FUZZ_UNPOISON(address, size) ((void)(address), (void)(size))
#endif

// A failed check aborts, which libFuzzer reports as a crash and saves the input for.
#define FUZZ_CHECK(condition)                                                             \
    do {                                                                                  \
        if (!(condition)) {                                                               \
            fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            abort();                                                                      \
        }                                                                                 \
    } while (0)

namespace kivfuzz {

constexpr char kManufacturerProperty[] = "ro.product.manufacturer";
constexpr char kModelProperty[] = "ro.product.model";
constexpr char kReturnCodeProperty[] = "vendor.ruv.yurn.test.lub.api.return.code";
constexpr char kMuteProperty[] = "vendor.ruv.yurn.test.lub.mute.cb";
constexpr char kCallbackCodeProperty[] = "vendor.ruv.yurn.test.lub.cb.code";
constexpr char kHttpRespProperty[] = "vendor.ruv.yurn.test.lub.cb.http.resp";

// Reads fields front to back; past the end every read gives zeros or nothing, so any input is
// a valid one.
class FuzzInput {
  public:
    FuzzInput(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    size_t remaining() const { return mSize - mPos; }

    uint8_t byte() { return mPos < mSize ? mData[mPos++] : 0; }

    // sizeof(T) bytes, little end first, as the raw bits of T.
    template <typename T>
    T number() {
        unsigned char raw[sizeof(T)] = {};
        for (unsigned char& b : raw) b = byte();
        T value;
        memcpy(&value, raw, sizeof(value));
        return value;
    }

    // Up to `count` bytes, fewer at the end of the input.
    std::string bytes(size_t count) {
        const size_t n = count < remaining() ? count : remaining();
        std::string out(reinterpret_cast<const char*>(mData + mPos), n);
        mPos += n;
        return out;
    }

    // A byte string of any content, NULs included: a length byte, 255 followed by a 16-bit
    // length adding to it for longer ones, then the bytes.
    std::string text() {
        size_t length = byte();
        if (length == 255) length += number<uint16_t>();
        return bytes(length);
    }

  private:
    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
};

// A client's text: null, or the fuzzer's bytes plus a terminating NUL in a heap block of
// exactly that size. As a C string it ends at its first NUL.
class HeapText {
  public:
    HeapText() = default;
    explicit HeapText(const std::string& bytes) : mBuffer(new char[bytes.size() + 1]) {
        memcpy(mBuffer.get(), bytes.data(), bytes.size());
        mBuffer[bytes.size()] = '\0';
        mSize = bytes.size() + 1;
    }

    // Flag bit 0 set: null; else the next text of the input.
    static HeapText read(FuzzInput& in, uint8_t flags) {
        return (flags & 1) != 0 ? HeapText() : HeapText(in.text());
    }

    const char* get() const { return mBuffer.get(); }
    // What a reader of the C string sees: "" for null.
    std::string expected() const { return mBuffer ? std::string(mBuffer.get()) : std::string(); }

    void poison() { KIV_FUZZ_POISON(mBuffer.get(), mSize); }
    void unpoison() { KIV_FUZZ_UNPOISON(mBuffer.get(), mSize); }

  private:
    std::unique_ptr<char[]> mBuffer;
    size_t mSize = 0;
};

// A property value as property_set takes it: cut at its first NUL and to 91 characters.
inline std::string propertyValue(const std::string& bytes) {
    std::string value(bytes.c_str());
    if (value.size() > 91) value.resize(91);
    return value;
}

// Points the host layer at a runtime folder of this process's own, so that a fuzz run never
// reads or fills a user's property area; the folder goes again at exit. Call it before anything
// reads a property.
inline void privateRuntimeDir() {
    static char dir[] = "/tmp/kiv-fuzz-XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        perror("mkdtemp");
        abort();
    }
    setenv("KIV_HOST_RUNTIME_DIR", dir, /*overwrite=*/1);
    atexit([] {
        unlink((std::string(dir) + "/properties").c_str());
        rmdir(dir);
    });
}

// Keeps the library's log lines off standard error unless ANDROID_LOG_TAGS asks for them: the
// log filter reads the variable once, at the first line, so call this before anything logs.
inline void quietLog() { setenv("ANDROID_LOG_TAGS", "*:s", /*overwrite=*/0); }

// The test hooks as the library documents them, written independently of its code.
namespace model {

// atoi: leading blanks, a sign, the digits up to the first other character, 0 without digits;
// a number outside the range of int gives 0.
inline long long hookNumber(const std::string& value) {
    size_t i = 0;
    while (i < value.size() && strchr(" \t\n\v\f\r", value[i]) != nullptr && value[i] != '\0') ++i;
    bool negative = false;
    if (i < value.size() && (value[i] == '+' || value[i] == '-')) negative = value[i++] == '-';
    long long number = 0;
    for (; i < value.size() && value[i] >= '0' && value[i] <= '9'; ++i) {
        number = number * 10 + (value[i] - '0');
        if (number > 2147483648LL) return 0;
    }
    if (negative) number = -number;
    return number < -2147483648LL || number > 2147483647LL ? 0 : number;
}

// The reference-device gate over the two device properties' values ("" when unset).
inline bool gateOpen(const std::string& manufacturer, const std::string& model) {
    return manufacturer == "DRAVENTO" && model.find("for arm") != std::string::npos;
}

inline bool muted(bool gate, const std::string& value) { return gate && hookNumber(value) == 1; }

// A forced code 1..255, else 0.
inline int forcedCode(bool gate, const std::string& value) {
    const long long number = gate ? hookNumber(value) : 0;
    return number >= 1 && number <= 255 ? static_cast<int>(number) : 0;
}

}  // namespace model

}  // namespace kivfuzz
