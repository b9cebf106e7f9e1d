// zpPack on engine-made files: the packed file holds the same tree (walked
// through the Tree functions), is smaller, passes zpChk and keeps the
// header fields it carries over; the failures leave the source as it was.
#include <sys/resource.h>

#include <csignal>

#include "pack_options.h"
#include "zpchk/tests/tree_files.h"

namespace {

using namespace tooltest;

class ZpPack : public ToolTest {
protected:
    // 10,000 keys with long data on every tenth, then every other key deleted.
    void make_fragmented(const std::string& name) {
        q7daPrm(DAPRM_SET_BLOCK, 2048);
        int err = 0;
        TREECB* h = TreeOpen(&err, name.c_str(), 's');
        ASSERT_NE(h, nullptr) << err;
        for (int32_t k = 0; k < 10000; ++k) {
            ASSERT_GE(TreeSGLVL(h, 0), -8);
            // 7919 shares no factor with 10000, so each key from 0 to 9999 comes up once but out
            // of order: 0, 7919, 5838 and so on. Inserting in scattered order is what leaves the
            // blocks loosely filled.
            const int32_t key = (k * 7919) % 10000;
            if (key % 10 == 0) {
                // Keys here are multiples of ten, so the length runs from 400 to 1090 bytes.
                Bytes data = pattern(static_cast<size_t>(400 + key % 700), key);
                TREE_BYTES pair{static_cast<int32_t>(data.size()), data.data()};
                ASSERT_GE(put_child(h, TREE_T_INT, const_cast<int32_t*>(&key), TREE_T_BYTES, &pair), -8);
            } else {
                char text[40];
                std::snprintf(text, sizeof text, "value of %d", key);
                ASSERT_GE(put_child(h, TREE_T_INT, const_cast<int32_t*>(&key), TREE_T_TEXT, text), -8);
            }
        }
        // Every key with long data is even, so this loop removes all of them; 5,000 odd keys with
        // short texts remain.
        for (int32_t k = 0; k < 10000; k += 2) {
            ASSERT_GE(TreeSGLVL(h, 0), -8);
            ASSERT_GE(TreeSK(h, Dn_Key, Del_Vrt, TREE_T_INT, &k), -8) << k;
        }
        ASSERT_EQ(TreeClose(h), 0);
    }
    static bool exists(const std::string& p) { return std::filesystem::exists(p); }
    // Looks for the suffix of pack_temp_name in the current directory only, not in subdirectories.
    static bool leftovers() {
        for (const auto& e : std::filesystem::directory_iterator("."))
            if (e.path().filename().string().find(".$#&") != std::string::npos) return true;
        return false;
    }
};

TEST_F(ZpPack, FragmentedFilePacksSmallerWithTheSameTree) {
    make_fragmented("data.tre");
    // Header fields the packer carries over.
    Bytes before = read_file("data.tre");
    before[45] = 1;  // code page 1251
    // Eleven bytes are the ten characters of the name and its closing zero.
    std::memcpy(&before[47], "journal.sj", 11);
    before[16] |= 0x08 | 0x10;  // NOSJ and a flag that is not carried over
    write_file("data.tre", before);
    // Taken after the header is patched and before packing, because the packed file replaces this
    // one under the same name.
    const auto content = walk_tree("data.tre");
    ASSERT_EQ(content.size(), 5000u);
    // Inserts out of order and deletes leave a file that the checker passes.
    const RunResult source_check = run_tool("zpChk", {"-p", "data.tre"});
    EXPECT_EQ(source_check.exit_code, 0) << source_check.out;

    // -n skips the free space check, so the result does not depend on how full the disk is.
    const RunResult r = run_tool("zpPack", {"-n", "data.tre"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("The file is packed"), std::string::npos) << r.out;
    const Bytes after = read_file("data.tre");
    EXPECT_LT(after.size(), before.size());
    const long saved = blocks_of(before) - blocks_of(after);
    EXPECT_NE(r.out.find("Blocks saved: " + std::to_string(saved)), std::string::npos) << r.out;
    EXPECT_EQ(walk_tree("data.tre"), content);
    EXPECT_FALSE(leftovers());
    EXPECT_EQ(after[45], 1);
    EXPECT_STREQ(reinterpret_cast<const char*>(&after[47]), "journal.sj");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&after[40])), "5.72");
    // The packer raises the target's counter to the source's but never lowers it, so the test asks
    // for at least the old value.
    EXPECT_GE(get32(after, 12), get32(before, 12));
    // The mask 0x18 covers both bits set above; 0x08 alone must be left, since of the flags only
    // NOSJ is carried over.
    EXPECT_EQ(get16(after, 16) & 0x18, 0x08);
    const RunResult chk = run_tool("zpChk", {"-p", "data.tre"});
    EXPECT_EQ(chk.exit_code, 0) << chk.out;
}

TEST_F(ZpPack, DeepTreeIntoAnotherDirectoryLeavesTheSource) {
    make_deep_tree("deep.tre", 30, 100);
    const Bytes source = read_file("deep.tre");
    std::filesystem::create_directory("out");
    const RunResult r = run_tool("zpPack", {"-n", "-dout", "deep.tre"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(read_file("deep.tre"), source);
    ASSERT_TRUE(exists("out/deep.tre"));
    EXPECT_EQ(walk_tree("out/deep.tre"), walk_tree("deep.tre"));
    // Equal size is accepted here, as a source that is already well filled may have nothing to
    // give up.
    EXPECT_LE(read_file("out/deep.tre").size(), source.size());
    const RunResult chk = run_tool("zpChk", {"-p", "out/deep.tre"});
    EXPECT_EQ(chk.exit_code, 0) << chk.out;
    // -d does not replace a file that is there; -o does.
    const RunResult again = run_tool("zpPack", {"-n", "-dout", "deep.tre"});
    // The refusal is code -103, which the shell sees as 256 - 103 = 153.
    EXPECT_NE(again.exit_code, 0) << again.out;
    EXPECT_NE(again.out.find("The file was not packed"), std::string::npos) << again.out;
    const RunResult over = run_tool("zpPack", {"-n", "-oout", "deep.tre"});
    EXPECT_EQ(over.exit_code, 0) << over.out;
}

// Halving the block size can make the packed file hold more blocks than the source; the packer
// then reports 0 instead of a negative difference.
TEST_F(ZpPack, SmallerBlockSizeNeverReportsNegativeSavings) {
    make_flat_tree("flat.tre", 3000, 2048);
    const RunResult r = run_tool("zpPack", {"-n", "-s1", "flat.tre"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Blocks saved: 0"), std::string::npos) << r.out;
    EXPECT_EQ(block_size_of(read_file("flat.tre")), 1024);
    EXPECT_EQ(walk_tree("flat.tre").size(), 3000u);
}

TEST_F(ZpPack, RefusedFilesKeepTheirBytesAndTheFirstFailureIsTheExitCode) {
    make_flat_tree("good.tre", 200);
    write_file("junk.tre", Bytes(4096, 0x33));
    Bytes ciphered = read_file("good.tre");
    ciphered[16] |= 0x01;  // the cipher flag
    write_file("cipher.tre", ciphered);
    // The last name is refused for its wildcard before any open and matches no file here, so its
    // byte comparison is skipped. Since good.tre follows each refused name and succeeds, a nonzero
    // exit code shows that the first failure is kept.
    for (const std::string name : {"junk.tre", "cipher.tre", "a*.tre"}) {
        const Bytes before = exists(name) ? read_file(name) : Bytes{};
        const RunResult r = run_tool("zpPack", {"-n", name, "good.tre"});
        EXPECT_NE(r.exit_code, 0) << name << r.out;
        EXPECT_NE(r.out.find("The file was not packed"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("The file is packed"), std::string::npos) << r.out;  // good.tre goes on
        if (exists(name)) {
            EXPECT_EQ(read_file(name), before) << name;
        }
    }
    EXPECT_FALSE(leftovers());
}

TEST_F(ZpPack, SameFileUnderAnotherNameAsksAndNoChangesNothing) {
    make_flat_tree("data.tre", 500);
    std::filesystem::create_directory("out");
    // The two paths differ as text, so only the check for the same underlying file can notice that
    // the destination is the source.
    std::filesystem::create_hard_link("data.tre", "out/data.tre");
    const Bytes before = read_file("data.tre");
    const RunResult r = run_tool("zpPack", {"-n", "-dout", "data.tre"}, "n");
    // Declining counts as leaving the file as requested, so the code stays 0 and no failure
    // message is printed.
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Pack the file in place?"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("The file was not packed"), std::string::npos) << r.out;
    EXPECT_EQ(read_file("data.tre"), before);
}

TEST_F(ZpPack, PackStoppedByAFullDiskLeavesTheSource) {
    make_flat_tree("big.tre", 60000);
    const Bytes before = read_file("big.tre");
    // The file size limit makes the copy's writes fail half way, as a full
    // disk would.
    const std::string path = tool_path("zpPack");
    const pid_t pid = fork();
    if (pid == 0) {
        // A new session has no controlling terminal, so the tool cannot read keys from or draw on
        // the one running the tests.
        setsid();
        // The default action of SIGXFSZ would kill the process. Ignored, a setting that survives
        // exec, it lets the write fail with an error that the tool has to handle, and WIFEXITED
        // below can hold.
        signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{static_cast<rlim_t>(before.size() / 2), static_cast<rlim_t>(before.size() / 2)};
        // Set in the child after the fork, so the limit does not touch the test process itself.
        setrlimit(RLIMIT_FSIZE, &limit);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(path.c_str(), path.c_str(), "-n", "big.tre", static_cast<char*>(nullptr));
        // Reached only if exec fails; _exit leaves without running the exit handlers or flushing
        // the output buffers inherited from the test process.
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_NE(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file("big.tre"), before);
    EXPECT_FALSE(leftovers());
}

TEST(ZpPackNames, TargetNameIsCutInTheBaseName) {
    using zepa::pack::pack_dir_target;
    using zepa::pack::pack_temp_name;
    // The cases with "dir.v2" and "../d" guard against cutting at a dot in the directory part, and
    // ".hidden" against treating a leading dot as the start of an extension.
    const std::pair<const char*, const char*> cases[] = {
        {"data.tre", "data.$#&"},       {"a.b.c", "a.$#&"},
        {"noext", "noext.$#&"},         {"../d/x.tre", "../d/x.$#&"},
        {"dir.v2/data.tre", "dir.v2/data.$#&"}, {"dir.v2/noext", "dir.v2/noext.$#&"},
        {".hidden", ".hidden.$#&"},
    };
    for (const auto& c : cases) EXPECT_EQ(pack_temp_name(c.first), c.second) << c.first;
    EXPECT_EQ(pack_dir_target("out", "dir/base.tre"), "out/base.tre");
    // A directory that already ends in a slash must not get a second one.
    EXPECT_EQ(pack_dir_target("out/", "base.tre"), "out/base.tre");
}

}  // namespace
