// Text in a captured image, through tesseract: started once, on first use,
// and used by one capture at a time.
#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <string>

#include "Broker/WindowImage.hpp"

namespace vantora::broker::x11 {

class TextRecognizer {
public:
    TextRecognizer();
    ~TextRecognizer();
    TextRecognizer(const TextRecognizer&) = delete;
    TextRecognizer& operator=(const TextRecognizer&) = delete;

    std::expected<std::string, std::string> recognise(const RGBImage& image);

private:
    class Engine;
    std::mutex mutex_;
    std::unique_ptr<Engine> engine_;
    std::string startFailure_;
};

}  // namespace vantora::broker::x11
