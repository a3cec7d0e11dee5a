#pragma once
// Where each value and member key of a JSON text starts, by JSON pointer, as line and column.
#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

// Both count from 1; a column counts characters (code points), and a leading byte-order mark
// takes none.
struct TextPosition {
    std::size_t Line = 1;
    std::size_t Column = 1;
};

// A member whose key occurs again later in the same object: the reader keeps the last one.
struct RepeatedMember {
    std::string Pointer;
    std::size_t KeyOffset = 0;       // of the occurrence that is ignored
    std::size_t LaterKeyOffset = 0;  // of the next occurrence
};

class JsonPositions {
public:
    // `text` is JSON the parser has accepted (a byte-order mark in front is allowed). The text
    // must outlive this index.
    explicit JsonPositions(std::string_view text);

    // The byte offset where the value at `pointer` starts, or, for a member, where its key
    // starts; the last occurrence for a repeated key. npos for a pointer the text does not have.
    std::size_t ValueOffset(const std::string& pointer) const;
    std::size_t KeyOffset(const std::string& pointer) const;
    const std::vector<RepeatedMember>& RepeatedMembers() const { return repeated_; }

    TextPosition PositionOf(std::size_t offset) const;

private:
    // One value of the text. Pointers are not stored: in deep nesting their total length grows
    // with the square of the depth.
    struct Node {
        std::size_t Parent = 0;
        std::size_t ValueOffset = 0;
        std::size_t KeyOffset = std::string_view::npos;        // members only
        std::string Token;                                     // the key or the position in its parent
        std::vector<std::size_t> Elements;                     // of a list
        std::unordered_map<std::string, std::size_t> Members;  // of an object: the last occurrence
    };

    void Index();
    std::size_t Find(const std::string& pointer) const;
    std::string PointerOf(std::size_t node) const;

    std::string_view text_;
    std::vector<Node> nodes_;
    std::vector<RepeatedMember> repeated_;
    std::vector<std::size_t> lineStarts_;
};
