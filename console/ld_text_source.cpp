#include "ld_text_source.h"

#include <cstring>

namespace zepa {
namespace {

// A damaged text can link back into itself: no walk goes on for ever.
constexpr size_t kMaxLines = 1u << 22;
constexpr size_t kMaxChunks = 1u << 16;
constexpr int kChunkSize = 40;

}  // namespace

LdTextSource::LdTextSource(const LD_TEXT* text) {
    for (const LD_TEXT* l = text; l && lines_.size() < kMaxLines; l = l->next_line) {
        lines_.push_back(l);
        if (l->next_line == text) break;  // a ring: back at the start
    }
    cache_.resize(lines_.size());
    read_.assign(lines_.size(), false);
}

std::string_view LdTextSource::line(int i) const {
    auto at = static_cast<size_t>(i);
    if (!read_[at]) {
        std::string& s = cache_[at];
        size_t chunks = 0;
        for (const LD_TEXT* c = lines_[at]; c && chunks < kMaxChunks; c = c->next_chunk, ++chunks) {
            if (c->size == kChunkSize) {
                s.append(c->buf, strnlen(c->buf, kChunkSize - 1));
            } else if (c->size == 0 && c->text) {  // a plain string holder
                s.append(c->text);
                break;
            } else {
                break;  // a bad chunk ends what can be shown of the line
            }
        }
        read_[at] = true;
    }
    return cache_[at];
}

}  // namespace zepa
