// Bounds shared by the input schemas the client is shown and the parsers that
// enforce them, so the two cannot drift apart. Lengths are in user-perceived
// characters.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vantora::helper::ToolArgumentBounds {

struct IntegerRange {
    std::int64_t minimum;
    std::int64_t maximum;
};

inline constexpr std::size_t kBundleIDMaxLength = 255;
inline constexpr std::size_t kOpaqueIDMaxLength = 200;  // session ids, capture ids, element references
inline constexpr std::size_t kQueryMaxLength = 200;  // application, role and title queries
inline constexpr std::size_t kDisplayNameMaxLength = 120;
inline constexpr std::size_t kFeatureMaxLength = 200;
inline constexpr std::size_t kActionValueMaxLength = 500;

inline constexpr std::size_t kNavigationSummaryMaxItems = 20;
inline constexpr std::size_t kNavigationSummaryItemMaxLength = 200;
inline constexpr std::size_t kNotesMaxItems = 10;
inline constexpr std::size_t kNoteMaxLength = 500;

inline constexpr IntegerRange kWindowID{0, 4294967295};
inline constexpr IntegerRange kListLimit{1, 100};
inline constexpr IntegerRange kPreviewMaxEdge{320, 1280};
inline constexpr IntegerRange kDeadlineMilliseconds{1000, 60000};
inline constexpr IntegerRange kMaxWindows{1, 20};
inline constexpr IntegerRange kTTLSeconds{60, 14400};
inline constexpr IntegerRange kMaxArtifacts{1, 200};
inline constexpr IntegerRange kMaxDepth{1, 12};
inline constexpr IntegerRange kMaxNodes{1, 500};
inline constexpr IntegerRange kWaitTimeoutMilliseconds{100, 15000};

}  // namespace vantora::helper::ToolArgumentBounds
