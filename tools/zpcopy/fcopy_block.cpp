#include "fcopy_block.h"

#include <cstring>
#include <vector>

#include "da_format.h"
#include "dafile.h"
#include "net_conn.h"
#include "rmt_da.h"
#include "rmt_ops.h"
#include "rmt_trans_ops.h"
#include "wire_protocol.h"
#include "wire_trans.h"

namespace zepa::fcopy {

namespace {

constexpr int kRawRead = 0x8000;  // any kind of block, in full
constexpr int kNoHeaderFlags = -1;
constexpr int32_t kFileId = 1;    // the one file of the transaction
constexpr int kBadReply = -176;

// The read transaction on the one file, in zpCopy's own request buffer:
// tBeg names the file, its grant refreshes the header; tEnd 'e' (nothing
// to commit) ends it, tEnd 'B' gives up a grant that cannot be used.
class ReadTransaction {
public:
    int begin(DAFILE* f, int wait) {
        wire::TBegWriter w(msg_, sizeof msg_, 'r', static_cast<int16_t>(wait));
        w.remote_file(kFileId, static_cast<int16_t>(f->handle), 'r');
        const size_t length = w.finish();
        size_t got = 0;
        const int rc = length == 0 ? -177 : net_exchange(f->connection, msg_, length, sizeof msg_, &got);
        if (rc < 0) return rc;
        connection_ = f->connection;
        std::vector<wire::GrantRecord> records;
        int applied = wire::decode_grant_records(msg_, got, &records);
        bool refreshed = false;
        for (const wire::GrantRecord& g : records) {
            if (g.type != 4) continue;
            if (g.id != kFileId) applied = kBadReply;
            else take_header(f, g.header);
            refreshed = true;
        }
        if (applied == 0 && !refreshed) applied = kBadReply;
        if (applied < 0) end('B');
        return applied;
    }

    // Ends it (once): 0 or the server's or the transport's code.
    int end(char sub = 'e') {
        if (connection_ < 0) return 0;
        wire::TEndWriter w(msg_, sizeof msg_, 0, sub);
        const size_t length = w.finish();
        const int rc = length == 0 ? -177 : net_exchange(connection_, msg_, length, sizeof msg_);
        connection_ = -1;
        return rc < 0 ? rc : 0;
    }

private:
    // The grant carries the server's working header: its counter is the
    // next commit's, one above the stored one, and its flags have the
    // server's working bits.
    static void take_header(DAFILE* f, const wire::TransHeaderFields& h) {
        rmt_take_header(f, h);
        f->hdr.fcounter -= 1;
        f->hdr.flags = static_cast<uint16_t>((f->hdr.flags & ~DA_WORKING_BITS) | DA_REMOTE);
    }

    uint8_t msg_[wire::kMaxMessage] = {};
    int connection_ = -1;
};

class BlockSource : public CopySource {
public:
    BlockSource() : f_(new DAFILE{}) {
        std::memcpy(f_->magic, DAFILE_MAGIC, sizeof f_->magic);
        f_->handle = f_->sj_handle = f_->first_buf = f_->connection = -1;
        f_->serial = 1;
    }
    ~BlockSource() override {
        close();
        std::memset(f_->key, 0, sizeof f_->key);
    }

    // The file on its server read only, then the read transaction on this
    // one file (its refresh updates the header).
    int open(const FileName& source, const std::string& password, int wait) {
        if (source.path.size() >= sizeof f_->name || source.server.size() >= sizeof f_->server) return -116;
        std::memcpy(f_->name, source.path.c_str(), source.path.size() + 1);
        std::memcpy(f_->server, source.server.c_str(), source.server.size() + 1);
        int rc = dio_rmt_ops->open(f_.get(), 'r', kNoHeaderFlags, password.empty() ? nullptr : password.c_str());
        if (rc < 0) {
            dio_rmt_ops->drop_connection(f_.get());
            return rc;
        }
        opened_ = true;
        if ((rc = transaction_.begin(f_.get(), wait)) < 0) return rc;
        block_size_ = f_->hdr.block_size;
        blocks_ = f_->hdr.notused;
        return da_block_size_valid(block_size_) && blocks_ >= 1 ? 0 : -125;
    }

    // Whole blocks only: as many as fit into `size` bytes, 0 at the end.
    int read(uint8_t* buf, int size) override {
        if (next_ < blocks_ && size < block_size_) return -123;  // no room for one block
        int got = 0;
        while (next_ < blocks_ && got + block_size_ <= size) {
            uint8_t* at = buf + got;
            if (next_ == 0) {
                header_block(at);
            } else {
                const int rc = dio_rmt_ops->read_block(f_.get(), at, next_, kRawRead | block_size_);
                if (rc < 0) return rc;
            }
            ++next_;
            got += block_size_;
        }
        return got;
    }

    int close() override {
        int rc = transaction_.end();
        if (opened_) {
            const int closed = dio_rmt_ops->close(f_.get());
            if (rc == 0 && closed < 0) rc = closed;
        }
        opened_ = false;
        return rc < 0 ? rc : 0;
    }

private:
    // Block 0: the header as the server keeps it (the client's working bits
    // dropped) and zeros up to the block size.
    void header_block(uint8_t* out) const {
        DA_HEADER h = f_->hdr;
        h.flags = static_cast<uint16_t>(h.flags & ~DA_WORKING_BITS);
        std::memset(out, 0, static_cast<size_t>(block_size_));
        da_header_encode(h, out);
    }

    std::unique_ptr<DAFILE> f_;
    ReadTransaction transaction_;
    bool opened_ = false;
    int block_size_ = 0;
    int32_t blocks_ = 0;
    int32_t next_ = 0;
};

}  // namespace

std::unique_ptr<CopySource> open_block_source(const FileName& source, const std::string& password, int wait,
                                              int* err) {
    // The DA operations of files on a server (the client name is registered
    // by the network set-up).
    if (!rmt_installed()) rmt_install();
    auto src = std::make_unique<BlockSource>();
    const int rc = src->open(source, password, wait);
    if (rc < 0) {
        *err = rc;
        return nullptr;
    }
    return src;
}

}  // namespace zepa::fcopy
