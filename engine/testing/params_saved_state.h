// Keeps the engine parameters of a test to itself: the constructor saves
// them and puts the initial values (with the given flags) in place, the
// destructor restores what was there. The parameters are process-wide, and
// a test program run as one process runs every test in turn.
#pragma once

#include "engine_params.h"

namespace params_test {

class SavedEngineState {
public:
    explicit SavedEngineState(int flags = 0x801 | Q7FLAG_NO_MSGLIB) {
        zepa::EngineParams& e = zepa::eng();
        saved_ = {e.cache_buffers.load(), e.block_size.load(), e.msg_level.load(), e.expected_error.load(),
                  e.flags.load(),         e.msg_language.load(), e.msg_codepage.load(), e.netbios.load(),
                  e.tcp_port.load(),      e.local_server.load(), e.lock_flag.load(),    e.data_codepage.load()};
        saved_set_ = e.data_codepage_set.load();
        saved_cache_ = e.cache_exists.load();
        saved_remote_ = e.remote_installed.load();
        saved_cipher_ = e.cipher_installed.load();
        saved_code_ = q7code(-1);
        store({65536, 2048, 7, 0, flags, 0, 866, 1, 17770, 1, 1, 0});
        e.data_codepage_set = false;
        e.cache_exists = false;
        e.remote_installed = false;
        e.cipher_installed = false;
        q7code(0);
    }
    ~SavedEngineState() {
        store(saved_);
        zepa::EngineParams& e = zepa::eng();
        e.data_codepage_set = saved_set_;
        e.cache_exists = saved_cache_;
        e.remote_installed = saved_remote_;
        e.cipher_installed = saved_cipher_;
        q7code(saved_code_);
    }
    SavedEngineState(const SavedEngineState&) = delete;
    SavedEngineState& operator=(const SavedEngineState&) = delete;

private:
    struct Values {
        int cache, block, level, expected, flags, language, codepage, netbios, port, local, lock, data_cp;
    };
    static void store(const Values& v) {
        zepa::EngineParams& e = zepa::eng();
        e.cache_buffers = v.cache;
        e.block_size = v.block;
        e.msg_level = v.level;
        e.expected_error = v.expected;
        e.flags = v.flags;
        e.msg_language = v.language;
        e.msg_codepage = v.codepage;
        e.netbios = v.netbios;
        e.tcp_port = v.port;
        e.local_server = v.local;
        e.lock_flag = v.lock;
        e.data_codepage = v.data_cp;
    }
    Values saved_{};
    bool saved_set_ = false, saved_cache_ = false, saved_remote_ = false, saved_cipher_ = false;
    int saved_code_ = 0;
};

}  // namespace params_test
