// One window capture: grab the pixels, redact by policy, recognise text,
// store the artifacts and describe them in a manifest.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Broker/ArtifactStore.hpp"
#include "Broker/Desktop.hpp"
#include "Broker/DesktopBackend.hpp"
#include "Broker/OperationResult.hpp"
#include "Shared/IPC/CaptureModels.hpp"

namespace vantora::broker {

// Everything a capture needs, copied out of the desktop model so that the
// grab runs without holding the model's lock.
struct CaptureOrder {
    Window window;
    std::int32_t processID = 0;
    bool partiallyOffscreen = false;
    ipc::IPCRedactionPolicy policy{};
    ipc::IPCRedactionStyle style{};
    bool ocr = false;
};

// Waits its turn among the captures in flight (captureSlots), then grabs,
// redacts, encodes, recognises and stores; the deadline is checked before
// each of these.
Outcome<ipc::CaptureManifestDTO> performCapture(const CaptureOrder& order, DesktopBackend& desktop, ArtifactStore& store,
                                                const RequestContext& context);

// The most pixels a captured window may have: twice an 8K display (7680x4320
// is 33 Mpx) and more than any row of monitors, so no real window is refused,
// while one capture's buffers (4 bytes a pixel from the display, 3 in the
// copy, then the PNG) stay near 0.5 GiB. X allows 32767x32767 (4 GiB).
inline constexpr std::int64_t kMaxCapturePixels = std::int64_t(8192) * 8192;

// Refuses a window larger than kMaxCapturePixels; called before any of its
// pixels is read, with its size as last seen.
Outcome<void> checkCaptureSize(std::uint32_t windowID, std::int64_t width, std::int64_t height);

// A counting gate on the captures that hold pixels at once: the others wait
// their turn within their deadline, or end with it (or a cancel).
class CaptureSlots {
public:
    explicit CaptureSlots(std::size_t count) : free_(count) {}
    CaptureSlots(const CaptureSlots&) = delete;
    CaptureSlots& operator=(const CaptureSlots&) = delete;

    // Held for as long as a capture keeps its pixels.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Slot& operator=(Slot&& other) noexcept {
            if (this != &other) {
                release();
                owner_ = std::exchange(other.owner_, nullptr);
            }
            return *this;
        }
        ~Slot() { release(); }
        void release();

    private:
        friend class CaptureSlots;
        explicit Slot(CaptureSlots* owner) : owner_(owner) {}
        CaptureSlots* owner_ = nullptr;
    };

    Outcome<Slot> acquire(const RequestContext& context);
    // Captures waiting for a slot now, for tests and diagnostics.
    std::size_t waiting() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable_any freed_;
    std::size_t free_;
    std::size_t waiting_ = 0;
};

// Encoding is CPU-bound and one capture keeps a core busy: two at once use
// the machine, more would only hold more memory.
inline constexpr std::size_t kConcurrentCaptures = 2;
// The process's gate, shared by every capture.
CaptureSlots& captureSlots();

// The sensitive regions inside the image, clipped to it; empty ones dropped.
std::vector<SensitiveRegion> visibleRegions(const std::vector<SensitiveRegion>& regions, std::int64_t width, std::int64_t height);

// OCR text with the text of every region cut out.
std::string redactedText(std::string text, const std::vector<SensitiveRegion>& regions);

inline constexpr std::string_view kRedactedTextMarker = "[REDACTED]";

}  // namespace vantora::broker
