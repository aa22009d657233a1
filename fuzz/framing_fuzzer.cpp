// The framing of the host transport as it reads from a socket: the input is a sequence of
// records, each a 2-byte little-endian length (0xfffe: the largest record, 0xffff: one byte over
// it) and that many bytes (fewer when the input ends). Each record goes into a SOCK_SEQPACKET
// socket pair and the transport's reader (FrameReader, what a connection reads with) takes what
// arrived; at the end the writing end is closed. What the reader makes of it (whole messages,
// a message under way, a framing error) must be what a plain model of the framing says, byte
// for byte, and nothing it holds may exceed what arrived.

#include <hidl/HostWireFormat.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "SocketBytes.h"
#include "fuzz_support.h"

namespace {

namespace host = ::android::hardware::host;
using host::WireHeader;
using host::details::FrameReader;

struct Message {
    WireHeader header;
    std::vector<uint8_t> payload;
};

// The framing as written down: what a receiver must make of each record.
class Model {
  public:
    // false once the framing is broken.
    bool add(const std::vector<uint8_t>& record, std::vector<Message>* messages) {
        if (record.size() > host::kRecordBytes) return false;
        size_t at = 0;
        if (!mInMessage) {
            if (record.size() < sizeof(WireHeader)) return false;
            memcpy(&mCurrent.header, record.data(), sizeof(WireHeader));
            const WireHeader& h = mCurrent.header;
            if (h.payloadSize > host::kMaxTransactionBytes || h.flags > host::kWireLastKind ||
                h.reserved != 0) {
                return false;
            }
            mCurrent.payload.clear();
            mInMessage = true;
            at = sizeof(WireHeader);
        } else if (record.empty()) {
            return false;
        }
        const size_t chunk = record.size() - at;
        if (chunk > mCurrent.header.payloadSize - mCurrent.payload.size()) return false;
        mCurrent.payload.insert(mCurrent.payload.end(), record.begin() + at, record.end());
        if (mCurrent.payload.size() == mCurrent.header.payloadSize) {
            mInMessage = false;
            messages->push_back(mCurrent);
        }
        return true;
    }
    bool inMessage() const { return mInMessage; }

  private:
    bool mInMessage = false;
    Message mCurrent{};
};

// Reads whatever the socket holds; false once the reader refused the framing or saw the end.
bool drain(FrameReader* reader, int fd, std::vector<Message>* messages, bool* refused) {
    for (;;) {
        Message m{};
        ucred sender{};
        const FrameReader::Result result =
                reader->read(fd, /*block=*/false, &m.header, &m.payload, &sender);
        switch (result) {
            case FrameReader::Result::kMessage:
                FUZZ_CHECK(sender.pid == getpid() && sender.uid == getuid());
                FUZZ_CHECK(m.payload.size() == m.header.payloadSize);
                messages->push_back(std::move(m));
                break;
            case FrameReader::Result::kPartial:
                FUZZ_CHECK(reader->inMessage());
                // Held as it arrives, never as announced (the vector may round up by 2x).
                FUZZ_CHECK(reader->held() <= 2 * host::kMaxTransactionBytes);
                break;
            case FrameReader::Result::kNone:
                return true;
            case FrameReader::Result::kBadFraming:
                FUZZ_CHECK(!reader->error().empty());
                *refused = true;
                return false;
            case FrameReader::Result::kEnded:
                return false;
        }
    }
}

bool sameMessages(const std::vector<Message>& a, const std::vector<Message>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (memcmp(&a[i].header, &b[i].header, sizeof(WireHeader)) != 0 ||
            a[i].payload != b[i].payload) {
            return false;
        }
    }
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    int fds[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) == 0);
    FUZZ_CHECK(host::details::passCredentials(fds[0]));
    // Room for the largest record and its accounting in the socket.
    const int room = 4 * 1024 * 1024;
    (void)setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &room, sizeof(room));

    FrameReader reader;
    Model model;
    std::vector<Message> read;
    std::vector<Message> expected;
    bool modelBroken = false;
    bool refused = false;
    bool open = true;
    size_t at = 0;
    while (at + 2 <= size && open && !modelBroken) {
        size_t length = static_cast<size_t>(data[at]) | static_cast<size_t>(data[at + 1]) << 8;
        at += 2;
        if (length == 0xfffe) length = host::kRecordBytes;
        if (length == 0xffff) length = host::kRecordBytes + 1;
        std::vector<uint8_t> record(length, 0);
        const size_t given = std::min(length, size - at);
        if (given > 0) memcpy(record.data(), data + at, given);
        at += given;
        if (send(fds[1], record.data(), record.size(), MSG_NOSIGNAL | MSG_DONTWAIT) !=
            static_cast<ssize_t>(record.size())) {
            break;  // the socket took no more: the rest never arrives
        }
        modelBroken = !model.add(record, &expected);
        open = drain(&reader, fds[0], &read, &refused);
    }
    close(fds[1]);
    if (open) open = drain(&reader, fds[0], &read, &refused);
    close(fds[0]);

    FUZZ_CHECK(sameMessages(read, expected));
    // A broken framing is refused at the record that breaks it, and only then.
    FUZZ_CHECK(refused == modelBroken);
    FUZZ_CHECK(refused || reader.inMessage() == model.inMessage());
    return 0;
}
