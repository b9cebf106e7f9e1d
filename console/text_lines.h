// Lines of text for drawing: the text-window layer draws any TextSource; the
// window channels and the message box keep their text as TextLines.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zepa {

class TextSource {
public:
    virtual ~TextSource() = default;
    virtual int line_count() const = 0;
    // Line i (0 <= i < line_count()), without its line end.
    virtual std::string_view line(int i) const = 0;
};

class TextLines final : public TextSource {
public:
    TextLines() = default;
    explicit TextLines(std::string_view one_line) { lines.emplace_back(one_line); }
    int line_count() const override { return static_cast<int>(lines.size()); }
    std::string_view line(int i) const override { return lines[static_cast<size_t>(i)]; }

    // Appends to the last line (one empty line when there is none): each
    // '\n' ends the line and opens the next one, so a text that ends with
    // '\n' leaves an empty last line for the next append to fill.
    void append(std::string_view text);
    void drop_first() {
        if (!lines.empty()) lines.erase(lines.begin());
    }

    std::vector<std::string> lines;
};

}  // namespace zepa
