// An application's objects read off the accessibility bus and built into the
// tree the model keeps: from the bridge's bulk cache, or walked level by
// level where there is none.
#pragma once

#include <chrono>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <atspi/atspi.h>

#include "Broker/Desktop.hpp"
#include "Broker/X11/AccessibilityBus.hpp"
#include "Broker/X11/AtspiVocabulary.hpp"
#include "Broker/X11/BusCalls.hpp"

namespace vantora::broker::x11 {

// The bridge's bulk cache in one call. Nothing when the application does not
// serve it in this form: Qt 5 answers an older signature with nothing in it,
// and a GTK 3 bridge serves it only a moment after it has seen a listener.
// GTK 4.8 serves one that holds only the objects it has been asked about
// one by one, and no places.
Call itemsCall();
std::vector<Item> itemsOf(const Variant& reply);

// Where there is no bulk cache: the same items read level by level, every
// call of a level sent at once, so that a walk costs a round trip per level
// rather than several per node. Only shown objects are entered (nothing under
// a hidden one is shown), and the walk stops at a bound. Where the toolkit
// places in its window (placesInWindow), each object's place in its window is
// read with it, whether it holds that place's centre right after, and visible
// objects are entered.
std::expected<std::vector<Item>, BusFailure> walkedItems(const BusApplication& app, std::chrono::milliseconds timeout,
                                                         bool inWindow = false);

// One property of the application's Application interface (ToolkitName,
// Version), and a string property's value from its reply.
Call toolkitCall(const char* property);
std::string stringProperty(GVariant* reply);

// The cache's items with what it leaves out: the children of a shown object
// whose child count says more than the cache holds (or that manages its
// descendants: GTK 3's tree views, browsers' pages) read as a walk reads
// them, to `maxDepth` levels from the root (0: no bound) and within the
// walk's bounds.
std::expected<std::vector<Item>, BusFailure> completedItems(const BusApplication& app, std::vector<Item> items, std::size_t maxDepth,
                                                            std::chrono::milliseconds timeout);

// An element's model name: the application's bus name and the object's path.
inline std::string elementName(const std::string& busName, const std::string& path) { return busName + " " + path; }
std::string pathOf(const std::string& name);

// The tree as the model keeps it, bar frames and labels.
struct Built {
    AXTree tree;
    std::vector<AtspiRole> roles;
    std::vector<std::string> paths;
};

// Where the toolkit places in its window, an object is shown when it is
// visible and laid out within its window (the root's child it is under) and
// holds the centre of its place (Item::drawn), or, not being a component
// itself, is visible; its frame is its place there, still to be put on the
// screen.
Built build(const std::vector<Item>& items, const BusApplication& app, const std::string& applicationName, bool inWindow = false);

// Neither the element nor an ancestor is hidden.
bool shownIn(const AXTree& tree, std::size_t index);
// A GetExtents reply as a frame; none for an object that is not laid out.
std::optional<ipc::AXFrameDTO> frameOf(GVariant* reply);

}  // namespace vantora::broker::x11
