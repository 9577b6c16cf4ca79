// Fully populated wire records (every optional present, no field at its
// default) for round-trip and strictness tests.
#pragma once

#include <vector>

#include "Shared/IPC/BrokerDescriptor.hpp"
#include "Shared/IPC/BrokerEnvelope.hpp"
#include "Shared/IPC/BrokerOperation.hpp"

namespace vantora::ipc::samples {

// Builds sample records from fixed literals, mostly by positional braces, so the values must stay
// in the field order of the IPC headers. Small samples feed larger ones: axLeaf and axFrame go
// into axNode, which goes into uiSnapshot, and the request and result samples end up in
// everyOperation and everyResult. No state is shared; a call returns a fresh value that a test may
// change freely. Ids such as cap-1, sess-1, e1 and 4242 recur across records, so changing one
// means checking the others. The UUID here is dereferenced without a check, so its text must keep
// parsing.
inline UUID sampleUUID() { return *UUID::parse("6F9619FF-8B86-D011-B42D-00C04FC964FF"); }

inline PermissionsStatusDTO permissionsStatus() {
    return {PermissionsStatusDTO::ScreenCaptureStatus::restartRequired,
            PermissionsStatusDTO::AccessibilityStatus::notRequired, true, 1};
}

inline ApplicationSummaryDTO applicationSummary() { return {"com.example.editor", "Editor", 4242, true, 3}; }

inline WindowSummaryDTO windowSummary() {
    // 4294967295 is the largest unsigned 32-bit value and 2147483647 the largest signed one.
    // Passing the first through a signed 32-bit integer would turn it into -1, so a narrowing
    // codec shows up. The dash in the title is outside ASCII and exercises text encoding as well.
    return {4294967295u, "com.example.editor", "Editor", 2147483647, "Untitled — Editor", true, true};
}

inline ListApplicationsRequest listApplicationsRequest() { return {"edit", 25, "page-2"}; }
// The inner braces are the list, the outer ones the record. Two equal entries check that a list
// longer than one keeps its length and duplicates.
inline ListApplicationsResult listApplicationsResult() { return {{applicationSummary(), applicationSummary()}, "page-3"}; }
inline ListWindowsRequest listWindowsRequest() { return {"com.example.editor", 10, "w-2"}; }
inline ListWindowsResult listWindowsResult() { return {{windowSummary()}, "w-3"}; }

inline CaptureWindowRequest captureWindowRequest() {
    return {77, "com.example.editor", IPCRedactionPolicy::required, IPCRedactionStyle::pixelate, true, 1024};
}

// Agrees with captureWindowRequest on the application and on 77, and cap-1 appears in the id and
// in the three URIs, so they have to change together. The 2.5 would lose its half if it were
// handled as an integer.
inline CaptureManifestDTO captureManifest() {
    return {"cap-1",
            "vantora://captures/cap-1/image",
            "vantora://captures/cap-1/manifest",
            "vantora://captures/cap-1/ocr",
            "com.example.editor",
            4242,
            77,
            "Untitled",
            2880,
            1800,
            2.5,
            IPCRedactionStatus::needsReview,
            2,
            true,
            "9f86d081884c7d659a2feaa0c55ad015a3bf4f1b2b0b822cd15d6c15b0f00a08",
            "2025-03-26T12:00:00Z",
            {"low contrast"}};
}

inline GetCaptureManifestRequest getCaptureManifestRequest() { return {"cap-1"}; }
inline ResolveArtifactResourceRequest resolveArtifactResourceRequest() { return {"cap-1", ArtifactResourceKind::ocr}; }
inline ArtifactResourceLocationDTO artifactResourceLocation() { return {"/tmp/Artifacts/cap-1.png", "image/png"}; }

inline DocumentationSessionBeginRequest documentationSessionBeginRequest() {
    return {"com.example.editor", "Editor tour", DocumentationSessionMode::interactive, IPCRedactionPolicy::required,
            IPCRedactionStyle::solid, 900, 20, true};
}

inline DocumentationSessionStatusRequest documentationSessionStatusRequest() { return {"sess-1"}; }
inline DocumentationSessionEndRequest documentationSessionEndRequest() { return {"sess-1"}; }

inline DocumentationSessionCaptureStepRequest documentationSessionCaptureStepRequest() {
    // Reuses the 4294967295 of windowSummary, and the ellipsis in the second path entry is a
    // single character outside ASCII, not three dots.
    return {"sess-1", 4294967295u, "Export", {"File", "Export…"}, DocumentationCoverageState::notAttempted,
            {"needs a document"}, true};
}

inline DocumentationStepDTO documentationStep() {
    return {"step-1", "Export", {"cap-1"}, {"File"}, IPCRedactionStatus::applied, DocumentationCoverageState::conditional,
            {"note"}, "2025-03-26T12:01:00Z"};
}

// Each of the four lists holds a different word, so a codec that swaps two of them fails a
// comparison.
inline DocumentationCoverageDTO documentationCoverage() { return {{"Open"}, {"Export"}, {"Print"}, {"Share"}}; }

// The first two times are 900 seconds apart, the number documentationSessionBeginRequest carries,
// and the 1 matches the single step in the list. Mode, redaction policy and style differ from that
// request, so this is not the session it would start.
inline DocumentationSessionDTO documentationSession() {
    return {"sess-1",
            "com.example.editor",
            "Editor tour",
            DocumentationSessionMode::readOnly,
            DocumentationSessionStatus::stopped,
            "2025-03-26T12:00:00Z",
            "2025-03-26T12:15:00Z",
            true,
            IPCRedactionPolicy::suggest,
            IPCRedactionStyle::blur,
            20,
            1,
            "2025-03-26T12:01:00Z",
            "captured Export",
            {documentationStep()},
            documentationCoverage()};
}

inline LaunchApplicationRequest launchApplicationRequest() { return {"sess-1", true}; }
inline ActivateApplicationRequest activateApplicationRequest() { return {"sess-1"}; }
inline ApplicationLaunchResultDTO applicationLaunchResult() { return {"com.example.editor", 4242, true, true}; }
// Four distinct numbers reveal swapped fields, and 10.5 reveals a loss of fractions.
inline AXFrameDTO axFrame() { return {10.5, 20, 300, 40}; }

// Sets only role, title, enabled state and actions; the remaining fields keep their defaults. That
// makes these nodes the sparse counterpart to the filled-in root in axNode.
inline AXNodeDTO axLeaf(std::string title) {
    AXNodeDTO node;
    node.role = "AXButton";
    node.title = std::move(title);
    node.enabledState = true;
    node.actions = {UIActionKind::press};
    return node;
}

inline AXNodeDTO axNode() {
    // The trailing empty braces are the children, assigned below. The result is a tree of three
    // nodes on two levels, enough to exercise recursion.
    AXNodeDTO node{"e1", "AXWindow", "AXStandardWindow", "Editor", "main window", true, true, axFrame(),
                   {UIActionKind::showMenu, UIActionKind::setValue}, 2, {}};
    node.children = {axLeaf("OK"), axLeaf("Cancel")};
    return node;
}

inline InspectUIRequest inspectUIRequest() { return {"sess-1", "e1", 4, 200}; }

inline UISnapshotDTO uiSnapshot() { return {"sess-1", "com.example.editor", 4242, 7, "Editor", axNode(), true, true}; }

// Targets e1, the root of axNode, with setValue, one of the two actions that node lists.
inline PerformUIActionRequest performUIActionRequest() { return {"sess-1", "e1", UIActionKind::setValue, "hello"}; }

inline UIActionResultDTO uiActionResult() { return {"sess-1", "e1", UIActionKind::setValue, true, "AXTextField"}; }

inline WaitForUIRequest waitForUIRequest() {
    // The false is a deliberate value: code that treats false as absent would lose it.
    return {"sess-1", WaitPredicateKind::enabledStateEquals, "AXButton", "OK", "e1", false, 5000};
}

inline UIWaitResultDTO uiWaitResult() { return {"sess-1", true, true, 1234}; }

inline BrokerErrorDTO brokerError() { return {BrokerErrorCode::windowIdentityChanged, "window changed"}; }

// One operation of every kind, in the order of the kind table.
inline std::vector<BrokerOperation> everyOperation() {
    // Elements convert to BrokerOperation one by one, and a vector accepts any length, so the
    // compiler won't notice a kind left out. A new kind has to be added here by hand, at its place
    // in the table.
    return {PingOperation{},
            PermissionsStatusOperation{},
            listApplicationsRequest(),
            listWindowsRequest(),
            captureWindowRequest(),
            getCaptureManifestRequest(),
            resolveArtifactResourceRequest(),
            CancelOperation{sampleUUID()},
            documentationSessionBeginRequest(),
            documentationSessionStatusRequest(),
            documentationSessionCaptureStepRequest(),
            documentationSessionEndRequest(),
            launchApplicationRequest(),
            activateApplicationRequest(),
            inspectUIRequest(),
            performUIActionRequest(),
            waitForUIRequest()};
}

// One result of every kind, in the order of the kind table.
inline std::vector<BrokerResult> everyResult() {
    // Twelve results stand against seventeen operations, so the two lists can't be paired by
    // index: index 5 is artifactResourceLocation here but getCaptureManifestRequest there.
    return {PongResult{},           permissionsStatus(),         listApplicationsResult(),
            listWindowsResult(),    captureManifest(),           artifactResourceLocation(),
            CancelAcknowledgedResult{}, documentationSession(),  applicationLaunchResult(),
            uiSnapshot(),           uiActionResult(),            uiWaitResult()};
}

inline BrokerRequest brokerRequest() {
    // The half in 60.5 shows whether time keeps its fraction on the way through.
    return {1, sampleUUID(), timeFromReferenceDate(60.5), "token-abc", captureWindowRequest()};
}

inline BrokerDescriptor brokerDescriptor() {
    // The parsed time is dereferenced unchecked, so the literal must remain a valid internet
    // date-time.
    return {1, "/tmp/vantora/broker.sock", 4242, *parseInternetDateTime("2025-03-26T12:00:00Z"), "secret-token"};
}

}  // namespace vantora::ipc::samples
