// The commands of the DA utility. Each returns the run's exit code and has
// printed its error line, when there was one, itself.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "q7da/block_file.h"
#include "q7da/da_header.h"
#include "q7da/options.h"

namespace zepa::q7da {

// The buffers allocated at start: one block buffer and the 65,280-byte
// work area (the Pack stack, the comparison's second block).
struct Workspace {
    std::vector<uint8_t> block;
    std::vector<uint8_t> work;
};
constexpr size_t WORK_AREA_SIZE = 65280;

int cmd_dump(const Options& opt, Workspace& ws);
int cmd_comp(const Options& opt, Workspace& ws);
int cmd_fix(const Options& opt, Workspace& ws);
int cmd_pack(const Options& opt, Workspace& ws);
int cmd_sjon(const Options& opt, Workspace& ws);
int cmd_undo(const Options& opt, Workspace& ws);
int cmd_recode(const Options& opt, Workspace& ws, int target_code_page);

// The open of Comp, Pack and Undo: the file must carry a header of
// generation 87, 147 or 163 that passes the header check, without a cipher
// and without an unfinished commit. 0 or the exit code (reported).
int open_checked(BlockFile& f, const std::string& name, bool write, DaHeader& h);

// Prints the block-header line of a free or used block ("\nfree #n" or
// "\nused #n" with its time, counter, flags and, for a free block, next).
void print_block_line(const uint8_t* block, int32_t n, int year_add);

// dautil_dump_vertices: the vertices of one tree block. `ark` reads
// references as plain block numbers.
void dump_vertices(const uint8_t* block, int block_size, int32_t notused, bool ark);
// The hexadecimal form of a block's contents.
void dump_hex(const uint8_t* block, int block_size);

}  // namespace zepa::q7da
