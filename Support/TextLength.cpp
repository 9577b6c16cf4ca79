#include "Support/TextLength.hpp"

#include <utf8proc.h>

namespace vantora {

namespace {

// Counts clusters, giving up once more than `stopAfter` have been seen.
std::size_t countClusters(std::string_view utf8, std::size_t stopAfter) {
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(utf8.data());
    utf8proc_ssize_t remaining = static_cast<utf8proc_ssize_t>(utf8.size());
    utf8proc_int32_t previous = -1;
    utf8proc_int32_t state = 0;
    std::size_t clusters = 0;
    while (remaining > 0) {
        utf8proc_int32_t codepoint;
        utf8proc_ssize_t n = utf8proc_iterate(data, remaining, &codepoint);
        if (n <= 0) {
            // Not reachable for text from the JSON reader; count the byte and move on.
            n = 1;
            codepoint = 0xFFFD;
        }
        if (previous < 0 || utf8proc_grapheme_break_stateful(previous, codepoint, &state)) {
            if (++clusters > stopAfter) return clusters;
        }
        previous = codepoint;
        data += n;
        remaining -= n;
    }
    return clusters;
}

}  // namespace

std::size_t graphemeCount(std::string_view utf8) { return countClusters(utf8, static_cast<std::size_t>(-1) - 1); }

bool graphemeCountExceeds(std::string_view utf8, std::size_t limit) {
    // Every cluster takes at least one byte.
    if (utf8.size() <= limit) return false;
    return countClusters(utf8, limit) > limit;
}

bool isValidUTF8(std::string_view text) {
    const auto* data = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
    auto remaining = static_cast<utf8proc_ssize_t>(text.size());
    while (remaining > 0) {
        utf8proc_int32_t codepoint;
        utf8proc_ssize_t n = utf8proc_iterate(data, remaining, &codepoint);
        if (n <= 0) return false;
        data += n;
        remaining -= n;
    }
    return true;
}

}  // namespace vantora
