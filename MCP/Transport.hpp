// A line-oriented message transport. readLine is called from one reader thread
// only; writeLine may be called from several threads and must keep lines whole.
#pragma once

#include <cstddef>
#include <optional>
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
};

// Standard input/output: one JSON-RPC message per line on two descriptors.
class StdioTransport final : public Transport {
public:
    static constexpr std::size_t kMaxLineBytes = 16 * 1024 * 1024;

    StdioTransport(int inputFD, int outputFD, logging::Logger log, std::size_t maxLineBytes = kMaxLineBytes);
    std::optional<std::string> open() override;
    ReadOutcome readLine() override;
    bool writeLine(std::string_view line) override;

private:
    int inputFD_;
    int outputFD_;
    logging::Logger log_;
    std::size_t maxLineBytes_;
    std::string buffer_;
    std::size_t scanned_ = 0;
    bool eof_ = false;
    // writeLine is serialised by a mutex in the implementation.
    struct WriteLock;
};

}  // namespace vantora::mcp
