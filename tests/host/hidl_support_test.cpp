// The HIDL value types: their wire layout, the all-zero empty value, and buffer ownership
// (AddressSanitizer reports any leak, double free or use after free).

#include <gtest/gtest.h>
#include <hidl/HidlSupport.h>
#include <stdint.h>
#include <string.h>

#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

using android::hardware::hidl_array;
using android::hardware::hidl_string;
using android::hardware::hidl_vec;

// The three fields of a string or vector, read from its bytes as the other side would.
struct WireFields {
    const void* buffer;
    uint32_t size;
    bool owns;
};

template <typename V>
WireFields wireFieldsOf(const V& value) {
    static_assert(sizeof(V) == 16 && alignof(V) == 8, "16 bytes, 8-aligned");
    unsigned char bytes[16];
    memcpy(bytes, static_cast<const void*>(&value), sizeof(bytes));
    WireFields f;
    memcpy(&f.buffer, bytes + 0, sizeof(f.buffer));
    memcpy(&f.size, bytes + 8, sizeof(f.size));
    f.owns = bytes[12] != 0;
    return f;
}

// Sixteen zero bytes, as in a record cleared with memset after construction, are a valid empty
// vector. For a string they are what a device has too: a null buffer, which c_str() hands back
// unchanged (the transport would fail on it), yet the string can still be measured, copied,
// assigned and destroyed, and a copy or assignment gives a proper string again.
TEST(HidlZeroedTest, ZeroBytesAreAnEmptyVectorAndAStringWithoutBuffer) {
    struct Record {
        uint32_t number;
        hidl_string text;
        hidl_vec<hidl_string> list;
    } record;
    memset(static_cast<void*>(&record), 0, sizeof(record));

    EXPECT_EQ(record.text.c_str(), nullptr);
    EXPECT_EQ(record.text.size(), 0u);
    EXPECT_TRUE(record.text.empty());
    EXPECT_EQ(std::string(record.text), "");
    EXPECT_TRUE(record.text == "");
    hidl_string textCopy(record.text);
    EXPECT_EQ(textCopy.c_str(), hidl_string().c_str());

    EXPECT_EQ(record.list.size(), 0u);
    EXPECT_EQ(record.list.begin(), record.list.end());
    EXPECT_TRUE(std::vector<hidl_string>(record.list).empty());
    hidl_vec<hidl_string> listCopy(record.list);
    EXPECT_EQ(listCopy.size(), 0u);

    record.text = "reused";
    EXPECT_STREQ(record.text.c_str(), "reused");
    record.text.clear();
    EXPECT_EQ(record.text.c_str(), hidl_string().c_str());
    record.list.resize(2);
    EXPECT_STREQ(record.list[1].c_str(), "");
}

// Every empty string, however it became empty, points at one static empty text: never null, and
// never an allocation of its own.
TEST(HidlStringTest, EmptyStringsShareOneStaticBuffer) {
    const char* const shared = hidl_string().c_str();
    ASSERT_NE(shared, nullptr);
    EXPECT_STREQ(shared, "");
    const struct {
        const char* name;
        std::function<hidl_string()> make;
    } kCases[] = {
            {"default", [] { return hidl_string(); }},
            {"from \"\"", [] { return hidl_string(""); }},
            {"from null", [] { return hidl_string(static_cast<const char*>(nullptr)); }},
            {"from empty std::string", [] { return hidl_string(std::string()); }},
            {"from text of length 0", [] { return hidl_string("abc", 0); }},
            {"copy of empty",
             [] {
                 const hidl_string empty;
                 return hidl_string(empty);
             }},
            {"cleared",
             [] {
                 hidl_string s("text");
                 s.clear();
                 return s;
             }},
            {"assigned \"\"",
             [] {
                 hidl_string s("text");
                 s = "";
                 return s;
             }},
            {"assigned null",
             [] {
                 hidl_string s("text");
                 s = static_cast<const char*>(nullptr);
                 return s;
             }},
            {"assigned empty std::string",
             [] {
                 hidl_string s("text");
                 s = std::string();
                 return s;
             }},
            {"assigned an empty string",
             [] {
                 hidl_string s("text");
                 const hidl_string empty;
                 s = empty;
                 return s;
             }},
            {"moved from by construction",
             [] {
                 hidl_string s("text");
                 hidl_string taken(std::move(s));
                 return s;
             }},
            {"moved from by assignment",
             [] {
                 hidl_string s("text");
                 hidl_string taken;
                 taken = std::move(s);
                 return s;
             }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        // Built in place and inspected where it lives: a copy would say nothing about the source.
        alignas(hidl_string) unsigned char storage[sizeof(hidl_string)];
        hidl_string* s = new (storage) hidl_string(c.make());
        WireFields f = wireFieldsOf(*s);
        EXPECT_EQ(f.buffer, shared);
        EXPECT_EQ(s->c_str(), shared);
        EXPECT_EQ(f.size, 0u);
        EXPECT_FALSE(f.owns);
        s->~hidl_string();
    }
}

// Every constructor of a string or vector zeroes the 3 bytes after the owns-buffer flag, so that
// no stale byte of the storage it was built in travels with a record.
TEST(HidlPaddingTest, ConstructorsZeroThePadding) {
    const hidl_string text("text");
    const hidl_vec<uint8_t> bytes{1, 2, 3};
    const struct {
        const char* name;
        std::function<void(void*)> build;
    } kCases[] = {
            {"string default", [](void* p) { new (p) hidl_string(); }},
            {"string from text", [](void* p) { new (p) hidl_string("abc"); }},
            {"string from null", [](void* p) { new (p) hidl_string(nullptr); }},
            {"string from text and length", [](void* p) { new (p) hidl_string("abc", 2); }},
            {"string from std::string", [](void* p) { new (p) hidl_string(std::string("ab")); }},
            {"string copy", [&](void* p) { new (p) hidl_string(text); }},
            {"string move", [](void* p) { new (p) hidl_string(hidl_string("moved")); }},
            {"vector default", [](void* p) { new (p) hidl_vec<uint8_t>(); }},
            {"vector of size", [](void* p) { new (p) hidl_vec<uint8_t>(5); }},
            {"vector from list",
             [](void* p) {
                 new (p) hidl_vec<uint8_t>{4, 5};
             }},
            {"vector from std::vector",
             [](void* p) { new (p) hidl_vec<uint8_t>(std::vector<uint8_t>{6}); }},
            {"vector copy", [&](void* p) { new (p) hidl_vec<uint8_t>(bytes); }},
            {"vector move",
             [](void* p) {
                 new (p) hidl_vec<uint8_t>(hidl_vec<uint8_t>{7, 8});
             }},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.name);
        alignas(8) unsigned char storage[16];
        memset(storage, 0xAA, sizeof(storage));
        c.build(storage);
        EXPECT_EQ(storage[13], 0);
        EXPECT_EQ(storage[14], 0);
        EXPECT_EQ(storage[15], 0);
        if (std::string(c.name).rfind("string", 0) == 0) {
            std::launder(reinterpret_cast<hidl_string*>(storage))->~hidl_string();
        } else {
            std::launder(reinterpret_cast<hidl_vec<uint8_t>*>(storage))->~hidl_vec();
        }
    }
}

// A default vector is all zero, and so is a copy of an empty one.
TEST(HidlVecTest, EmptyVectorsAreAllZero) {
    const unsigned char zeros[16] = {};
    const hidl_vec<uint8_t> empty;
    const hidl_vec<uint8_t> copy(empty);
    const hidl_vec<uint8_t> fromVector{std::vector<uint8_t>()};
    for (const hidl_vec<uint8_t>* v : {&empty, &copy, &fromVector}) {
        EXPECT_EQ(memcmp(static_cast<const void*>(v), zeros, sizeof(zeros)), 0);
    }
}

// c_str() is the stored pointer, whatever it is.
TEST(HidlStringTest, CStrIsTheStoredPointer) {
    for (const char* text : {"", "a", "several words"}) {
        hidl_string s(text);
        EXPECT_EQ(wireFieldsOf(s).buffer, static_cast<const void*>(s.c_str())) << text;
    }
}

// A string's bytes are its buffer, its length and whether it owns the buffer; copies own a
// buffer of their own and moves leave the source empty.
TEST(HidlStringTest, LayoutAndOwnership) {
    hidl_string s(std::string("hello"));
    WireFields f = wireFieldsOf(s);
    EXPECT_EQ(f.buffer, s.c_str());
    EXPECT_EQ(f.size, 5u);
    EXPECT_TRUE(f.owns);

    hidl_string copy = s;
    EXPECT_NE(copy.c_str(), s.c_str());
    EXPECT_EQ(copy, s);
    hidl_string moved = std::move(copy);
    EXPECT_STREQ(copy.c_str(), "");
    EXPECT_EQ(moved, "hello");
    const hidl_string& alias = moved;
    moved = alias;  // self-assignment keeps the text
    EXPECT_EQ(moved, "hello");
    moved = static_cast<const char*>(nullptr);
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(hidl_string(std::string("a\0b", 3)).size(), 3u);
    EXPECT_NE(s, "hell");
}

// resize() gives an owned, zero-filled buffer that keeps the leading elements; even an empty one
// is a real buffer, so data() can go to memcmp() and the like.
TEST(HidlVecTest, ResizeKeepsPrefixAndZeroFills) {
    const struct {
        size_t from;
        size_t to;
    } kCases[] = {{0, 4}, {3, 6}, {5, 2}, {4, 0}};
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::to_string(c.from) + " -> " + std::to_string(c.to));
        std::vector<uint32_t> initial;
        for (size_t i = 0; i < c.from; ++i) initial.push_back(static_cast<uint32_t>(100 + i));
        hidl_vec<uint32_t> v(initial);
        v.resize(c.to);
        ASSERT_EQ(v.size(), c.to);
        for (size_t i = 0; i < c.to; ++i) {
            EXPECT_EQ(v[i], i < c.from ? 100 + i : 0u) << "element " << i;
        }
        EXPECT_NE(v.data(), nullptr);
        EXPECT_TRUE(wireFieldsOf(v).owns);
    }
}

// setToExternal() borrows unless told to own; copies and resizes of a borrowed buffer own a new
// one and leave the borrowed one alone.
TEST(HidlVecTest, ExternalBuffers) {
    uint8_t stackBytes[4] = {1, 2, 3, 4};
    {
        hidl_vec<uint8_t> borrowed;
        borrowed.setToExternal(stackBytes, sizeof(stackBytes));
        WireFields f = wireFieldsOf(borrowed);
        EXPECT_EQ(f.buffer, stackBytes);
        EXPECT_EQ(f.size, 4u);
        EXPECT_FALSE(f.owns);

        hidl_vec<uint8_t> copy = borrowed;
        EXPECT_NE(copy.data(), stackBytes);
        copy[0] = 9;
        EXPECT_EQ(stackBytes[0], 1);

        borrowed.resize(6);
        EXPECT_NE(borrowed.data(), stackBytes);
        EXPECT_EQ(borrowed[3], 4);
        EXPECT_EQ(borrowed[5], 0);
    }
    EXPECT_EQ(stackBytes[3], 4);

    hidl_vec<hidl_string> adopted;
    adopted.setToExternal(new hidl_string[2]{"x", "y"}, 2, true);
    EXPECT_TRUE(wireFieldsOf(adopted).owns);
    adopted = hidl_vec<hidl_string>{"replaced"};  // frees the adopted buffer
    EXPECT_EQ(adopted.size(), 1u);
}

// Vectors of strings copy deeply to and from std::vector, and moves hand the buffer over.
TEST(HidlVecTest, DeepCopiesAndMoves) {
    std::vector<std::string> source{"one", "two", "three"};
    std::vector<hidl_string> hidlSource(source.begin(), source.end());
    hidl_vec<hidl_string> v(hidlSource);
    hidl_vec<hidl_string> copy;
    copy = v;
    copy[0] = "changed";
    EXPECT_EQ(v[0], "one");
    EXPECT_NE(v, copy);

    const hidl_string* buffer = v.data();
    hidl_vec<hidl_string> moved(std::move(v));
    EXPECT_EQ(moved.data(), buffer);
    EXPECT_EQ(v.size(), 0u);
    std::vector<hidl_string> back = moved;
    ASSERT_EQ(back.size(), 3u);
    EXPECT_EQ(back[2], "three");
}

// A vector can hold at most 2^32 - 1 elements; asking for more ends the process with a log line.
TEST(HidlVecDeathTest, ResizeBeyondUint32Aborts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
            {
                unsetenv("ANDROID_LOG_TAGS");
                hidl_vec<uint8_t> v;
                v.resize(static_cast<size_t>(UINT32_MAX) + 1);
            },
            "2\\^32");
}

// A fixed array is its elements, zero until set.
TEST(HidlArrayTest, IsPlainStorage) {
    static_assert(sizeof(hidl_array<uint8_t, 16>) == 16 && alignof(hidl_array<uint8_t, 16>) == 1,
                  "laid out as uint8_t[16]");
    hidl_array<uint8_t, 16> zero;
    const std::vector<uint8_t> zeros(16, 0);
    EXPECT_EQ(zero, (hidl_array<uint8_t, 16>(zeros.data())));
    const uint8_t bytes[16] = {1, 2, 3};
    hidl_array<uint8_t, 16> filled(bytes);
    EXPECT_EQ(filled[2], 3);
    EXPECT_NE(filled, zero);
    EXPECT_EQ(memcmp(filled.data(), bytes, sizeof(bytes)), 0);
}

}  // namespace
