#include "fcopy_block.h"

#include <cstring>

#include "da_format.h"
#include "dafile.h"
#include "rmt_da.h"
#include "rmt_ops.h"
#include "transaction.h"

namespace zepa::fcopy {

namespace {

constexpr int kRawRead = 0x8000;  // any kind of block, in full
constexpr int kNoRemoteTransactions = -124;
constexpr int kNoHeaderFlags = -1;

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
        if (trans_rmt_ops == nullptr || trans_rmt_ops->begin == nullptr) return kNoRemoteTransactions;
        DAFILE* const files[1] = {f_.get()};
        rc = trans_rmt_ops->begin(f_->server, f_->connection, 'r', wait, 1, files);
        if (rc < 0) return rc;
        in_transaction_ = true;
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
        int rc = 0;
        if (in_transaction_) rc = trans_rmt_ops->end(f_->server, f_->connection, 'e', 0);
        in_transaction_ = false;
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
    bool opened_ = false, in_transaction_ = false;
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
