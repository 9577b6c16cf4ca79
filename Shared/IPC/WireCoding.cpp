#include "Shared/IPC/WireCoding.hpp"

namespace vantora::ipc {

std::string WirePath::text() const {
    std::vector<const WirePath*> segments;
    for (const WirePath* at = this; at->parent_; at = at->parent_) segments.push_back(at);
    std::string out;
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        const WirePath& segment = **it;
        if (segment.name_.empty()) {
            out += '[' + std::to_string(segment.position_) + ']';
        } else {
            if (!out.empty()) out += '.';
            out += segment.name_;
        }
    }
    return out;
}

namespace wire {

WireError failure(const WirePath& path, std::string_view reason) {
    return {path.text(), std::string(reason)};
}

WireError nestedFailure(const WirePath& path, const WireError& inner) {
    std::string outer = path.text();
    if (outer.empty()) return inner;
    if (inner.path.empty()) return {outer, inner.reason};
    std::string separator = inner.path.front() == '[' ? "" : ".";
    return {outer + separator + inner.path, inner.reason};
}

bool readValue(const Json& json, bool& out, const WirePath& path, WireError& error) {
    if (!json.is_boolean()) {
        error = failure(path, "expected a boolean");
        return false;
    }
    out = json.get<bool>();
    return true;
}

bool readText(std::string_view text, UUID& out) {
    auto id = UUID::parse(text);
    if (id) out = *id;
    return id.has_value();
}

bool readValue(const Json& json, std::string& out, const WirePath& path, WireError& error) {
    const auto* text = json.get_ptr<const std::string*>();
    if (!text) {
        error = failure(path, "expected a string");
        return false;
    }
    out = *text;
    return true;
}

bool readValue(const Json& json, double& out, const WirePath& path, WireError& error) {
    if (!json.is_number()) {
        error = failure(path, "expected a number");
        return false;
    }
    out = json.get<double>();
    return true;
}

bool readValue(const Json& json, UUID& out, const WirePath& path, WireError& error) {
    const auto* text = json.get_ptr<const std::string*>();
    if (!text || !readText(*text, out)) {
        error = failure(path, "expected UUID text");
        return false;
    }
    return true;
}

}  // namespace wire

ObjectReader::ObjectReader(const Json& json, WirePath path) : path_(path) {
    if (json.is_object()) {
        object_ = &json;
    } else {
        error_ = wire::failure(path_, "expected an object");
        failed_ = true;
    }
}

const Json* ObjectReader::member(std::string_view key, bool required) {
    if (failed_) return nullptr;
    auto it = object_->find(key);
    if (it != object_->end() && !it->is_null()) return &*it;
    if (required) {
        error_ = wire::failure(path_.key(key), it == object_->end() ? "missing" : "null");
        failed_ = true;
    }
    return nullptr;
}

}  // namespace vantora::ipc
