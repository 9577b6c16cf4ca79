// The least a helper can do per request, for latency_driver to compare with:
// read one JSON-RPC line, make one permissionsStatus frame round trip to the
// broker over one kept connection, write one line. It finds the broker the way
// the helper does (XDG_DATA_HOME/Vantora/MCP/broker.json) and checks nothing.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>

#include "Shared/IPC/BrokerDescriptor.hpp"
#include "Shared/IPC/BrokerEnvelope.hpp"
#include "Shared/IPC/IPCFraming.hpp"
#include "Shared/IPC/IPCProtocol.hpp"
#include "Support/Paths.hpp"

using namespace vantora;

namespace {

constexpr auto kDeadline = std::chrono::seconds(10);

std::optional<ipc::BrokerDescriptor> loadDescriptor() {
    std::ifstream file(userDataDirectory() / "Vantora" / "MCP" / "broker.json");
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    auto json = ipc::Json::parse(text, nullptr, false);
    if (json.is_discarded()) return std::nullopt;
    auto descriptor = ipc::fromJson<ipc::BrokerDescriptor>(json);
    if (!descriptor) return std::nullopt;
    return *descriptor;
}

int connectTo(const std::string& path) {
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.data(), std::min(path.size(), sizeof address.sun_path - 1));
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

class BrokerConnection {
public:
    bool open() {
        descriptor_ = loadDescriptor();
        if (descriptor_) fd_ = connectTo(descriptor_->socketPath);
        return fd_ >= 0;
    }

    std::optional<ipc::BrokerResponse> permissionsStatus() {
        ipc::BrokerRequest request{ipc::IPCProtocol::currentVersion, UUID::random(), Clock::now() + kDeadline,
                                   descriptor_->sessionToken, ipc::PermissionsStatusOperation{}};
        const std::string payload = ipc::toJson(request).dump();
        const Bytes frame = ipc::IPCFraming::encode(std::span(reinterpret_cast<const std::uint8_t*>(payload.data()),
                                                              payload.size()));
        if (::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) {
            return std::nullopt;
        }
        std::uint8_t chunk[65536];
        for (;;) {
            ssize_t n = ::read(fd_, chunk, sizeof chunk);
            if (n <= 0) return std::nullopt;
            auto payloads = reader_.feed(std::span(chunk, static_cast<std::size_t>(n)));
            if (!payloads) return std::nullopt;
            if (payloads->empty()) continue;
            auto json = ipc::Json::parse(payloads->front().begin(), payloads->front().end(), nullptr, false);
            auto response = ipc::fromJson<ipc::BrokerResponse>(json);
            if (!response) return std::nullopt;
            return *response;
        }
    }

private:
    std::optional<ipc::BrokerDescriptor> descriptor_;
    ipc::IPCFrameReader reader_{ipc::IPCProtocol::maxFramePayloadBytes};
    int fd_ = -1;
};

}  // namespace

int main() {
    std::ios::sync_with_stdio(false);
    BrokerConnection broker;
    std::string line;
    while (std::getline(std::cin, line)) {
        auto request = ipc::Json::parse(line, nullptr, false);
        if (request.is_discarded() || !request.contains("id")) continue;  // notifications need no answer
        ipc::Json reply{{"jsonrpc", "2.0"}, {"id", request["id"]}};
        static bool connected = broker.open();
        auto response = connected ? broker.permissionsStatus() : std::nullopt;
        if (response && response->result) {
            reply["result"] = ipc::toJson(*response->result);
        } else {
            reply["error"] = {{"code", -32603}, {"message", "no answer from the broker"}};
        }
        std::cout << reply.dump() << '\n' << std::flush;
    }
    return 0;
}
