#pragma once

// Host only: the property area's file and limits, loading a file of properties, and what tests
// need to reset or break the area.
//
// The area is the file "properties" in the host runtime folder (<host/RuntimeDir.h>). The first
// process that needs it creates it (mode 0600). A process refuses to use a file that is not a
// regular file, is a symbolic link, is owned by another user, can be written by group or others,
// or has the wrong size (a file shorter than the format included, even an empty one: the creator
// formats it under a name of its own and links it into place only when it is whole), magic or
// version: it then logs one error line naming the file and the reason, reads every property as
// absent and fails every write. Nothing is repaired, re-formatted or replaced.
//
// Names: one character or more of A-Z a-z 0-9 _ - . : @, neither beginning nor ending with '.',
// without ".."; as on a device, a name may be as long as the area has room for. Values: at most
// PROP_VALUE_MAX - 1 (91) characters, "" included (a property may exist with an empty value); a
// property whose name starts with "ro." may hold up to kPropertyLongValueMax, which only
// __system_property_read_callback() gives whole.

#include <chrono>
#include <cstddef>
#include <string>

namespace android {
namespace host {

constexpr size_t kPropertyLongValueMax = 4095;

// The longest line of a property file (without its line end) that loadPropertyFile() reads.
constexpr size_t kPropertyFileLineMax = 8192;

// The area file's name inside the runtime folder.
constexpr char kPropertyAreaFileName[] = "properties";

// Makes every property unset, in every process that shares the area. Safe to call while other
// threads or processes read or write properties.
void clearAllProperties();

// Sets the properties of a file of "name=value" lines, as a device loads its build properties:
// blanks around the name and the value are dropped; blank lines and lines whose first non-blank
// character is '#' are skipped; a value may be empty (the property is set to ""). Every good line
// is applied, also when others are bad. Returns true when the file was read and every line
// applied; otherwise false with one "PATH:LINE: reason" line per fault in *error (may be null).
// A line longer than kPropertyFileLineMax characters is a fault that ends the reading: the rest
// of the file is not read (so a file without line ends, such as /dev/zero, is never read whole).
bool loadPropertyFile(const char* path, std::string* error);

// Whether the name is one the area accepts; when not, *reason (may be null) says why.
bool isValidPropertyName(const char* name, std::string* reason);

// For tests of a writer's death: the next property write of this process kills it (SIGKILL) at
// the given point. kNone turns it off.
enum class PropertyWriteStep {
    kNone = 0,
    kMarked,             // the write is marked in progress, nothing else changed
    kHalfValue,          // half of the new value's words written into the spare slot
    kValueWritten,       // the spare slot holds the new value, not yet in force
    kValuePublished,     // the new value in force, the area serial not yet advanced
    kNameCopied,         // a new property's name copied into the pool, not yet reserved
    kNameReserved,       // the pool space reserved, the entry not yet published
    kEntryPublished,     // the new property visible, the area serial not yet advanced
    kLongBufferTaken,    // a long buffer taken from the pool, not yet held by the slot
    kLongBufferDropped,  // a slot let go of its long buffer, not yet given back to the pool
};
void killAtPropertyWriteStep(PropertyWriteStep step);

// For tests of the order of a write: the next property write of this process that reaches
// `step` calls hook(cookie) there, once, on the writer's thread, with the writer lock held (the
// hook may read properties, not write them). kNone, or a null hook, turns it off.
void onPropertyWriteStep(PropertyWriteStep step, void (*hook)(void* cookie), void* cookie);

// For tests of the order of a read: the next read of the value of property `name` (of any
// property when null; the text must outlive the hook) in this process, by any call, that
// reaches `step` calls hook(cookie) there, once, on the reader's thread; the hook may read and
// write properties.
enum class PropertyReadStep {
    kNone = 0,
    kSerialTaken,  // the entry's serial loaded, the value not yet copied
    kValueCopied,  // the value copied, the serial not yet checked again
    kValueRead,    // a consistent copy taken, not yet handed to the caller
};
void onPropertyReadStep(PropertyReadStep step, const char* name, void (*hook)(void* cookie),
                        void* cookie);

// How long a writer waits for the writer lock before it gives up with an error line (another
// process holds it that long). A lock word that names a thread that does not exist is taken over
// at once, with one warning line.
// Returns the bound in force before. The default is 10 s.
std::chrono::milliseconds setPropertyWriterLockBound(std::chrono::milliseconds bound);

}  // namespace host
}  // namespace android
