// The error report of the tree, description and access layers: the text of
// message -code of "q7tr" on channel "DEBUG" (through the checked message
// layer), then the application's error hook with the module's name.
#include <cstdio>
#include <cstring>

#include "engine_params.h"
#include "msg_library.h"
#include "tree_engine.h"

namespace zepa {
namespace {

// The request whose key a description report (-9..-14) shows; cleared
// after every report.
const TREE_REQ* g_ddt_key = nullptr;

void ddt_key_text(char* out, size_t size) {
    out[0] = '\0';
    const TREE_REQ* r = g_ddt_key;
    if (r == nullptr || r->key == nullptr) return;
    switch (r->key_type) {
    case TREE_T_INT: {
        int32_t v;
        std::memcpy(&v, r->key, 4);
        std::snprintf(out, size, "%ld", static_cast<long>(v));
        break;
    }
    case TREE_T_FLOAT: {
        float v;
        std::memcpy(&v, r->key, 4);
        std::snprintf(out, size, "%g", static_cast<double>(v));
        break;
    }
    case TREE_T_DOUBLE: {
        double v;
        std::memcpy(&v, r->key, 8);
        std::snprintf(out, size, "%g", v);
        break;
    }
    case TREE_T_TEXT: std::snprintf(out, size, "%.255s", static_cast<const char*>(r->key)); break;
    default: break;
    }
}

}  // namespace

void tree_report_register_key(const TREE_REQ* req) { g_ddt_key = req; }

void tree_report(int code, int switches) {
    if (code >= 0 || code < -99 || code == eng().expected_error.load()) {
        g_ddt_key = nullptr;
        return;
    }
    const char* module = nullptr;
    int bit = 1;
    if (code >= -8) {
        module = "TREE";
        bit = 4;
    } else if (code >= -14) {
        module = "DDT";
        bit = 2;
    } else if (code >= -50) {
        module = "TREE";
    } else if (code >= -78) {
        module = "DDT";
    } else if (code >= -96) {
        module = "ACS";
    }
    if (module == nullptr || (switches & bit) == 0) {
        g_ddt_key = nullptr;
        return;
    }
    if (!eng_silent()) {
        if (bit == 2) {
            char key[300];
            ddt_key_text(key, sizeof key);
            q7prmsg("DEBUG", {"q7tr", 9, 14}, -code, code, static_cast<const char*>(key));
        } else if (code >= -8) {
            q7prmsg("DEBUG", {"q7tr", 1, 8}, -code, code);
        } else {
            q7prmsg("DEBUG", {"q7tr", 15, 96}, -code, code);
        }
    }
    g_ddt_key = nullptr;
    dio_call_err_hook(module, code);
}

void tree_report_result(int mode) {
    const int code = tst().result;
    if (code < -100) return;  // the DA layer reports its own codes
    const TREECB* h = tst().cur;
    switch (mode) {
    case 2: tree_report(code, 1); break;
    case 1:
        if (h == nullptr) {
            tree_report(code, 1);
        } else if (h->report != 0) {
            tree_report(code, h->report);
        }
        break;
    default:
        if (h == nullptr) tree_report(code, 1);
        break;
    }
}

}  // namespace zepa
