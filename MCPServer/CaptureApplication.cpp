#include <algorithm>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "MCPServer/CaptureResults.hpp"
#include "Support/Dates.hpp"

namespace vantora::helper {

Json toJson(const CaptureApplicationWindowOutcomeJSON& outcome) {
    return ipc::ObjectWriter()
        .field("window_id", outcome.windowID)
        .optional("manifest", outcome.manifest)
        .optional("error_code", outcome.errorCode)
        .optional("error_message", outcome.errorMessage)
        .take();
}

Json toJson(const CaptureApplicationResultJSON& result) {
    return ipc::ObjectWriter()
        .field("bundle_id", result.bundleIdentifier)
        .field("window_policy", result.windowPolicy)
        .field("requested", result.requested)
        .field("succeeded", result.succeeded)
        .field("windows", result.windows)
        .take();
}

namespace MCPServerFactory {

namespace {

using ipc::BrokerErrorCode;
using Arguments = ParsedCaptureApplicationArguments;

// Passed back exactly as the client gave it; only strings and integers count.
std::optional<Json> progressToken(const Json& meta) {
    if (!meta.is_object()) return std::nullopt;
    auto token = meta.find("progressToken");
    if (token == meta.end() || !(token->is_string() || token->is_number_integer())) return std::nullopt;
    return *token;
}

void reportProgress(const mcp::RequestContext& context, const Json& token, std::size_t done, std::size_t total) {
    Json params{{"progressToken", token},
                {"progress", done},
                {"total", total},
                {"message", "Captured window " + std::to_string(done) + " of " + std::to_string(total)}};
    // A client that cannot hear about progress still gets its captures.
    context.sendNotification("notifications/progress", params);
}

// The broker's listing order decides; no further filtering is done here.
std::span<const ipc::WindowSummaryDTO> targetsOf(const std::vector<ipc::WindowSummaryDTO>& listed,
                                                 const Arguments& arguments) {
    std::size_t wanted = arguments.windowPolicy == ipc::IPCApplicationWindowPolicy::frontmostWindow
                             ? 1
                             : static_cast<std::size_t>(std::max<std::int64_t>(arguments.maxWindows, 0));
    return std::span(listed).first(std::min(wanted, listed.size()));
}

struct WindowCapture {
    CaptureApplicationWindowOutcomeJSON outcome;
    bool reportsProgress = false;  // not for an answer of the wrong kind
};

// One window's outcome; a failure that is not the broker client's ends the whole call.
ToolOutcome<WindowCapture> captureWindow(const ipc::WindowSummaryDTO& window, const Arguments& arguments,
                                         const ToolArguments& given, BrokerClient& client, std::stop_token stop) {
    ipc::CaptureWindowRequest request{window.id,          arguments.bundleID, arguments.redactionPolicy,
                                      arguments.redactionStyle, arguments.ocr, arguments.previewMaxEdge};
    // Each window gets the whole deadline, counted from its own request.
    TimePoint deadline = Clock::now() + secondsDuration(static_cast<double>(arguments.deadlineMilliseconds) / 1000.0);
    SendResult sent = client.send(request, deadline, stop);

    WindowCapture capture{{window.id, std::nullopt, std::nullopt, std::nullopt}, true};
    auto& outcome = capture.outcome;
    if (!sent) {
        const auto* clientError = std::get_if<IPCClientError>(&sent.error());
        if (clientError == nullptr) return std::unexpected(failureOfSend(sent.error(), given));
        auto [code, message] = mapIPCError(*clientError);
        outcome.errorCode = std::string(ipc::rawValue(code));
        outcome.errorMessage = std::move(message);
    } else if (auto* manifest = std::get_if<ipc::CaptureManifestDTO>(&*sent)) {
        outcome.manifest = std::move(*manifest);
    } else {
        outcome.errorCode = std::string(ipc::rawValue(BrokerErrorCode::internalError));
        outcome.errorMessage = std::string(kUnexpectedResultShape);
        capture.reportsProgress = false;
    }
    return capture;
}

mcp::CallToolResult applicationResult(CaptureApplicationResultJSON record) {
    mcp::CallToolResult result;
    result.content.push_back(mcp::textContent("Captured " + std::to_string(record.succeeded) + "/" +
                                              std::to_string(record.requested) + " window(s) for " +
                                              record.bundleIdentifier + "."));
    result.isError = record.succeeded == 0 && record.requested > 0;
    result.structuredContent = toJson(record);
    return result;
}

}  // namespace

ToolOutcome<mcp::CallToolResult> handleCaptureApplication(const Arguments& arguments, const ToolArguments& given,
                                                          const mcp::RequestContext& context, const Json& meta,
                                                          BrokerClient& client, logging::Logger) {
    constexpr std::int64_t kListingLimit = 100;
    constexpr std::chrono::seconds kListingTimeout{10};

    std::stop_token stop = context.stopToken();
    SendResult listing = client.send(ipc::ListWindowsRequest{arguments.bundleID, kListingLimit, std::nullopt},
                                     Clock::now() + kListingTimeout, stop);
    if (!listing) {
        const auto* clientError = std::get_if<IPCClientError>(&listing.error());
        if (clientError == nullptr) return std::unexpected(failureOfSend(listing.error(), given));
        auto [code, message] = mapIPCError(*clientError);
        return errorResult(code, message);
    }
    const auto* listed = std::get_if<ipc::ListWindowsResult>(&*listing);
    if (listed == nullptr) return errorResult(BrokerErrorCode::internalError, kUnexpectedResultShape);
    if (arguments.windowPolicy == ipc::IPCApplicationWindowPolicy::frontmostWindow && listed->windows.empty()) {
        return errorResult(BrokerErrorCode::windowNotAvailable, "No eligible on-screen windows for this application");
    }

    auto targets = targetsOf(listed->windows, arguments);
    std::optional<Json> token = progressToken(meta);
    CaptureApplicationResultJSON record{arguments.bundleID, arguments.windowPolicy,
                                        static_cast<std::int64_t>(targets.size()), 0, {}};
    for (std::size_t i = 0; i < targets.size(); ++i) {
        if (stop.stop_requested()) return std::unexpected(ToolCallCancelled{});
        auto capture = captureWindow(targets[i], arguments, given, client, stop);
        if (!capture) return std::unexpected(capture.error());
        if (capture->outcome.manifest) ++record.succeeded;
        record.windows.push_back(std::move(capture->outcome));
        if (capture->reportsProgress && token) reportProgress(context, *token, i + 1, targets.size());
    }
    return applicationResult(std::move(record));
}

}  // namespace MCPServerFactory

}  // namespace vantora::helper
