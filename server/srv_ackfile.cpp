// The acknowledgement file (see srv_ackfile.h).
#include "srv_ackfile.h"

#include <cstring>

#include "byte_io.h"
#include "os_layer.h"

namespace zepa::srv {

namespace {

constexpr uint8_t kMagic[4] = {0x17, 0x41, 0x4B, 0x17};
// The records follow the 4 magic bytes and the 2-byte count.
constexpr size_t kRecordsAt = 6;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// The number of leading bytes that identify the client, and whether the
// process part (characters 4-7) of a generated name is to be skipped.
struct StableKey {
    size_t length;
    bool skip_process;
};

// The order of the tests matters, since a pipe name of 15 printable characters would also pass as
// a generated one. For TCP the key is the 8 hex digits and the colon: "0A00002B:1" and
// "0A00002B:2" are the same client. A name that fits no pattern is compared whole.
StableKey stable_key(const char* n) {
    bool tcp = n[8] == ':';
    for (int i = 0; i < 8 && tcp; ++i) tcp = is_hex(n[i]);
    if (tcp) return {9, false};
    if (std::memcmp(n, "LOCAL_PIPE_", 11) == 0) return {11, false};
    // A generated name: 15 characters without blanks, ended by NUL or blank.
    bool generated = n[15] == 0 || n[15] == ' ';
    for (int i = 0; i < 15 && generated; ++i) {
        const unsigned char c = static_cast<unsigned char>(n[i]);
        generated = c > ' ' && c < 0x7F;
    }
    if (generated) return {15, true};
    return {kAckNameSize, false};
}

}  // namespace

bool srv_ack_same_client(const char* a, const char* b) {
    const StableKey ka = stable_key(a), kb = stable_key(b);
    if (ka.length != kb.length || ka.skip_process != kb.skip_process) return false;
    if (!ka.skip_process) return std::memcmp(a, b, ka.length) == 0;
    // Compares characters 0-2 and 7-14 and leaves out 3-6, the process part.
    return std::memcmp(a, b, 3) == 0 && std::memcmp(a + 7, b + 7, ka.length - 7) == 0;
}

void SrvAckFile::set_open_budget(std::function<bool()> reserve, std::function<void()> release) {
    reserve_ = std::move(reserve);
    release_ = std::move(release);
}

void SrvAckFile::encode(const SrvAckRecord* records, int count, uint8_t out[kAckFileSize]) {
    // Clears the unused slots too, so the image has the same size and defined content whatever the
    // count.
    std::memset(out, 0, kAckFileSize);
    ByteWriter w(out, kAckFileSize);
    w.bytes(0, kMagic, 4);
    w.i16(4, static_cast<int16_t>(count));
    for (int i = 0; i < count; ++i) {
        const size_t at = kRecordsAt + kAckRecordSize * static_cast<size_t>(i);
        w.bytes(at, records[i].name, kAckNameSize);
        w.i32(at + kAckNameSize, records[i].time);
    }
}

// On failure records and *count may already be changed, so the caller must reset its count, as
// load does.
bool SrvAckFile::decode(const uint8_t* in, size_t n, SrvAckRecord* records, int* count) {
    if (n != kAckFileSize || std::memcmp(in, kMagic, 4) != 0) return false;
    ByteReader r(in, n);
    const int c = r.i16(4);
    // Has to come before the loop, which would otherwise write past the caller's array.
    if (c < 0 || c > kAckMaxRecords) return false;
    for (int i = 0; i < c; ++i) {
        const size_t at = kRecordsAt + kAckRecordSize * static_cast<size_t>(i);
        r.bytes(at, records[i].name, kAckNameSize);
        records[i].time = r.i32(at + kAckNameSize);
    }
    *count = c;
    return r.ok();
}

int SrvAckFile::load(const std::string& path, std::string* error) {
    close();
    path_ = path;
    count_ = 0;
    // A missing file is no error: load succeeds with no handle, and the first add creates the file
    // under the path kept above.
    if (os_exist(path.c_str()) != 0) return 0;
    const int h = os_open(path.c_str(), OS_READWRITE);
    if (h < 0) {
        if (error) *error = "cannot open";
        return -1;
    }
    uint8_t bytes[kAckFileSize + 1];
    // One byte more than the format: a longer file is as bad as a shorter one.
    int got = 0;
    // A read may return fewer bytes than asked for, so it is repeated until the buffer is full or
    // nothing more comes.
    while (got < static_cast<int>(sizeof bytes)) {
        const int n = os_read(h, bytes + got, static_cast<int>(sizeof bytes) - got);
        if (n <= 0) break;
        got += n;
    }
    if (!decode(bytes, static_cast<size_t>(got), records_, &count_)) {
        os_close(h);
        count_ = 0;
        if (error) *error = "not an acknowledgement file";
        return -1;
    }
    handle_ = h;
    if (reserve_) reserve_();
    return 0;
}

// Can be called repeatedly, as release_ runs only when a handle was open. The records stay in
// memory, and a later add writes them out again.
void SrvAckFile::close() {
    if (handle_ < 0) return;
    os_close(handle_);
    handle_ = -1;
    if (release_) release_();
}

// Needs an open handle. A failed write closes the file, after which find and remove answer 0 until
// an add opens it again.
int SrvAckFile::write_whole() {
    uint8_t bytes[kAckFileSize];
    encode(records_, count_, bytes);
    if (os_write_at(handle_, bytes, 0, static_cast<int>(kAckFileSize)) != 0) {
        close();
        return -112;
    }
    os_flush(handle_);
    return 0;
}

int SrvAckFile::add(const char* name, int32_t time) {
    if (count_ == kAckMaxRecords) {
        // A full table drops its oldest record, the one at index 0, as new ones go to the end.
        std::memmove(records_, records_ + 1, sizeof(SrvAckRecord) * (kAckMaxRecords - 1));
        --count_;
    }
    SrvAckRecord& r = records_[count_++];
    std::memcpy(r.name, name, kAckNameSize);
    r.time = time;
    // The record is already in memory here. If the budget or the open refuses, it stays there and
    // goes out with the next add that succeeds.
    if (handle_ < 0) {
        if (reserve_ && !reserve_()) return -178;
        handle_ = os_open(path_.c_str(), OS_READWRITE | OS_CREATE);
        if (handle_ < 0) {
            // Saves the error code before handle_ is set back to the one value that means closed;
            // the reservation is given back as well.
            const int rc = handle_;
            handle_ = -1;
            if (release_) release_();
            return rc;
        }
    }
    return write_whole();
}

int SrvAckFile::find(const char* name, int32_t time) const {
    // Records held only in memory are not reported while the file is closed.
    if (handle_ < 0) return 0;
    for (int i = 0; i < count_; ++i)
        if (records_[i].time == time && srv_ack_same_client(records_[i].name, name)) return 1;
    return 0;
}

int SrvAckFile::remove(const char* name, int32_t time) {
    if (handle_ < 0) return 0;
    int removed = 0;
    // The commit comes on the connection that recorded the acknowledgement,
    // so its whole name is compared: another process of the same host that
    // committed in the same second keeps its own record.
    for (int i = 0; i < count_;) {
        if (records_[i].time == time && std::memcmp(records_[i].name, name, kAckNameSize) == 0) {
            std::memmove(records_ + i, records_ + i + 1, sizeof(SrvAckRecord) * static_cast<size_t>(count_ - i - 1));
            // The index stays put because the next record has moved into this slot. With 3 records
            // and a match at 0, two move down, slot 2 is cleared and index 0 is tested again.
            records_[--count_] = SrvAckRecord {};
            ++removed;
        } else {
            ++i;
        }
    }
    if (removed == 0) return 0;
    const int rc = write_whole();
    return rc < 0 ? rc : removed;
}

}  // namespace zepa::srv
