// Where an application shows password fields, asked over the accessibility
// bus, so that a capture can hide them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "Broker/X11/AccessibilityBus.hpp"

namespace vantora::broker::x11 {

// One of an application's windows as the accessibility bus shows it; places
// are in the toolkit's units, which are pixels only at a scale of 1.
struct BusFrame {
    std::string name;
    ScreenRect onScreen;
    std::int32_t childCount = 0;  // none: the window's content is not exposed (yet)
};

// A shown password field: its place in its window and on the screen, read
// one right after the other.
struct FieldPlace {
    ScreenRect inWindow, onScreen;
};

// The password fields of the frames that a choice ranked highest.
struct WindowFields {
    std::vector<BusFrame> frames;
    std::vector<FieldPlace> fields;
};

// How well a frame fits the window asked about: 0 not at all, higher better.
using FrameChoice = std::function<int(const BusFrame&)>;

// Every password field shown in the frames of the application with this
// process id that `choose` ranks highest (no frames when it ranks none):
// through the application's Collection query where it has one, else by
// walking the frames' trees within the timeout. Fails when the bus or the
// application does not answer within the timeout (such an application is
// then passed over for a while), and when the walk cannot reach every object
// that may show a field.
std::expected<WindowFields, std::string> secureFields(AccessibilityBus& bus, std::int32_t processID, FrameChoice choose,
                                                      std::chrono::milliseconds timeout, const WorkLimits& limits = {});

// Whether a toolkit marks the objects below a window SHOWING, told from the
// states of the window's children: GTK 4.8 marks none of them, so there
// SHOWING says nothing of what is shown.
bool marksShowing(std::span<const std::uint64_t> childStates);

}  // namespace vantora::broker::x11
