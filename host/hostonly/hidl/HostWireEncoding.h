#pragma once

// Host only: the encoding of the arguments of a call in a payload (<hidl/HostTransport.h> says
// how they are laid out) and their decoding, which checks every length and terminator against
// the bytes that arrived before it uses any of them.

#include <hidl/HidlSupport.h>
#include <stddef.h>
#include <stdint.h>
#include <utils/Errors.h>

#include <vector>

namespace android {
namespace hardware {
namespace host {

// Where a record keeps a string or a vector of bytes: their bytes travel after the record.
struct EmbeddedField {
    enum Kind : uint32_t { kString, kByteVector };
    uint32_t offset;
    Kind kind;
};

struct RecordLayout {
    uint32_t size;  // sizeof the record; a multiple of 8
    const EmbeddedField* fields;
    uint32_t fieldCount;
};

// Storage for a record decoded by WireReader::readRecord. Its strings and vectors point into
// the message and own nothing; it is never destroyed, so it must not outlive the message.
template <typename T>
struct WireRecord {
    alignas(T) unsigned char bytes[sizeof(T)];
    const T& get() const { return *reinterpret_cast<const T*>(bytes); }
};

// Builds a payload.
class WireWriter {
  public:
    WireWriter() { mBytes.reserve(512); }

    // Appends the record and its embedded buffers. BAD_VALUE, and nothing appended, for a
    // string whose c_str() is null or a vector with elements and a null buffer.
    status_t writeRecord(const void* record, const RecordLayout& layout);
    void writeInt32(int32_t value) { append(&value, sizeof(value)); }
    void writeUint32(uint32_t value) { append(&value, sizeof(value)); }

    const uint8_t* data() const { return mBytes.data(); }
    size_t size() const { return mBytes.size(); }
    void clear() { mBytes.clear(); }

  private:
    void append(const void* bytes, size_t size);

    std::vector<uint8_t> mBytes;
};

// Reads a payload front to back. Every read checks the bytes that remain first; after a failed
// read the reader stays failed.
class WireReader {
  public:
    WireReader(const uint8_t* data, size_t size) : mData(data), mSize(size) {}

    // Copies the record's fixed bytes into `out` (layout.size bytes, 8-byte aligned) and points
    // each string and vector at its bytes in the message. false when a length runs past the
    // message or a string lacks its NUL.
    bool readRecord(void* out, const RecordLayout& layout);
    bool readInt32(int32_t* value) { return read(value, sizeof(*value)); }
    bool readUint32(uint32_t* value) { return read(value, sizeof(*value)); }
    // Whether every byte was read and no read failed.
    bool atEnd() const { return !mFailed && mPos == mSize; }

  private:
    bool read(void* out, size_t size);

    const uint8_t* mData;
    size_t mSize;
    size_t mPos = 0;
    bool mFailed = false;
};

}  // namespace host
}  // namespace hardware
}  // namespace android
