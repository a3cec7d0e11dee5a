/*
 * Splits a command line into arguments, reads the leading options and keeps the rest as verbatim
 * text. ParseCommandLine walks the arguments that SplitCommandLine returns and counts characters
 * as it goes, so that the remainder can be cut from the raw text with its quotes and backslashes
 * still in it. ConfigPathText later unquotes such a remainder through ReadArgument, the reader
 * that the splitting uses too, so both follow one set of quoting rules.
 */
#include "app/CommandLine.h"

#include <cwctype>

namespace {

bool IsBlank(wchar_t c) { return c == L' ' || c == L'\t'; }

bool StartsWithIgnoringCase(std::wstring_view text, std::wstring_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::towlower(text[i]) != std::towlower(prefix[i])) return false;
    return true;
}

// One argument after the program name, from `i` to the blank or the end that ends it; `i`
// is left there.
struct Argument {
    std::wstring text;
    bool quoteOpen = false;  // the text ended inside quotes
};

// Quotes group blanks and are dropped. A backslash is special just in a run that ends at a quote,
// so `C:\a\b` needs no doubling.
Argument ReadArgument(std::wstring_view text, std::size_t& i) {
    std::wstring argument;
    bool quoted = false;
    while (i < text.size()) {
        wchar_t c = text[i];
        if (c == L'\\') {
            std::size_t run = 0;
            while (i < text.size() && text[i] == L'\\') ++run, ++i;
            if (i < text.size() && text[i] == L'"') {
                argument.append(run / 2, L'\\');
                // Each pair before a quote gives one backslash. An odd one left over makes the
                // quote literal: `\\\"` yields `\"`. After an even run the quote is left for the
                // next pass, where it opens or closes quoting.
                if (run % 2 == 1) {
                    argument += L'"';
                    ++i;
                }
            } else {
                argument.append(run, L'\\');
            }
            continue;
        }
        if (c == L'"') {
            // Inside quotes a doubled quote is one literal quote and quoting goes on: `"a""b"`
            // reads as `a"b`.
            if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
                argument += L'"';
                i += 2;
                continue;
            }
            quoted = !quoted;
            ++i;
            continue;
        }
        if (!quoted && IsBlank(c)) break;
        argument += c;
        ++i;
    }
    return {std::move(argument), quoted};
}

}  // namespace

// The first element is the program name, even for an empty text, which gives one empty string.
std::vector<std::wstring> SplitCommandLine(std::wstring_view text) {
    std::vector<std::wstring> arguments;
    std::size_t i = 0;
    // The program name: quotes toggle and are dropped, backslashes are plain.
    {
        std::wstring name;
        bool quoted = false;
        for (; i < text.size(); ++i) {
            wchar_t c = text[i];
            if (c == L'"') {
                quoted = !quoted;
                continue;
            }
            if (!quoted && IsBlank(c)) break;
            name += c;
        }
        arguments.push_back(std::move(name));
    }
    for (;;) {
        while (i < text.size() && IsBlank(text[i])) ++i;
        // Trailing blanks end the list here and add no empty argument; a written `""` still gives
        // one.
        if (i >= text.size()) break;
        arguments.push_back(ReadArgument(text, i).text);
    }
    return arguments;
}

CommandLineParts ParseCommandLine(std::wstring_view text, const std::vector<std::wstring>& prefixes,
                                  const std::vector<std::wstring>& separators) {
    CommandLineParts parts;
    std::size_t position = 0;
    bool stopped = false;
    for (const auto& argument : SplitCommandLine(text)) {
        if (parts.ProgramName.empty()) {
            parts.ProgramName = argument;
            position += argument.size() + 1;
            continue;
        }
        std::size_t prefixLength = 0;
        bool matched = false;
        // The last matching prefix wins, so a longer prefix must come after the shorter one it
        // begins with: with "-" before "--", `--a` is named `a`, not `-a`.
        for (const auto& prefix : prefixes) {
            if (StartsWithIgnoringCase(argument, prefix)) {
                prefixLength = prefix.size();
                matched = true;
            }
        }
        if (!matched) {
            stopped = true;
            break;
        }
        std::wstring_view body = std::wstring_view(argument).substr(prefixLength);
        std::wstring name(body), value;
        // Separators are tried in list order, not by place in the text: with "=" before ":",
        // `a:b=c` gives the name `a:b` and the value `c`.
        for (const auto& separator : separators) {
            auto at = body.find(separator);
            if (at != std::wstring_view::npos) {
                name = body.substr(0, at);
                value = body.substr(at + separator.size());
                break;
            }
        }
        // A repeated option keeps its last value; one without a separator gets an empty value.
        parts.Options[name] = value;
        position += argument.size() + 1;
    }
    if (stopped) {
        // One step back lands on the blank after the last accepted argument. For `k.exe -a x` the
        // count is 6 + 3 = 9, the blank is at 8 and the remainder starts at 9.
        std::size_t from = position == 0 ? 0 : position - 1;
        auto space = from < text.size() ? text.find(L' ', from) : std::wstring_view::npos;
        if (space != std::wstring_view::npos) {
            auto start = text.find_first_not_of(L' ', space);
            if (start != std::wstring_view::npos) parts.Remainder = text.substr(start);
        }
    }
    return parts;
}

std::wstring ConfigPathText(const std::wstring& remainder) {
    // One quoted argument is read back by the splitting rules, so that a path holding quotes
    // or ending in backslashes comes out as it went in; anything else is the path as it stands.
    if (remainder.size() < 2 || remainder.front() != L'"' || remainder.back() != L'"') return remainder;
    std::size_t end = 0;
    Argument argument = ReadArgument(remainder, end);
    // `"a" "b"` also starts and ends with a quote, but reading stops at the blank after `"a"`. In
    // `"C:\dir\"` the last quote is escaped and quoting stays open. Both are returned unchanged.
    if (end != remainder.size() || argument.quoteOpen) return remainder;
    return argument.text;
}
