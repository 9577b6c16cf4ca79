// The broker's response read without building its tree, for the results of
// the per-call path (kinds without payload, or with a payload of scalars such
// as permissions) and for errors. What it reads, and by which rules, comes
// from the records' field lists and value readers (WireCoding.hpp).
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "Shared/IPC/BrokerEnvelope.hpp"

namespace vantora::ipc {

// Answers a response only when it is valid JSON, of one of those kinds and
// readable, and then exactly what reading its tree gives; for anything else
// nothing, and the caller reads the tree, which decides. Not thread-safe: one
// reader per thread.
class ResponseReader {
public:
    ResponseReader();
    ~ResponseReader();
    ResponseReader(const ResponseReader&) = delete;
    ResponseReader& operator=(const ResponseReader&) = delete;

    std::optional<BrokerResponse> read(std::string_view payload);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace vantora::ipc
