#include "fcopy_plain.h"

#include "q7zepa32.h"

namespace zepa::fcopy {

namespace {

// Reads until the chunk is full or the file ends: a server answers at most
// a few hundred bytes a request, so one short answer is not yet the end.
class PlainSource : public CopySource {
public:
    explicit PlainSource(int handle) : handle_(handle) {}
    ~PlainSource() override { close(); }
    int read(uint8_t* buf, int size) override {
        int got = 0;
        while (got < size) {
            const int n = q7_read(handle_, buf + got, size - got);
            if (n < 0) return n;
            if (n == 0) break;
            got += n;
        }
        return got;
    }
    int close() override {
        if (handle_ < 0) return 0;
        const int rc = q7_close(handle_);
        handle_ = -1;
        return rc < 0 ? rc : 0;
    }

private:
    int handle_;
};

class PlainTarget : public CopyTarget {
public:
    PlainTarget(int handle, std::string name) : handle_(handle), name_(std::move(name)) {}
    ~PlainTarget() override { close(); }
    // Fewer bytes than asked is returned as it is: the copy loop takes it
    // for a failure.
    int write(const uint8_t* buf, int size) override { return q7_write(handle_, buf, size); }
    int close() override {
        if (handle_ < 0) return 0;
        const int rc = q7_close(handle_);
        handle_ = -1;
        return rc < 0 ? rc : 0;
    }
    int remove() override {
        close();
        return q7_unlink(name_.c_str());
    }
    void keep() override {}

private:
    int handle_;
    std::string name_;
};

}  // namespace

std::unique_ptr<CopySource> open_plain_source(const std::string& name, int* err) {
    const int h = q7_open(name.c_str(), 0);
    if (h < 0) {
        *err = h;
        return nullptr;
    }
    return std::make_unique<PlainSource>(h);
}

std::unique_ptr<CopyTarget> create_plain_target(const std::string& name, int* err) {
    const int h = q7_creat(name.c_str(), 0);
    if (h < 0) {
        *err = h;
        return nullptr;
    }
    return std::make_unique<PlainTarget>(h, name);
}

}  // namespace zepa::fcopy
