// Small steps shared by the broker's session and UI automation tests.
#pragma once

#include <functional>

#include "tests/common/BrokerHarness.hpp"

namespace vantora::testsupport {

// Steps for opening a broker session and looking around in it, built on ServiceHarness. The
// options turn into a begin request, the session id from its result goes into later inspections,
// and the node helpers search the tree an inspection returns. A failed operation is recorded as a
// test failure and yields a default value, so the test carries on after it.
struct SessionOptions {
    std::string bundle = "com.example.ledger";
    ipc::DocumentationSessionMode mode = ipc::DocumentationSessionMode::interactive;
    bool allowLaunch = false;
    std::int64_t maxArtifacts = 20;
    std::int64_t ttlSeconds = 1800;
    ipc::IPCRedactionStyle style = ipc::IPCRedactionStyle::solid;

    // The comma assigns first and then yields *this, so calls chain, as in
    // SessionOptions().readOnly().ttl(60). Pass such a chain straight to a call: the reference
    // dies with the temporary.
    SessionOptions& forBundle(std::string value) { return bundle = std::move(value), *this; }
    SessionOptions& readOnly() { return mode = ipc::DocumentationSessionMode::readOnly, *this; }
    SessionOptions& launchable() { return allowLaunch = true, *this; }
    SessionOptions& artifacts(std::int64_t value) { return maxArtifacts = value, *this; }
    SessionOptions& ttl(std::int64_t value) { return ttlSeconds = value, *this; }
    SessionOptions& redactedWith(ipc::IPCRedactionStyle value) { return style = value, *this; }
};

inline ipc::DocumentationSessionBeginRequest beginRequest(const SessionOptions& options = {}) {
    return {options.bundle, "Tour", options.mode, std::nullopt, options.style, options.ttlSeconds, options.maxArtifacts,
            options.allowLaunch};
}

inline std::string beginSession(ServiceHarness& harness, const SessionOptions& options = {}) {
    return harness.success<ipc::DocumentationSessionDTO>(beginRequest(options)).sessionID;
}

inline ipc::UISnapshotDTO inspect(ServiceHarness& harness, const std::string& session, std::int64_t depth = 12,
                                  std::int64_t nodes = 500, std::optional<std::string> from = std::nullopt) {
    return harness.success<ipc::UISnapshotDTO>(ipc::InspectUIRequest{session, std::move(from), depth, nodes});
}

// The first node, breadth first, that satisfies the test.
inline const ipc::AXNodeDTO* findNode(const ipc::AXNodeDTO& root, const std::function<bool(const ipc::AXNodeDTO&)>& test) {
    std::vector<const ipc::AXNodeDTO*> queue{&root};
    // Walks by index because push_back may reallocate the vector. With children A and B, and C
    // below A, the order is root, A, B, C.
    for (std::size_t i = 0; i < queue.size(); ++i) {
        if (test(*queue[i])) return queue[i];
        for (const auto& child : queue[i]->children) queue.push_back(&child);
    }
    return nullptr;
}

// Titles must match exactly; among duplicates the shallowest wins, then the earliest sibling.
inline const ipc::AXNodeDTO* nodeTitled(const ipc::AXNodeDTO& root, std::string_view title) {
    return findNode(root, [&](const ipc::AXNodeDTO& node) { return node.title == title; });
}

inline std::size_t nodeCount(const ipc::AXNodeDTO& root) {
    // Starts at one for the root itself, so a leaf counts 1.
    std::size_t count = 1;
    for (const auto& child : root.children) count += nodeCount(child);
    return count;
}

// The reference of the element titled so, from a fresh full inspection.
inline std::string referenceTo(ServiceHarness& harness, const std::string& session, std::string_view title) {
    // Kept in a local because node points into its tree.
    ipc::UISnapshotDTO snapshot = inspect(harness, session);
    const ipc::AXNodeDTO* node = nodeTitled(snapshot.root, title);
    if (!node || !node->ref) {
        ADD_FAILURE() << "no element titled " << title;
        return {};
    }
    return *node->ref;
}

}  // namespace vantora::testsupport
