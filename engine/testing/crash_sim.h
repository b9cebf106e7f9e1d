// Crash simulator: a test seam over the OS layer's file table that models
// what a disk holds after a power loss.
//
// While a CrashSim is alive it is installed as the file table (as FaultFs
// is; the two do not nest with each other). Every write, cut and flush is an
// event, numbered from 1. Per file it keeps the durable image (what the
// last successful flush made durable; a file's content when it was first
// opened counts as durable) and the writes and cuts since. At the chosen
// event, before that event happens, it takes the crash image: every pending
// write or cut is independently kept or lost (a disk may reorder them), and
// with tearing on, each 512-byte sector of a kept write and the extension of
// the file's size are kept or lost independently as well. Creating,
// renaming and deleting a file are durable at once.
//
// A flush can be made to fail the way Linux fails it: the call reports EIO,
// the pending writes of that file never reach the disk (their pages are
// marked clean), later reads still see them, and a later flush succeeds.
//
// Typical use:
//   zepa::testing::CrashSim sim(k, seed, tear);
//   ... run the engine ...
//   // close the engine's handles without committing, then:
//   sim.write_image();   // the files now hold what the crash left
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zepa::testing {

class CrashSim {
public:
    // crash_at 0: no crash image is taken before the end; write_image then
    // writes the image of the moment it is called.
    explicit CrashSim(int crash_at = 0, uint32_t seed = 1, bool tear = false);
    ~CrashSim();
    CrashSim(const CrashSim&) = delete;
    CrashSim& operator=(const CrashSim&) = delete;

    // Called at the crash, right after the image was taken and written (for
    // a child process that ends there: the image is what it leaves).
    void on_crash(std::function<void()> call);
    // The nth flush from now fails as on Linux (see above).
    void fail_flush_linux(int n);
    // Events (writes, cuts, flushes) seen so far.
    int events() const;
    // True once the crash image has been taken.
    bool crashed() const;
    // Puts the crash image onto the disk: each file the simulator saw gets
    // the image's bytes, or is deleted when the image has no such file.
    // Call after the seam's descriptors are closed; it writes directly.
    void write_image();

    struct Model;  // the bookkeeping (crash_sim.cpp)

private:
    Model* model_;
};

// The multiplier of the crash images that a sweep takes per event: the
// environment variable ZEPA_CRASH_SCALE (long runs), else 1.
int crash_sweep_scale();

}  // namespace zepa::testing
