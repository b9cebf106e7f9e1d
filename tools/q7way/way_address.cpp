/*
 * Turns the engine's position stack into readable block addresses and into a list of blocks to
 * dump. The stack runs from the vertex back towards the root, so both results are reversed to read
 * from the top down. The dump itself is left to the q7da utility, run once for each block.
 */
#include "way_address.h"

#include <unistd.h>

#include <climits>
#include <cstdio>

#include "common/spawn.h"

namespace zepa::way {

std::string way_address_text(const TREECB* h) {
    std::vector<std::pair<int32_t, int32_t>> pairs;  // the vertex first
    const STACK* n = h->top;
    // Entries of kind 2 below the top are the reference hops that led to the vertex; the first
    // other kind ends its address.
    if (n != nullptr) {
        pairs.emplace_back(n->block, n->offset);
        for (n = n->next; n != nullptr && n->kind == 2; n = n->next) pairs.emplace_back(n->block, n->offset);
    }
    std::string out;
    size_t count = pairs.size();
    // Pairs nearest the vertex are kept; the dots stand for the earlier hops left out.
    if (count > WAY_MAX_PAIRS) {
        out += "... ";
        count = WAY_MAX_PAIRS;
    }
    for (size_t i = count; i-- > 0;) {
        char buf[64];
        std::snprintf(buf, sizeof buf, "#%ld-%04X   ", static_cast<long>(pairs[i].first),
                      static_cast<unsigned>(pairs[i].second + 26));
        out += buf;
    }
    return out;
}

std::vector<int32_t> way_path_blocks(const TREECB* h) {
    std::vector<int32_t> blocks;
    for (const STACK* n = h->top; n != nullptr && blocks.size() < WAY_MAX_DUMP_BLOCKS; n = n->next) {
        // Only neighbours are merged: a stack of blocks 9, 9, 4, 1 gives 1, 4, 9.
        if (!blocks.empty() && blocks.back() == n->block) continue;
        blocks.push_back(n->block);
        if (n->block == 1) break;
    }
    return std::vector<int32_t>(blocks.rbegin(), blocks.rend());
}

namespace {

// The DA-file utility beside this program, else the one on PATH.
std::string q7da_program() {
    char self[PATH_MAX];
    // readlink adds no terminating zero, so the string is built from the returned length.
    const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
        std::string dir(self, static_cast<size_t>(n));
        dir.resize(dir.find_last_of('/') + 1);
        const std::string beside = dir + "q7da";
        if (access(beside.c_str(), X_OK) == 0) return beside;
    }
    return "q7da";
}

// Dots in directories and leading dots of the name do not count: "a.b/file" and ".file" have no
// extension.
bool has_extension(const std::string& name) {
    size_t base = name.find_last_of('/');
    base = base == std::string::npos ? 0 : base + 1;
    while (base < name.size() && name[base] == '.') ++base;
    return name.find('.', base) != std::string::npos;
}

}  // namespace

void way_dump_blocks(const std::vector<int32_t>& blocks, const std::string& file) {
    // Buffered text must go out first, or the utility's output would appear ahead of it.
    std::fflush(stdout);
    if (!has_extension(file)) {
        std::printf("\nNo block dump: \"%s\" has no extension\n", file.c_str());
        return;
    }
    // A name that starts with '-' would be read as an option.
    const std::string name = file[0] == '-' ? "./" + file : file;
    const std::string program = q7da_program();
    for (int32_t b : blocks) {
        const std::string range = "-r" + std::to_string(b) + ":" + std::to_string(b);
        tools::spawn_wait({program, "d", "-v5", "-u", range, name});
    }
}

}  // namespace zepa::way
