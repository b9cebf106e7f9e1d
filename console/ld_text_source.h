// A long text (LD_TEXT) as lines for drawing: what the text windows and the
// text emitters draw when a program holds its text as a long text. The text
// must not change while the source is in use; lines are read on demand.
#pragma once

#include <string>
#include <vector>

#include "q7zepa32.h"
#include "text_lines.h"

namespace zepa {

class LdTextSource final : public TextSource {
public:
    explicit LdTextSource(const LD_TEXT* text);
    int line_count() const override { return static_cast<int>(lines_.size()); }
    std::string_view line(int i) const override;

private:
    std::vector<const LD_TEXT*> lines_;
    mutable std::vector<std::string> cache_;
    mutable std::vector<bool> read_;
};

}  // namespace zepa
