/*
 * Builds the full list of matching applications or windows for each request, then cuts one page
 * out of it. The page function checks the limit, turns the cursor into a start offset and mints a
 * cursor for the next page when items remain. The scope string ties a cursor to its listing and
 * its query or application, and CursorCodec puts it under the tag. No list is kept between
 * requests, so an offset applies to the desktop as it is when the next page is asked for.
 */
#include "Broker/Listing.hpp"

#include <algorithm>
#include <cctype>

#include "Broker/Crypto.hpp"

namespace vantora::broker {

namespace {

constexpr std::size_t kKeyBytes = 32;
constexpr std::size_t kOffsetBytes = 8;
constexpr std::size_t kTagBytes = 16;

// Big-endian, the order in which read puts the bytes back together: offset 258 ends in the bytes 1
// and 2, after six zeros.
Bytes offsetBytes(std::uint64_t offset) {
    Bytes out(kOffsetBytes);
    for (std::size_t i = 0; i < kOffsetBytes; ++i) out[i] = static_cast<std::uint8_t>(offset >> (8 * (kOffsetBytes - 1 - i)));
    return out;
}

template <class T>
struct Page {
    std::vector<T> items;
    std::optional<std::string> nextCursor;
};

// With 250 items, a limit of 100 and a cursor for 200, start is 200 and end is 250, so the page
// has 50 items and no next cursor.
template <class T>
Outcome<Page<T>> page(std::vector<T> all, std::int64_t limit, const std::optional<std::string>& cursor,
                      std::string_view scope, const CursorCodec& cursors) {
    if (limit < 1 || limit > kMaxPageSize) {
        return refuse(ipc::BrokerErrorCode::invalidArgument, "limit must be between 1 and " + std::to_string(kMaxPageSize));
    }
    std::uint64_t start = 0;
    if (cursor) {
        auto offset = cursors.read(scope, *cursor);
        if (!offset) return refuse(ipc::BrokerErrorCode::invalidArgument, "The cursor is not valid for this listing");
        // The list may have shrunk since the cursor was minted; clamping then gives an empty last
        // page instead of iterators past the end. It also keeps start plus limit from overflowing.
        start = std::min<std::uint64_t>(*offset, all.size());
    }
    std::uint64_t end = std::min<std::uint64_t>(start + static_cast<std::uint64_t>(limit), all.size());
    Page<T> out;
    out.items.assign(std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(start)),
                     std::make_move_iterator(all.begin() + static_cast<std::ptrdiff_t>(end)));
    if (end < all.size()) out.nextCursor = cursors.mint(scope, end);
    return out;
}

// The zero byte marks where the kind ends, so that two different pairs do not run together into
// the same scope.
std::string scopeOf(std::string_view kind, std::string_view subject) {
    std::string scope(kind);
    scope.push_back('\0');
    scope.append(subject);
    return scope;
}

}  // namespace

// The key is drawn afresh here, so a cursor can be read only by the codec that minted it or a copy
// of that codec.
CursorCodec::CursorCodec() : key_(crypto::randomBytes(kKeyBytes)) {}

// The offset has a fixed width and comes first, so the message splits in only one way. The tag
// keeps the first 16 of the 32 HMAC bytes, and read must compare against the same shortened form.
Bytes CursorCodec::seal(std::string_view scope, std::uint64_t offset) const {
    Bytes message = offsetBytes(offset);
    message.insert(message.end(), scope.begin(), scope.end());
    Bytes tag = crypto::hmacSha256(key_, message);
    tag.resize(kTagBytes);
    return tag;
}

std::string CursorCodec::mint(std::string_view scope, std::uint64_t offset) const {
    Bytes token = offsetBytes(offset);
    Bytes tag = seal(scope, offset);
    token.insert(token.end(), tag.begin(), tag.end());
    return crypto::base64url(token);
}

std::optional<std::uint64_t> CursorCodec::read(std::string_view scope, std::string_view cursor) const {
    auto token = crypto::fromBase64url(cursor);
    // A token is exactly 24 bytes, 8 of offset and 16 of tag. Checking this first keeps the
    // decoding loop and the subspan within bounds.
    if (!token || token->size() != kOffsetBytes + kTagBytes) return std::nullopt;
    std::uint64_t offset = 0;
    for (std::size_t i = 0; i < kOffsetBytes; ++i) offset = (offset << 8) | (*token)[i];
    // The tag is computed again from the offset the token claims and the scope of the current
    // request; a change to either gives a mismatch.
    Bytes expected = seal(scope, offset);
    if (!crypto::constantTimeEquals(asText(expected), asText(std::span(*token).subspan(kOffsetBytes)))) return std::nullopt;
    return offset;
}

bool containsIgnoringCase(std::string_view haystack, std::string_view needle) {
    auto lower = [](unsigned char c) { return std::tolower(c); };
    // For an empty needle, search returns an empty range just as it does for no match, hence the
    // separate test.
    return !std::ranges::search(haystack, needle, {}, lower, lower).empty() || needle.empty();
}

Outcome<ipc::ListApplicationsResult> listApplications(const Desktop& desktop, const ipc::ListApplicationsRequest& request,
                                                      const CursorCodec& cursors) {
    // A missing query becomes the empty string, which matches every running application.
    std::string query = request.query.value_or("");
    std::vector<ipc::ApplicationSummaryDTO> all;
    for (const Application& app : desktop.applications) {
        if (!app.running) continue;
        if (!containsIgnoringCase(app.name, query) && !containsIgnoringCase(app.bundleIdentifier, query)) continue;
        all.push_back({app.bundleIdentifier, app.name, app.processID, app.frontmost,
                       static_cast<std::int64_t>(desktop.eligibleWindows(app.bundleIdentifier).size())});
    }
    // The query enters the scope as typed, so a cursor from "abc" is refused for "ABC" although
    // both match the same applications.
    auto result = page(std::move(all), request.limit, request.cursor, scopeOf("applications", query), cursors);
    if (!result) return std::unexpected(result.error());
    return ipc::ListApplicationsResult{std::move(result->items), std::move(result->nextCursor)};
}

Outcome<ipc::ListWindowsResult> listWindows(const Desktop& desktop, const ipc::ListWindowsRequest& request,
                                            const CursorCodec& cursors) {
    const Application* app = desktop.application(request.bundleIdentifier);
    if (!app) return refuse(ipc::BrokerErrorCode::applicationNotFound, "No application with bundle identifier " + request.bundleIdentifier);
    std::vector<ipc::WindowSummaryDTO> all;
    for (const Window* window : desktop.eligibleWindows(app->bundleIdentifier)) {
        // Compares addresses, so both calls must hand out pointers to the same stored windows.
        bool front = app->frontmost && window == desktop.focusedWindow(app->bundleIdentifier);
        // A window with process ID 0 takes that of its application.
        std::int32_t processID = window->processID ? window->processID : app->processID;
        all.push_back({window->id, app->bundleIdentifier, app->name, processID, window->title, true, front});
    }
    auto result = page(std::move(all), request.limit, request.cursor, scopeOf("windows", app->bundleIdentifier), cursors);
    if (!result) return std::unexpected(result.error());
    return ipc::ListWindowsResult{std::move(result->items), std::move(result->nextCursor)};
}

}  // namespace vantora::broker
