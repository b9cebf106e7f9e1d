// CRY_OPS: the four cipher operations of the DA layer over cipher.h.
#include "cry_ops.h"

#include <cstring>

#include "engine_params.h"

#if __has_include("cipher.h")
#include "cipher.h"
#define ZEPA_HAVE_CIPHER 1
#else
#define ZEPA_HAVE_CIPHER 0
#endif

namespace zepa {

void cry_wipe_buffer(void* p, size_t n) {
    if (p != nullptr && n != 0) explicit_bzero(p, n);
}

void cry_wipe_key(DAFILE* f) {
    if (f != nullptr) cry_wipe_buffer(f->key, sizeof f->key);
}

#if ZEPA_HAVE_CIPHER
namespace {

// Slot 0: the file's key and its key-check block in the header copy.
int cry_make_key(DAFILE* f, const char* password) {
    cry_derive_key(password != nullptr ? password : "", f->key, f->hdr.cryptkey);
    return 0;
}

// Slot 1: the password check (cry_check_password gives 0, -106 or the
// callback's negative result); on success the key goes to the DAFILE.
int cry_get_password(DAFILE* f, const uint8_t* stored_check, const char* password, bool builtin,
                     char* password_buf) {
    char local_buf[33] = {};
    char* buf = password_buf != nullptr ? password_buf : local_buf;
    uint8_t key[CRY_KEY_SIZE] = {};
    const int rc = cry_check_password(f->name, stored_check, password, builtin, buf, key);
    if (rc >= 0 && stored_check != nullptr) std::memcpy(f->key, key, sizeof key);
    cry_wipe(key, sizeof key);
    cry_wipe(local_buf, sizeof local_buf);
    return rc;
}

int cry_decrypt(DAFILE* f, uint8_t* block) {
    cry_decrypt_block(f->key, block, f->hdr.block_size);
    return 0;
}

int cry_encrypt(DAFILE* f, uint8_t* block) {
    cry_encrypt_block(f->key, block, f->hdr.block_size);
    return 0;
}

const CRY_OPS g_cry_ops = {cry_make_key, cry_get_password, cry_decrypt, cry_encrypt};

}  // namespace

const CRY_OPS* cry_ops_table() { return &g_cry_ops; }
#else
const CRY_OPS* cry_ops_table() { return nullptr; }
#endif

void cry_install() {
    dio_cry_ops = cry_ops_table();
    eng().cipher_installed.store(dio_cry_ops != nullptr);
}

}  // namespace zepa
