// The server's limits on files and processes: one count of open files
// (plain files, DA files, journals, the acknowledgement file) against the
// table size, and a process table of MAXCLIENTS x 20 records.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "byte_io.h"
#include "scratch_dir.h"
#include "srv_clients.h"
#include "srv_config.h"
#include "srv_dafile.h"
#include "srv_files.h"
#include "srv_open_files.h"
#include "srv_path.h"
#include "srv_process.h"
#include "srv_trans_requests.h"

namespace {

using namespace zepa::srv;

constexpr int kBs = 2048;

class ServerLimitsTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.enter("srvlimits"));
        setenv("Q7SERV_MEMORY", "1048576", 1);
        ASSERT_TRUE(srv_root_set(dir_.dir()));
        srv_clients_init(2, 8212);
        srv_current_slot_set(0);
        cfg().admin_slot = 0;
        cfg().ack_file = dir_.dir() + "/ZP$$$$$$.$AK";
        ASSERT_EQ(srv_dacache_init(), 0);
    }
    void TearDown() override {
        srv_files_close_all();
        srv_trans_tables_free();
        srv_dacache_free();
        EXPECT_EQ(srv_open_files(), 0) << "every close gave its file back";
        cfg() = SRV_CONFIG {};
        srv_current_slot_set(-1);
        unsetenv("Q7SERV_MEMORY");
        dir_.leave();
    }
    // rfCr of a plain file in the root: the handle or the error.
    int create_plain(const std::string& name) {
        std::vector<uint8_t> m(276, 0);
        zepa::ByteWriter(m.data(), m.size()).bytes(20, name.data(), name.size());
        srv_req_rfcr(m.data(), m.size());
        return zepa::ByteReader(m.data(), m.size()).i16(4);
    }
    int close_plain(int handle) {
        std::vector<uint8_t> m(20, 0);
        zepa::ByteWriter(m.data(), m.size()).i16(6, static_cast<int16_t>(handle));
        srv_req_rfcl(m.data(), m.size());
        return zepa::ByteReader(m.data(), m.size()).i16(4);
    }
    int create_da(const std::string& name) {
        uint8_t header[163];
        return srv_da_create(dir_.dir() + "/" + name, -1, kBs, header);
    }
    // A change of block 1, which lies below the committed length: its
    // before-image needs the journal.
    int change_root(int file) {
        std::vector<uint8_t> b(kBs);
        int n = kBs | 0x8000;
        if (const int rc = srv_da_read_block(file, 1, &n, b.data()); rc < 0) return rc;
        return srv_da_write_block(file, 1, kBs, b.data());
    }
    zepa::testing::ScratchDir dir_;
};

TEST_F(ServerLimitsTest, OneCountOfOpenFilesForEveryKind) {
    ASSERT_EQ(srv_trans_tables_init(), 0);
    const int da = create_da("t.tre");
    ASSERT_GE(da, 0);
    ASSERT_EQ(srv_da_commit(da), 0);
    EXPECT_EQ(srv_open_files(), 1);
    std::vector<int> plain;
    for (int i = 0; plain.size() < 300; ++i) {
        const int h = create_plain("p" + std::to_string(i) + ".bin");
        if (h < 0) {
            EXPECT_EQ(h, -178);
            break;
        }
        plain.push_back(h);
    }
    EXPECT_EQ(srv_open_files(), srv_open_files_limit());
    EXPECT_EQ(static_cast<int>(plain.size()), srv_open_files_limit() - 1) << "the DA file took one";
    // At T: no journal and no acknowledgement file, and nothing changes.
    EXPECT_EQ(change_root(da), -178);
    EXPECT_NE(::access(srv_journal_name(dir_.dir() + "/t.tre").c_str(), F_OK), 0);
    const char client[16] = "client";  // a client record's 16-byte name
    EXPECT_EQ(srv_ack_add(client, 7), -178);
    EXPECT_NE(::access(cfg().ack_file.c_str(), F_OK), 0);
    // A DA file needs only a free entry of its table.
    const int second = create_da("u.tre");
    EXPECT_GE(second, 0);
    EXPECT_EQ(srv_da_close(second), 0);

    ASSERT_EQ(close_plain(plain.back()), 0);
    plain.pop_back();
    EXPECT_EQ(change_root(da), 0);
    EXPECT_EQ(srv_open_files(), srv_open_files_limit()) << "the journal is counted";
    ASSERT_EQ(close_plain(plain.back()), 0);
    plain.pop_back();
    EXPECT_EQ(srv_ack_add(client, 7), 0);
    EXPECT_EQ(srv_open_files(), srv_open_files_limit()) << "the acknowledgement file is counted";
    EXPECT_EQ(srv_da_close(da), 0);
    EXPECT_EQ(srv_open_files(), srv_open_files_limit() - 2) << "the file and its journal";
}

TEST_F(ServerLimitsTest, ProcessTableHoldsTwentyPerClient) {
    cfg().max_clients = 2;
    ASSERT_EQ(srv_trans_tables_init(), 0);
    EXPECT_EQ(srv_proc_slots(), 40);
    const int da = create_da("t.tre");
    ASSERT_GE(da, 0);
    std::vector<int32_t> procs;
    for (int i = 0; i < 40; ++i) {
        int32_t h = 0;
        ASSERT_EQ(srv_proc_open(i, &h, da, 0), 0);
        procs.push_back(h);
    }
    int32_t h = 0;
    EXPECT_EQ(srv_proc_open(40, &h, da, 0), -181);
    EXPECT_EQ(h, 0);
    ASSERT_EQ(srv_proc_close(procs[3]), 0);
    EXPECT_EQ(srv_proc_open(40, &h, da, 0), 0);
    EXPECT_NE(h, procs[3]) << "a reused record gets a new generation";
}

}  // namespace
