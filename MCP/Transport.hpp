// A line-oriented message transport. readLine is called by one thread at a
// time (not always the same one); writeLine may be called from several threads
// and must keep lines whole.
#pragma once

#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "Support/Logging.hpp"

namespace vantora::mcp {

struct LineTooLong {
    std::size_t discardedBytes = 0;
};
struct EndOfInput {};

using ReadOutcome = std::variant<std::string, LineTooLong, EndOfInput>;

class Transport {
public:
    virtual ~Transport() = default;
    // Fails with a description when the transport cannot serve (e.g. a closed descriptor).
    virtual std::optional<std::string> open() = 0;
    virtual ReadOutcome readLine() = 0;
    // Writes text plus a line feed; false once the peer has gone.
    virtual bool writeLine(std::string_view line) = 0;
    // The same for a line given in pieces, written in order as one line. A
    // transport that can gather the pieces in one write overrides this; by
    // default they are joined first.
    virtual bool writeLine(std::span<const std::string_view> pieces);
};

// Standard input/output: one JSON-RPC message per line on two descriptors.
// A line longer than maxLineBytes is reported as LineTooLong and discarded as
// it arrives, never held whole. The output is written with write(2) only, so
// the process must ignore SIGPIPE for a gone reader to be a failed write.
class StdioTransport final : public Transport {
public:
    static constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

    StdioTransport(int inputFD, int outputFD, logging::Logger log, std::size_t maxLineBytes = kMaxLineBytes);
    std::optional<std::string> open() override;
    ReadOutcome readLine() override;
    bool writeLine(std::string_view line) override;
    bool writeLine(std::span<const std::string_view> pieces) override;

private:
    // The next line feed in the unread input, or null.
    const char* nextLineFeed();
    std::optional<ReadOutcome> takeBufferedLine();
    ReadOutcome takeRemainder();
    ReadOutcome tooLong(std::size_t lineBytes);
    void fill();

    int inputFD_;
    int outputFD_;
    logging::Logger log_;
    std::size_t maxLineBytes_;
    // Unread input is buffer_[start_, size); no line feed in [start_, scanned_).
    std::string buffer_;
    std::size_t start_ = 0;
    std::size_t scanned_ = 0;
    bool eof_ = false;
    // Bytes of an overlong line already thrown away.
    bool discarding_ = false;
    std::size_t discarded_ = 0;

    std::mutex writeMutex_;
    bool outputGone_ = false;
};

}  // namespace vantora::mcp
