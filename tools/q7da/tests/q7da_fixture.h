// Shared fixture of the q7da tests: a fresh temporary directory as the
// current directory, a runner of the built program (build/bin/q7da, found
// through ZEPA_BUILD_DIR), a small writer of DA files and tree blocks, and
// a reader that opens a file through the engine's DA layer and lists the
// tree it holds, following references.
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "q7zepa32.h"
#include "attach.h"
#include "block_cache.h"
#include "dafile.h"
#include "engine_params.h"

extern char** environ;

namespace q7test {

using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

inline void put16(Bytes& b, size_t at, int v) {
    b[at] = static_cast<uint8_t>(v);
    b[at + 1] = static_cast<uint8_t>(v >> 8);
}
inline void put32(Bytes& b, size_t at, int32_t v) {
    for (size_t i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
inline int get16(const Bytes& b, size_t at) { return b[at] | (b[at + 1] << 8); }
inline int32_t get32(const Bytes& b, size_t at) {
    return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24));
}

// ---- vertices ---------------------------------------------------------------

inline Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}
inline Bytes text(const std::string& s) {
    Bytes b(s.size() + 1);
    b[0] = static_cast<uint8_t>(s.size());
    for (size_t i = 0; i < s.size(); ++i) b[i + 1] = static_cast<uint8_t>(s[i]);
    return b;
}
inline Bytes u16le(int v) { return {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)}; }
inline Bytes i32le(int32_t v) {
    Bytes b(4);
    put32(b, 0, v);
    return b;
}
// A TEXT key with TEXT data, EMPTY data, or a subtree.
inline Bytes v_text(const std::string& key, const std::string& data) { return cat({{0x09}, text(key), text(data)}); }
inline Bytes v_empty(const std::string& key) { return cat({{0x01}, text(key)}); }
inline Bytes v_struct(const std::string& key, const Bytes& children) {
    return cat({{0x89}, text(key), u16le(static_cast<int>(children.size())), children, {0xB1}});
}
// A CHAR key (key type 2) with LONG data (data code 4).
inline Bytes v_char_long(int8_t key, int32_t data) { return cat({{0x22, static_cast<uint8_t>(key)}, i32le(data)}); }
// A SHORT key with TEXT data.
inline Bytes v_short_text(int16_t key, const std::string& data) { return cat({{0x0B}, u16le(key), text(data)}); }
inline Bytes v_log_s(const std::string& key, const Bytes& bytes) {
    return cat({{0x81}, text(key), {static_cast<uint8_t>(bytes.size())}, bytes});
}
// Long byte data of n bytes (i % 251) under a TEXT key: a LOG_L subtree of the
// length vertex and chunks of at most `chunk` bytes.
inline Bytes v_log_l(const std::string& key, size_t n, size_t chunk) {
    Bytes children = cat({{0x20}, i32le(static_cast<int32_t>(n))});
    for (size_t at = 0; at < n; at += chunk) {
        const size_t m = n - at < chunk ? n - at : chunk;
        Bytes c{0x80, static_cast<uint8_t>(m)};
        for (size_t i = 0; i < m; ++i) c.push_back(static_cast<uint8_t>((at + i) % 251));
        children = cat({children, c});
    }
    return cat({{0x79}, text(key), u16le(static_cast<int>(children.size())), children, {0xB1}});
}
// A REF_G with a TEXT key to a stored address.
inline Bytes v_ref(const std::string& key, int32_t address) { return cat({{0xE9}, text(key), i32le(address)}); }

constexpr char kRootWord[] = "ZEPA  Version 5.72  11.02.2013";

// ---- blocks and files -------------------------------------------------------

struct Block {
    Bytes run;             // the vertices of the run at the block's start
    uint8_t end = 0xB1;    // its end marker
    bool free = false;
    int32_t next = 0;      // free blocks
    int32_t fcounter = 3;
};

struct DaImage {
    int block_size = 1024;
    int blk0_size = 163;
    int32_t fcounter = 3;
    uint16_t flags = 0;
    uint8_t code_t = 0;
    int32_t freelist = 0;
    int16_t year = 2021;
    bool ark = false;                   // references and own addresses as block numbers
    std::vector<Block> blocks;          // blocks 1..n
    int32_t notused() const { return static_cast<int32_t>(blocks.size()) + 1; }
    int32_t ref(int32_t b) const { return ark ? b : b * block_size; }

    Bytes header() const {
        Bytes h(static_cast<size_t>(block_size), 0);
        const int16_t t[6] = {year, 5, 6, 7, 8, 9};
        for (size_t i = 0; i < 6; ++i) put16(h, 2 * i, t[i]);
        put32(h, 12, fcounter);
        put16(h, 16, flags);
        put16(h, 18, blk0_size);
        put16(h, 20, block_size);
        put16(h, 22, block_size - 18);
        put32(h, 24, freelist);
        put32(h, 28, notused());
        put32(h, 32, notused());
        put32(h, 36, 0x5A455041);
        std::memcpy(h.data() + 40, "5.72", 5);
        if (blk0_size >= 147) std::memcpy(h.data() + 47, "ZP$$$$$$.$SJ", 12);
        if (blk0_size == 163) h[45] = code_t;
        return h;
    }
    Bytes block(size_t i) const {
        const Block& blk = blocks[i];
        const int32_t n = static_cast<int32_t>(i) + 1;
        Bytes b(static_cast<size_t>(block_size), 0);
        const int16_t t[6] = {year, 5, 6, 7, 8, 9};
        for (size_t k = 0; k < 6; ++k) put16(b, 2 * k, t[k]);
        put32(b, 12, blk.fcounter);
        if (blk.free) {
            put16(b, 16, 0x40);
            put32(b, 18, blk.next);
            return b;
        }
        put16(b, 18, static_cast<int>(blk.run.size()));
        put32(b, 22, ref(n));
        std::memcpy(b.data() + 26, blk.run.data(), blk.run.size());
        b[26 + blk.run.size()] = blk.end;
        return b;
    }
    Bytes bytes() const {
        Bytes out = header();
        for (size_t i = 0; i < blocks.size(); ++i) {
            Bytes b = block(i);
            out.insert(out.end(), b.begin(), b.end());
        }
        return out;
    }
    void write(const std::string& path) const { write_file(path, bytes()); }
};

// The root block's run: the version vertex with the level-1 vertices below it.
inline Bytes root_run(const Bytes& level1) { return v_struct(kRootWord, level1); }

// A tree of three levels over four blocks, with a free block:
//   block 1: root / alpha="one", beta{1:100000, 200:"x"}, REF gamma -> 2
//   block 2: gamma="three", REF kappa -> 3            (closed by END_G)
//   block 3: kappa=LOG_S 01 02 03, lambda=LOG_L of 300 bytes, omega
//                                                     (closed by END_G)
//   block 4: free
inline DaImage sample_tree(int block_size = 1024, bool ark = false) {
    DaImage img;
    img.block_size = block_size;
    img.ark = ark;
    if (ark) {
        img.blk0_size = 167;
        img.year = 121;
    }
    const Bytes beta = cat({v_char_long(1, 100000), v_short_text(200, "x")});
    img.blocks.push_back({root_run(cat({v_text("alpha", "one"), v_struct("beta", beta), v_ref("gamma", img.ref(2))}))});
    img.blocks.push_back({cat({v_text("gamma", "three"), v_ref("kappa", img.ref(3))})});
    const size_t chunk = block_size == 1024 || block_size == 512 ? 249 : 255;
    img.blocks.push_back({cat({v_log_s("kappa", {1, 2, 3}), v_log_l("lambda", 300, chunk), v_empty("omega")})});
    img.blocks.push_back({{}, 0xB1, true, 0});
    img.freelist = 4;
    return img;
}

// The lines the sample tree lists (see list_tree).
inline std::vector<std::string> sample_listing() {
    return {"0 ZEPA  Version 5.72  11.02.2013", "1 alpha=one", "1 beta", "2 #1=100000", "2 #200=x",
            "1 gamma=three", "1 kappa=LOG_S:3", "1 lambda=LOG_L:300", "1 omega"};
}

// ---- the program ------------------------------------------------------------

struct RunResult {
    int rc = -1;
    bool exited = false;  // ended by exit (not by a signal)
    std::string out;
};

inline std::string q7da_path() {
    const char* dir = std::getenv("ZEPA_BUILD_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/bin/q7da";
}

inline RunResult q7da(const std::vector<std::string>& args) {
    RunResult r;
    int fds[2];
    if (pipe(fds) != 0) return r;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_addclose(&fa, fds[0]);
    const std::string prog = q7da_path();
    std::vector<std::string> all{prog};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    const int err = posix_spawn(&pid, prog.c_str(), &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(fds[1]);
    if (err != 0) {
        close(fds[0]);
        return r;
    }
    char buf[4096];
    ssize_t n = 0;
    while ((n = read(fds[0], buf, sizeof buf)) > 0) r.out.append(buf, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    r.exited = WIFEXITED(status);
    r.rc = r.exited ? WEXITSTATUS(status) : -1;
    return r;
}

// ---- reading through the engine's DA layer -----------------------------------

// Lists a tree through the DA layer: one line per vertex, "depth key[=data]",
// references followed (a MinKEY placeholder skipped). The user area of a block
// starts at its offset 18: used count at 0, vertices from 8.
class TreeLister {
public:
    explicit TreeLister(zepa::DAFILE* f) : f_(f) {}
    std::vector<std::string> lines;
    bool ok = true;

    void list() { run(1, 0); }

private:
    void run(int32_t block, int depth) {
        int e = 0;
        const uint8_t* u = zepa::dio_get_block(&e, f_, &block);
        if (u == nullptr) {
            ok = false;
            return;
        }
        const Bytes area(u, u + f_->hdr.block_size - 18);
        zepa::dio_unpin(&e, f_, &block);
        const size_t used = static_cast<size_t>(get16(area, 0));
        level(area, 8, 8 + used, depth);
    }
    void level(const Bytes& a, size_t pos, size_t end, int depth) {
        while (ok && pos < end) {
            const uint8_t c = a[pos];
            const int kt = c & 7, dc = c >> 3;
            size_t p = pos + 1;
            std::string key;
            if (kt == 1) {
                key.assign(reinterpret_cast<const char*>(&a[p + 1]), a[p]);
                p += 1 + a[p];
            } else if (kt >= 2 && kt <= 4) {
                const size_t w = kt == 2 ? 1 : kt == 3 ? 2 : 4;
                int32_t v = w == 1 ? static_cast<int8_t>(a[p]) : w == 2 ? static_cast<int16_t>(get16(a, p)) : get32(a, p);
                key = "#" + std::to_string(v);
                p += w;
            }
            std::string line = std::to_string(depth) + " " + key;
            if (dc == 28 || dc == 29) {
                const int32_t ref = get32(a, p);
                run(ref / f_->hdr.block_size, depth);
                pos = p + 4;
                continue;
            }
            if (kt == 7) {
                pos = p;
                continue;
            }
            if (dc == 1) {
                line += "=" + std::string(reinterpret_cast<const char*>(&a[p + 1]), a[p]);
                p += 1 + a[p];
            } else if (dc == 4) {
                line += "=" + std::to_string(get32(a, p));
                p += 4;
            } else if (dc == 16) {
                line += "=LOG_S:" + std::to_string(a[p]);
                p += 1 + a[p];
            }
            if (dc == 15) {
                // Long data: the length vertex (code 0x20) opens the subtree.
                line += "=LOG_L:" + std::to_string(get32(a, p + 3));
                p += 2 + static_cast<size_t>(get16(a, p)) + 1;
                lines.push_back(line);
                pos = p;
                continue;
            }
            lines.push_back(line);
            if (dc == 17) {
                const size_t len = static_cast<size_t>(get16(a, p));
                level(a, p + 2, p + 2 + len, depth + 1);
                p += 2 + len + 1;
            } else if (dc != 0 && dc != 1 && dc != 4 && dc != 16) {
                ok = false;
                return;
            }
            pos = p;
        }
    }
    zepa::DAFILE* f_;
};

class Q7daTest : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/zepa-q7da-XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        old_cwd_ = std::filesystem::current_path();
        std::filesystem::current_path(dir_);
        zepa::dll_attach();
        zepa::eng().flags.store(0x801 | Q7FLAG_NO_MSGLIB | Q7FLAG_SILENT);
    }
    void TearDown() override {
        zepa::dio_cleanup();
        zepa::eng().flags.store(0x801);
        zepa::dll_detach();
        std::filesystem::current_path(old_cwd_);
        std::filesystem::remove_all(dir_);
    }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }

    zepa::DAFILE* open_da(const std::string& name, int mode, int* err = nullptr) {
        int e = 0;
        zepa::DAFILE* f = zepa::dio_open(&e, path(name).c_str(), mode, nullptr, nullptr, nullptr);
        if (err != nullptr) *err = e;
        return f;
    }

    // The tree of `name` as the DA layer reads it; empty when it does not open.
    std::vector<std::string> engine_listing(const std::string& name) {
        int e = 0;
        zepa::DAFILE* f = open_da(name, 'r', &e);
        if (f == nullptr) {
            ADD_FAILURE() << "the DA layer does not open " << name << ": " << e;
            return {};
        }
        TreeLister lister(f);
        lister.list();
        zepa::dio_close(&e, f, nullptr);
        EXPECT_TRUE(lister.ok) << name;
        return lister.lines;
    }

    // The names in the test directory.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::directory_iterator(dir_)) out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }

    std::string dir_;
    std::filesystem::path old_cwd_;
};

}  // namespace q7test
