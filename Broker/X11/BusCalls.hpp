// Calls to an application over the accessibility bus: one at a time, or in
// batches over the work's connection or a kept connection of the broker's own
// to the application's peer address.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gio/gio.h>

#include "Broker/X11/AccessibilityBus.hpp"
#include "Broker/X11/GOwned.hpp"

namespace vantora::broker::x11 {

using Variant = GOwned<GVariant>;

// The error's message, or "no reply"; clears it.
std::string takeMessage(GError*& error);

// Calls sent at once and the replies gathered: a batch costs about one
// round trip plus the application's own work, where calls one after another
// pay a round trip each. Replies are taken by a filter on the connection's
// own thread as they arrive, and the caller wakes once when the one it waits
// for is in: a call and reply through GDBus's own machinery (a task and a
// dispatch to a main context for each) cost the broker more than the
// application's answer. More calls may join a batch while earlier ones are
// answered. A reply is null where its call failed or timed out.
struct Call {
    std::string path;
    const char* interface;
    const char* method;
    GVariant* parameters;  // floating, consumed
    const GVariantType* replyType;
};

// Where a batch's replies are gathered: the connection the work was given, or
// one of the batch's own.
class Replies {
public:
    virtual ~Replies() = default;
    // Sends the calls; their replies take the next indices, from the one returned.
    virtual std::size_t send(std::vector<Call> calls) = 0;
    // Waits for the reply to one call; false when it did not come by the deadline.
    virtual bool await(std::size_t index, std::chrono::steady_clock::time_point deadline) = 0;
    virtual Variant take(std::size_t index) = 0;
    // Waits for every reply and takes them all; nothing when the application
    // answered none for `quiet` (it is then not answering: a tree with holes
    // in it would be a wrong one).
    virtual std::optional<std::vector<Variant>> gather(std::chrono::milliseconds quiet) = 0;
};

// A connection of the broker's own to an application's peer address, kept
// while the process lives and used by one batch at a time: written and read
// by the batch's thread in large blocks, where GDBus's worker spends a
// main-loop iteration and two reads on every message (on two cores the broker
// took as much CPU as the application's answers). Kept, not made per batch:
// the application's bridge holds every connection made to it for its lifetime.
struct RawConnection {
    std::mutex busy;  // held by the batch using it
    std::string address;
    GOwned<GIOStream> stream;
    int fd = -1;
    std::vector<std::uint8_t> out, in;
    std::unique_ptr<std::uint8_t[]> block;  // what one read takes
    std::size_t written = 0;
    guint32 serial = 0;
    std::atomic<bool> broken = false;  // also read by the bus thread, which replaces a broken one
};

// A batch over the work's connection.
std::unique_ptr<Replies> openBatch(const BusApplication& app);
// A batch over the application's kept connection (BusApplication::ownConnection),
// made (checked to be the process's own, as the work's is) if it is not yet;
// none without one, or while another batch holds it.
std::unique_ptr<Replies> openRawBatch(const BusApplication& app, std::int32_t processID, std::chrono::milliseconds timeout);

// The calls in one batch, every reply gathered.
std::optional<std::vector<Variant>> callAll(const BusApplication& app, std::vector<Call> calls, std::chrono::milliseconds quiet);

// Why a call got no reply.
struct CallFailure {
    std::string message;
    bool unknown = false;   // no such object or method (any more)
    bool timedOut = false;  // the application did not answer
};

Variant callOne(const BusApplication& app, const std::string& path, const char* interface, const char* method, GVariant* parameters,
                const GVariantType* replyType, std::chrono::milliseconds timeout, CallFailure* failure = nullptr);

BusFailure failedCall(std::string what, const CallFailure& failure);
BusFailure failed(std::string message);

}  // namespace vantora::broker::x11
