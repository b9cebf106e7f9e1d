// Engine parameters (q7daPrm), the application's error hook and the last
// result of the DA layer.
#include "engine_params.h"

#include <cstdint>
#include <type_traits>

#include "attach.h"
#include "export.h"

namespace zepa {
namespace {

std::atomic<ERR_HOOK> g_err_hook{nullptr};
std::atomic<int> g_last_result{0};

constexpr int kFlagMask = 0xF8;  // the engine flags that codes 9..11 change
constexpr int kMinCache = 5;
constexpr int kMaxCache = 131072;
constexpr int kDefaultTcpPort = 17770;
constexpr int kVersion = 5 * 256 + 72;
constexpr int kVersionHigh = 70;

int64_t pack(int low, int high) {
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(high)) << 32) |
                                static_cast<uint32_t>(low));
}

// The stored flags with the two reported-only bits of the installed tables.
int reported_flags() {
    const EngineParams& e = eng();
    int f = e.flags.load();
    if (e.remote_installed.load()) f |= Q7FLAG_REMOTE_INSTALLED;
    if (e.cipher_installed.load()) f |= Q7FLAG_CIPHER_INSTALLED;
    return f;
}

int round_block_size(int value) {
    if (value <= 1024) return 1024;
    if (value <= 2048) return 2048;
    if (value <= 4096) return 4096;
    return 8192;
}

// Codes 9..11: clear `clear_bits`, set `set_bits`; the low half is the flags
// before (with the installed bits), the high half the new flags or `value`.
int64_t change_flags(int set_bits, int clear_bits, bool report_value, int value) {
    EngineParams& e = eng();
    const int before = reported_flags();
    int cur = e.flags.load();
    while (!e.flags.compare_exchange_weak(cur, (cur & ~clear_bits) | set_bits)) {
    }
    return pack(before, report_value ? value : reported_flags());
}

// A switch of codes 15..20: `get` reports, otherwise the value is stored.
int64_t switch_param(std::atomic<int>& param, bool get, int value, int stored) {
    const int previous = get ? param.load() : param.exchange(stored);
    return pack(previous, value);
}

int64_t message_codepage_or_language(int value) {
    EngineParams& e = eng();
    if (value == 866 || value == 1251) {
        const int previous = e.msg_codepage.exchange(value);
        return pack(previous, previous);
    }
    if (value == 0) return pack(e.msg_language.load(), 0);
    const int letter = (value >= 'a' && value <= 'z') ? value - 32 : value;
    const int previous = e.msg_language.exchange(letter);
    // The high half reports the letter as stored (for an upper-case letter
    // "value - 32" would name some other character).
    return pack(previous, letter);
}

int64_t lock_flag(int value) {
    std::atomic<int>& flag = eng().lock_flag;
    const int previous = flag.exchange(value);
    // The mutex itself always exists; the flag only switches its use.
    const bool switched = (previous == 0) != (value == 0);
    return pack(previous, switched ? 0 : previous);
}

}  // namespace

EngineParams& eng() {
    // Atomics of trivial destruction: the parameters stay valid for exports
    // that run from static destructors at exit, and nothing is allocated (a
    // library that is unloaded leaves no block behind).
    static_assert(std::is_trivially_destructible_v<EngineParams>);
    static EngineParams params;
    return params;
}

int dio_call_err_hook(const char* module, int code) {
    const ERR_HOOK hook = g_err_hook.load();
    return hook ? hook(module, code) : 0;
}

// Relaxed: a value that no other memory depends on, set at every block
// access (a full barrier there would cost more than the access).
int dio_last_result() { return g_last_result.load(std::memory_order_relaxed); }
void dio_set_last_result(int code) { g_last_result.store(code, std::memory_order_relaxed); }

}  // namespace zepa

using zepa::eng;
using zepa::pack;

ZEPA_EXPORT int64_t q7daPrm(int code, int value) {
    zepa::EngineParams& e = eng();
    switch (code) {
    case DAPRM_GET_CACHE:
        return pack(e.cache_buffers.load(), 0);
    case DAPRM_SET_CACHE:
        if (value > 0 && !e.cache_exists.load())
            e.cache_buffers.store(value < zepa::kMinCache ? zepa::kMinCache
                                  : value > zepa::kMaxCache ? zepa::kMaxCache
                                                            : value);
        return pack(e.cache_buffers.load(), 0);
    case DAPRM_GET_BLOCK:
        return pack(e.block_size.load(), 0);
    case DAPRM_SET_BLOCK:
        if (value > 0) e.block_size.store(zepa::round_block_size(value));
        return pack(e.block_size.load(), value);
    case DAPRM_GET_LEVEL:
        return pack(e.msg_level.load(), e.msg_level.load());
    case DAPRM_SET_LEVEL:
        if (value >= -199 && value <= -100) return pack(e.expected_error.exchange(value), 0);
        {
            const int previous = e.msg_level.load();
            // The level is one byte.
            if (value > 0) e.msg_level.store(value & 0xFF);
            e.expected_error.store(0);
            return pack(previous, 0);
        }
    case DAPRM_GET_EXPECTED:
        return pack(e.expected_error.load(), e.expected_error.load());
    case DAPRM_SET_EXPECTED: {
        const int previous = e.expected_error.exchange(value);
        return pack(previous, previous);
    }
    case DAPRM_GET_FLAGS: {
        const int f = zepa::reported_flags();
        return pack(f, value != 0 ? (f & value) : 0);
    }
    case DAPRM_REPLACE_FLAGS:
        return zepa::change_flags(value & zepa::kFlagMask, zepa::kFlagMask, false, 0);
    case DAPRM_SET_FLAGS:
        return zepa::change_flags(value & zepa::kFlagMask, 0, false, 0);
    case DAPRM_CLEAR_FLAGS:
        return zepa::change_flags(0, value & zepa::kFlagMask, true, value & zepa::kFlagMask);
    case DAPRM_VERSION:
        return pack(zepa::kVersion, zepa::kVersionHigh);
    case DAPRM_GET_LANGUAGE:
        return pack(e.msg_language.load(), 0);
    case DAPRM_MSG_CODEPAGE:
        return zepa::message_codepage_or_language(value);
    case DAPRM_GET_NETBIOS:
    case DAPRM_SET_NETBIOS:
        return zepa::switch_param(e.netbios, code == DAPRM_GET_NETBIOS, value, value);
    case DAPRM_GET_TCP_PORT:
    case DAPRM_SET_TCP_PORT:
        return zepa::switch_param(e.tcp_port, code == DAPRM_GET_TCP_PORT, value,
                                  value == 1 ? zepa::kDefaultTcpPort : value);
    case DAPRM_GET_LOCAL:
    case DAPRM_SET_LOCAL:
        return zepa::switch_param(e.local_server, code == DAPRM_GET_LOCAL, value, value);
    case DAPRM_GET_LOCK: {
        const int flag = e.lock_flag.load();
        return pack(flag, flag);
    }
    case DAPRM_SET_LOCK:
        return zepa::lock_flag(value);
    case DAPRM_GET_DATA_CODEPAGE:
        return pack(e.data_codepage.load(), -1);
    case DAPRM_SET_DATA_CODEPAGE: {
        const int previous = e.data_codepage.load();
        if (value >= 0 && value <= 2) {
            e.data_codepage.store(value);
            e.data_codepage_set.store(true);
        }
        return pack(previous, value);
    }
    case DAPRM_GET_TEXT_CODEPAGE:
        return pack(q7code(-1), 0);
    case DAPRM_SET_TEXT_CODEPAGE:
        return pack(q7code(value), 0);
    default:
        return zepa::pack(-1, 0);
    }
}

ZEPA_EXPORT ERR_HOOK q7SetErrHook(ERR_HOOK hook) {
    zepa::ApiLock lock;
    return zepa::g_err_hook.exchange(hook);
}
