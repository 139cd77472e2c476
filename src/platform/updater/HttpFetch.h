#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/foundation/URL.h"

namespace tavrin::updater {

// Whether the framework may fetch from `url`: https, or plain http to "localhost" or "127.0.0.1"
// when the host allows it for development.
bool isPermittedURL(const foundation::URL& url, bool allowInsecureLocalhost);

struct FetchResult {
    enum class Status { ok, transportFailed, httpError, tooLarge, cancelled };
    Status status = Status::ok;
    std::vector<std::uint8_t> body;
    long httpStatus = 0;
    std::string detail;  // libcurl's message for a failed transfer
};

// Downloads `url` with libcurl on the calling thread. Only a permitted URL is fetched; redirects
// are followed only to https. More than `maxBytes` ends the transfer with `tooLarge`; setting
// `cancelled` ends it with `cancelled`.
FetchResult fetch(const foundation::URL& url, bool allowInsecureLocalhost, std::size_t maxBytes,
                  const std::atomic<bool>& cancelled);

}  // namespace tavrin::updater
