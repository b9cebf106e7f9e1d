// The acknowledgement file "ZP$$$$$$.$AK": the pairs (client name, journal
// time) of two-phase commits whose remote half has not been committed yet.
//
// Stored format, 2006 bytes, little-endian, kept whole in memory and
// rewritten whole: magic 0x17 'A' 'K' 0x17, i16 record count 0..100, then
// 100 records of 20 bytes {char[16] client name, i32 journal time}; records
// beyond the count are zero bytes.
//
// A client that crashed reconnects under a new name (a new TCP port, a new
// pipe number), so records are matched by the stable part of the name only
// (srv_ack_same_client).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace zepa::srv {

constexpr size_t kAckFileSize = 2006;
constexpr int kAckMaxRecords = 100;
constexpr size_t kAckRecordSize = 20;
constexpr size_t kAckNameSize = 16;

struct SrvAckRecord {
    char name[kAckNameSize] = {};
    int32_t time = 0;
};

// True when two 16-byte client names name the same client across a
// reconnection: a TCP name "aabbccdd:port" is compared without its port, a
// pipe name "LOCAL_PIPE_nn" without its counter, a generated 15-character
// name without its characters 4-7 (the process part); any other name whole.
bool srv_ack_same_client(const char* a, const char* b);

class SrvAckFile {
public:
    // Keeps the server's count of open files: `reserve` takes one slot (false
    // when the count is at its limit), `release` gives it back.
    void set_open_budget(std::function<bool()> reserve, std::function<void()> release);

    // Opens the file read-write. A missing file gives an empty list (the file
    // is created by the first add). 0, or -1 for a file that is not 2006
    // bytes with the magic and a count of 0..100 (`error` gets the reason).
    int load(const std::string& path, std::string* error);
    void close();
    bool is_open() const { return handle_ >= 0; }

    // Appends a record, dropping the oldest when 100 are stored, and writes
    // the file. 0, -178 (no room to open the file), the create error, or
    // -112 (not written; the file is closed). The record stays in memory in
    // every case.
    int add(const char* name, int32_t time);
    // 1 when the file is open and holds a record of this client and time.
    int find(const char* name, int32_t time) const;
    // Removes every record of this exact name and time and rewrites the
    // file when any was removed: the number removed, or -112.
    int remove(const char* name, int32_t time);

    int count() const { return count_; }
    const SrvAckRecord& record(int i) const { return records_[i]; }

    // The stored form of a list, and its reader (false for bad bytes).
    static void encode(const SrvAckRecord* records, int count, uint8_t out[kAckFileSize]);
    static bool decode(const uint8_t* in, size_t n, SrvAckRecord* records, int* count);

private:
    int write_whole();

    std::string path_;
    int handle_ = -1;
    int count_ = 0;
    SrvAckRecord records_[kAckMaxRecords];
    std::function<bool()> reserve_;
    std::function<void()> release_;
};

}  // namespace zepa::srv
