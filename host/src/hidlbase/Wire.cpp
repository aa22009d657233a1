// Encoding and decoding of a payload: records with their embedded buffers, numbers.

#include <hidl/HostWireEncoding.h>
#include <string.h>

namespace android {
namespace hardware {
namespace host {

namespace {

// Layout of hidl_string and hidl_vec in a record: buffer pointer at +0, 32-bit length at +8,
// owns-buffer flag at +12, padding to +16.
constexpr size_t kPointerOffset = 0;
constexpr size_t kLengthOffset = 8;
constexpr size_t kOwnsOffset = 12;
// Clearing from kOwnsOffset up to this size covers 16 - 12 = 4 bytes: the flag and the padding
// after it.
constexpr size_t kEmbeddedSize = 16;

}  // namespace

void WireWriter::append(const void* bytes, size_t size) {
    const uint8_t* from = static_cast<const uint8_t*>(bytes);
    mBytes.insert(mBytes.end(), from, from + size);
}

// Appends the fixed part, then each field's bytes in table order with no alignment between them. A
// 16-byte record holding just the string "abc" becomes 16 + 3 + 1 = 20 bytes.
status_t WireWriter::writeRecord(const void* record, const RecordLayout& layout) {
    const uint8_t* base = static_cast<const uint8_t*>(record);
    // Check everything before appending anything, so that a refused record leaves no trace.
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
        const EmbeddedField& field = layout.fields[i];
        if (field.kind == EmbeddedField::kString) {
            const hidl_string* text = reinterpret_cast<const hidl_string*>(base + field.offset);
            if (text->c_str() == nullptr) return BAD_VALUE;
        } else {
            const hidl_vec<uint8_t>* bytes =
                    reinterpret_cast<const hidl_vec<uint8_t>*>(base + field.offset);
            // A null buffer is fine for an empty vector, whereas a string always needs one because
            // its NUL is sent even at length 0.
            if (bytes->data() == nullptr && bytes->size() != 0) return BAD_VALUE;
        }
    }
    const size_t start = mBytes.size();
    append(record, layout.size);
    // Points into mBytes, so it holds only until the next append may reallocate. That is why all
    // slots are patched in this loop, before the loop that appends the buffers.
    uint8_t* fixed = mBytes.data() + start;
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
        const EmbeddedField& field = layout.fields[i];
        uint8_t* slot = fixed + field.offset;
        uint32_t length;
        if (field.kind == EmbeddedField::kString) {
            length = static_cast<uint32_t>(
                    reinterpret_cast<const hidl_string*>(base + field.offset)->size());
        } else {
            length = static_cast<uint32_t>(
                    reinterpret_cast<const hidl_vec<uint8_t>*>(base + field.offset)->size());
        }
        // No address of the sender travels; the length is the one the object reports.
        memset(slot + kPointerOffset, 0, sizeof(void*));
        memcpy(slot + kLengthOffset, &length, sizeof(length));
        memset(slot + kOwnsOffset, 0, kEmbeddedSize - kOwnsOffset);
    }
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
        const EmbeddedField& field = layout.fields[i];
        if (field.kind == EmbeddedField::kString) {
            const hidl_string* text = reinterpret_cast<const hidl_string*>(base + field.offset);
            append(text->c_str(), text->size());
            // The NUL is not counted in the length sent; readRecord expects it as one extra byte.
            mBytes.push_back(0);
        } else {
            const hidl_vec<uint8_t>* bytes =
                    reinterpret_cast<const hidl_vec<uint8_t>*>(base + field.offset);
            if (bytes->size() != 0) append(bytes->data(), bytes->size());
        }
    }
    return OK;
}

bool WireReader::read(void* out, size_t size) {
    // Comparing with what is left avoids the overflow that mPos + size could have. Once mFailed is
    // set, later reads fail too, whatever their size.
    if (mFailed || size > mSize - mPos) {
        mFailed = true;
        return false;
    }
    memcpy(out, mData + mPos, size);
    mPos += size;
    return true;
}

// mPos moves only when the whole record was accepted. After a false return `out` may be partly
// filled, with slots still holding pointer bytes from the message, so it must not be used.
bool WireReader::readRecord(void* out, const RecordLayout& layout) {
    if (mFailed || layout.size > mSize - mPos) {
        mFailed = true;
        return false;
    }
    uint8_t* fixed = static_cast<uint8_t*>(out);
    memcpy(fixed, mData + mPos, layout.size);
    size_t pos = mPos + layout.size;
    for (uint32_t i = 0; i < layout.fieldCount; ++i) {
        const EmbeddedField& field = layout.fields[i];
        uint8_t* slot = fixed + field.offset;
        uint32_t length;
        memcpy(&length, slot + kLengthOffset, sizeof(length));
        const size_t remaining = mSize - pos;
        const uint8_t* buffer = mData + pos;
        // With 4 bytes remaining, a string of length 3 passes if byte 3 is NUL, while length 4 is
        // refused before buffer[length] is read. A vector has no terminator and may use all 4.
        if (field.kind == EmbeddedField::kString) {
            // The text, then its NUL, all inside the message.
            if (static_cast<size_t>(length) >= remaining || buffer[length] != '\0') {
                mFailed = true;
                return false;
            }
            pos += static_cast<size_t>(length) + 1;
        } else {
            if (static_cast<size_t>(length) > remaining) {
                mFailed = true;
                return false;
            }
            if (length == 0) buffer = nullptr;  // an empty vector is all zero
            pos += length;
        }
        // Replaces whatever pointer the message carried with one into the reader's own data.
        // Nothing is copied, so that data must outlive the record, and the cleared owns flag marks
        // the buffer as not the record's to free.
        memcpy(slot + kPointerOffset, &buffer, sizeof(buffer));
        memset(slot + kOwnsOffset, 0, kEmbeddedSize - kOwnsOffset);
    }
    mPos = pos;
    return true;
}

}  // namespace host
}  // namespace hardware
}  // namespace android
