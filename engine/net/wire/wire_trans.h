// The transaction messages: tBeg with its items and the grant records of
// its reply, tEnd with its records, tAck.
//
// tBeg: at 6 i16 file items (remote and local), at 8 i16 tree items, at 10
// the transaction mode, at 11 i16 wait in seconds, items from 13: 7 remote
// file {i32 file identity, i16 server file handle, access letter}, 1 the
// same without the letter, 2 local file (NUL-terminated name), 3 tree
// {i32 tree identity, i32 process handle}, 17 end. Grant records from 13:
// 4 header refresh (37 bytes), 5 block to drop (11), 6 cursor (11 + 10 n),
// 17 end.
// tEnd: at 6 i32 journal time, at 10 the sub-code ('e', 'B', 'i'), records
// from 11: 3 header (37), 1 kept block (11), 2 cursor (11 + 10 n), 17 end.
// tAck: length 10, at 6 i32 journal time; the result at 4 is 1 or 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zepa::wire {

constexpr size_t kTransItemsAt = 13;
constexpr size_t kTendItemsAt = 11;
constexpr size_t kTackSize = 10;
constexpr size_t kTendAckSize = 12;
constexpr size_t kTendBudget = 8169;  // the client's count of tEnd record bytes
constexpr size_t kCursorNodeSize = 10;

// A cursor node on the wire: i16 saved level, node kind, cursor state, i32
// block, i16 offset.
struct CursorNode {
    uint16_t level = 0;
    uint8_t kind = 0, state = 0;
    int32_t block = 0;
    int16_t offset = 0;
};
void encode_cursor_node(uint8_t* msg, size_t size, size_t at, const CursorNode& n);
CursorNode decode_cursor_node(const uint8_t* msg, size_t n, size_t at);

// The header fields of grant record 4 and tEnd record 3.
struct TransHeaderFields {
    uint8_t cordt[12] = {};
    int32_t fcounter = 0;
    uint16_t flags = 0;
    int32_t freelist = 0, notused = 0, space = 0;
};

// Builds a tBeg in a buffer; finish() returns the length, 0 when an item
// did not fit.
class TBegWriter {
public:
    TBegWriter(uint8_t* out, size_t size, char mode, int16_t wait_seconds);
    void remote_file(int32_t file_id, int16_t handle, char access);
    void local_file(const std::string& full_name);
    void tree(int32_t tree_id, int32_t process);
    size_t finish();

private:
    bool room(size_t n);
    uint8_t* out_;
    size_t size_, at_ = kTransItemsAt;
    int files_ = 0, trees_ = 0;
    bool ok_;
};

// One grant record of a tBeg reply.
struct GrantRecord {
    int type = 0;  // 4, 5 or 6
    int32_t id = 0;  // file identity (4, 5) or tree identity (6)
    TransHeaderFields header;  // 4
    int32_t block = 0;  // 5
    std::vector<CursorNode> nodes;  // 6
};
// Reads the records of a reply of `n` bytes up to the end record: 0, or
// -176 for another type or a record cut by the end (the records before it
// are in `out`).
int decode_grant_records(const uint8_t* msg, size_t n, std::vector<GrantRecord>* out);

// Builds a tEnd; records are counted against the 8169-byte budget.
class TEndWriter {
public:
    TEndWriter(uint8_t* out, size_t size, int32_t journal_time, char sub);
    // 0, or -177 when the record does not fit (nothing of it is written).
    int header(int16_t handle, int32_t file_id, const TransHeaderFields& h);
    int block(int32_t file_id, int16_t handle, int32_t block);
    int cursor(int32_t tree_id, int32_t process, const std::vector<CursorNode>& nodes);
    // The length: 12 for 'i', else up to the end record; 0 when it did not fit.
    size_t finish();

private:
    int take(size_t n);
    uint8_t* out_;
    size_t size_, at_ = kTendItemsAt;
    size_t budget_ = kTendBudget;
    char sub_;
    bool ok_;
};

size_t encode_tack(uint8_t* out, size_t size, int32_t journal_time);
int32_t decode_tack_time(const uint8_t* msg, size_t n);

}  // namespace zepa::wire
