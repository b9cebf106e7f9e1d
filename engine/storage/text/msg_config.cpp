// "zp.cfg": the engine's small configuration file, found along the search
// path. Byte 0 is the message language ('E'/'e' English, 'R'/'r' Russian;
// anything else leaves English); byte 1 the code page of new DA files ('A' or
// 'D' 866, 'W' 1251, 'K' KOI8-R, either case; anything else leaves the current
// value). Engine parameter 14 set before the first read means the file is not
// read at all; a data code page set through engine parameter 24 is kept.
#include "engine_params.h"
#include "msg_library.h"
#include "os_layer.h"

namespace zepa {

namespace {

int data_codepage_of(unsigned char c) {
    switch (c) {
        case 'A': case 'a': case 'D': case 'd': return Q7CP_866;
        case 'W': case 'w': return Q7CP_1251;
        case 'K': case 'k': return Q7CP_KOI8R;
        default: return -1;
    }
}

void read_cfg_file() {
    const int h = os_search_open("zp.cfg", OS_READ);
    if (h < 0) return;
    unsigned char cfg[2] = {};
    const int got = os_read(h, cfg, 2);
    os_close(h);
    if (got >= 1 && (cfg[0] == 'R' || cfg[0] == 'r')) {
        int expected = 'E';
        // Parameter 14 may have set the letter meanwhile; it wins.
        eng().msg_language.compare_exchange_strong(expected, 'R');
    }
    if (got >= 2 && !eng().data_codepage_set.load()) {
        const int cp = data_codepage_of(cfg[1]);
        if (cp >= 0) eng().data_codepage.store(cp);
    }
}

}  // namespace

int msg_read_cfg() {
    int letter = eng().msg_language.load();
    if (letter != 0) return letter;
    int unset = 0;
    if (eng().msg_language.compare_exchange_strong(unset, 'E')) read_cfg_file();
    return eng().msg_language.load();
}

}  // namespace zepa
