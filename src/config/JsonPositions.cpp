// The position index walks the text once without recursion, so that nesting of any depth the
// parser accepted is indexed too.
#include "config/JsonPositions.h"

#include <algorithm>

#include <nlohmann/json.hpp>

namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string PointerToken(const std::string& key) {
    std::string token;
    for (char c : key) {
        if (c == '~') {
            token += "~0";
        } else if (c == '/') {
            token += "~1";
        } else {
            token += c;
        }
    }
    return token;
}

struct Container {
    bool IsObject = false;
    std::string Pointer;
    std::size_t NextIndex = 0;
    std::unordered_map<std::string, std::size_t> Keys;  // key -> offset of its latest occurrence
};

}  // namespace

JsonPositions::JsonPositions(std::string_view text) : text_(text) {
    lineStarts_.push_back(0);
    for (std::size_t i = 0; i < text_.size(); ++i) {
        if (text_[i] == '\n') lineStarts_.push_back(i + 1);
    }
    Index();
}

void JsonPositions::Index() {
    const std::size_t end = text_.size();
    std::size_t pos = text_.substr(0, kBom.size()) == kBom ? kBom.size() : 0;
    auto skipSpace = [&] {
        while (pos < end && IsSpace(text_[pos])) ++pos;
    };
    // Past the closing quote of the string that starts at pos.
    auto skipString = [&] {
        ++pos;
        while (pos < end && text_[pos] != '"') pos += text_[pos] == '\\' ? 2 : 1;
        pos = std::min(pos + 1, end);
    };

    std::vector<Container> open;
    std::string pointer;  // of the value that comes next
    bool expectValue = true;
    while (pos < end) {
        skipSpace();
        if (pos >= end) break;
        if (expectValue) {
            values_[pointer] = pos;
            const char c = text_[pos];
            if (c == '{' || c == '[') {
                open.push_back({c == '{', pointer, 0, {}});
                ++pos;
                skipSpace();
                if (pos < end && (text_[pos] == '}' || text_[pos] == ']')) {
                    ++pos;
                    open.pop_back();
                    expectValue = false;
                    continue;
                }
            } else {
                if (c == '"') {
                    skipString();
                } else {
                    while (pos < end && !IsSpace(text_[pos]) && text_[pos] != ',' && text_[pos] != ']' &&
                           text_[pos] != '}')
                        ++pos;
                }
                expectValue = false;
                continue;
            }
        } else {
            if (open.empty()) break;
            const char c = text_[pos++];
            if (c == '}' || c == ']') {
                open.pop_back();
                continue;
            }
            if (c != ',') break;  // not JSON the parser accepted
            skipSpace();
        }

        // At the start of the next member or element of the innermost container.
        Container& container = open.back();
        if (!container.IsObject) {
            pointer = container.Pointer + "/" + std::to_string(container.NextIndex++);
            expectValue = true;
            continue;
        }
        const std::size_t keyStart = pos;
        if (pos >= end || text_[pos] != '"') break;  // not JSON the parser accepted
        skipString();
        std::string key;
        try {
            key = nlohmann::json::parse(text_.substr(keyStart, pos - keyStart)).get<std::string>();
        } catch (const nlohmann::json::exception&) {
            break;  // not JSON the parser accepted
        }
        skipSpace();
        if (pos < end && text_[pos] == ':') ++pos;
        pointer = container.Pointer + "/" + PointerToken(key);
        if (auto [it, added] = container.Keys.try_emplace(key, keyStart); !added) {
            repeated_.push_back({pointer, it->second, keyStart});
            it->second = keyStart;
        }
        keys_[pointer] = keyStart;
        expectValue = true;
    }
}

std::size_t JsonPositions::ValueOffset(const std::string& pointer) const {
    const auto it = values_.find(pointer);
    return it == values_.end() ? std::string_view::npos : it->second;
}

std::size_t JsonPositions::KeyOffset(const std::string& pointer) const {
    const auto it = keys_.find(pointer);
    return it == keys_.end() ? std::string_view::npos : it->second;
}

TextPosition JsonPositions::PositionOf(std::size_t offset) const {
    offset = std::min(offset, text_.size());
    const auto line = std::upper_bound(lineStarts_.begin(), lineStarts_.end(), offset) - 1;
    std::size_t start = *line;
    if (start == 0 && text_.substr(0, kBom.size()) == kBom) start = std::min(offset, kBom.size());
    std::size_t column = 1;
    for (std::size_t i = start; i < offset; ++i) {
        if ((static_cast<unsigned char>(text_[i]) & 0xC0) != 0x80) ++column;
    }
    return {static_cast<std::size_t>(line - lineStarts_.begin()) + 1, column};
}
