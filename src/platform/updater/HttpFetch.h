#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/foundation/URL.h"

namespace tavrin::updater {

// Whether the framework may fetch from `url`: https, or plain http to "localhost" or "127.0.0.1"
// when the host allows it for development.
bool isPermittedURL(const foundation::URL& url, bool allowInsecureLocalhost);

struct FetchResult {
    enum class Status { ok, transportFailed, httpError, tooLarge, timedOut, cancelled };
    Status status = Status::ok;
    std::vector<std::uint8_t> body;
    long httpStatus = 0;
    std::string detail;  // libcurl's message for a failed transfer
};

struct FetchLimits {
    std::size_t maxBytes = 0;
    // The whole transfer, connection included, ends with `timedOut` after this long.
    std::chrono::milliseconds deadline{0};
};

// Called on the fetching thread with the bytes received so far.
using FetchProgress = std::function<void(std::size_t received)>;

// Downloads `url` with libcurl on the calling thread. Only a permitted URL is fetched; redirects
// are followed only to https. More than `limits.maxBytes` ends the transfer with `tooLarge`;
// setting any of `cancelled` ends it with `cancelled`.
FetchResult fetch(const foundation::URL& url, bool allowInsecureLocalhost, FetchLimits limits,
                  std::vector<const std::atomic<bool>*> cancelled, FetchProgress progress = {});

}  // namespace tavrin::updater
