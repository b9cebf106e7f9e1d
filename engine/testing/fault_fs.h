// Test seam over the OS layer's file table (os_file_ops.h).
//
// While a FaultFs is alive it is installed as the file table; its destructor
// restores the previous one. It can:
// - fail the Nth call (counting from 1, from the moment fail_nth is called) of
//   one kind of operation with an errno, once, or every call from the Nth on
//   (fail_from); or make the Nth write a short one (short_write_nth);
// - record the order of writes and flushes (journal()), so a test can check
//   that a journal record was flushed before the block it protects;
// - simulate a power loss: power_loss() undoes, newest first, every write and
//   cut that no flush of that file has made durable since, then the test
//   reopens the files and checks what a crash would have left.
// Only one FaultFs is in effect at a time: a nested one takes over until it
// ends. count() tells how many calls of a kind succeeded. An injected failure
// changes nothing on disk and is not journaled. Calls are counted across all
// threads. The directory sync after a create passes through untouched, so a
// created file survives a power loss (empty unless flushed).
//
// Typical use:
//   zepa::testing::FaultFs fs;
//   fs.fail_nth(zepa::testing::FaultOp::Write, 3, EIO);  // third write fails
//   ... run the engine ...
//   fs.power_loss();                                     // drop unflushed data
#pragma once

#include <cerrno>
#include <string>
#include <vector>

namespace zepa::testing {

enum class FaultOp { Open, Read, Write, Flush, Truncate, Rename, Unlink, Close };

struct FsEvent {
    FaultOp op;
    std::string path;  // the file's name as it was opened
    long long offset;  // writes: where; truncates: the new length
    long long length;  // writes: how many bytes
    std::string to;    // renames: the new name
};

class FaultFs {
public:
    FaultFs();
    ~FaultFs();
    FaultFs(const FaultFs&) = delete;
    FaultFs& operator=(const FaultFs&) = delete;

    // The nth call of `op` from now fails with `error` (errno), once.
    void fail_nth(FaultOp op, int n, int error = EIO);
    // Every call of `op` from the nth on fails (for example a full disk).
    void fail_from(FaultOp op, int n, int error = ENOSPC);
    void clear_faults();
    // The nth pwrite from now moves only half of its bytes (at least one
    // fewer) and reports that short count, as a filling disk does.
    void short_write_nth(int n);

    // Successful writes, truncates, flushes, renames and unlinks in the order
    // they happened.
    const std::vector<FsEvent>& journal() const;
    void clear_journal();
    int count(FaultOp op) const;  // successful calls of `op` so far

    // Undoes every write and truncate not yet made durable by a flush of the
    // same file (fdatasync or fsync), newest first. Open descriptors stay
    // open; their contents are what a crash would have left.
    void power_loss();

    struct State;  // the seam's bookkeeping (fault_fs.cpp)

private:
    State* state_;
};

}  // namespace zepa::testing
