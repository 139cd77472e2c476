/*
 * Downloads one URL into memory on the calling thread, within limits of size and time. fetch()
 * checks the address first, then gives libcurl a Transfer that both callbacks share: receive()
 * collects the body up to the size limit, and checkCancelled() stops the transfer once a caller's
 * flag is set. When curl_easy_perform() returns, the flags, libcurl's code and the HTTP status are
 * turned into one FetchResult, whose body is filled only on success.
 */
#include "platform/updater/HttpFetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace tavrin::updater {

namespace {

struct Transfer {
    std::vector<std::uint8_t> body;
    std::size_t maxBytes;
    bool exceeded = false;
    // Borrowed pointers: the flags belong to the caller and must outlive the fetch; other threads
    // may set them meanwhile.
    std::vector<const std::atomic<bool>*> cancelled;
    FetchProgress progress;

    bool isCancelled() const {
        for (const auto* flag : cancelled) {
            if (flag->load()) return true;
        }
        return false;
    }
};

// The limit is tested before a piece is added, so `body` never grows past `maxBytes`: with a limit
// of 100 and 90 bytes held, a piece of 10 is kept and one of 11 ends the transfer.
std::size_t receive(char* data, std::size_t size, std::size_t count, void* context) {
    auto& transfer = *static_cast<Transfer*>(context);
    const std::size_t length = size * count;
    if (transfer.body.size() + length > transfer.maxBytes) {
        transfer.exceeded = true;
        return 0;  // ends the transfer with CURLE_WRITE_ERROR
    }
    transfer.body.insert(transfer.body.end(), data, data + length);
    if (transfer.progress) transfer.progress(transfer.body.size());
    return length;
}

// A non-zero result makes libcurl abort the transfer. It also calls this while no data arrives, so
// a stalled download can be cancelled.
int checkCancelled(void* context, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    return static_cast<Transfer*>(context)->isCancelled() ? 1 : 0;
}

void initialiseCurlOnce() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

bool isPermittedURL(const foundation::URL& url, bool allowInsecureLocalhost) {
    if (!url.host()) return false;
    if (url.scheme() == "https") return true;
    return allowInsecureLocalhost && url.scheme() == "http" &&
           (url.host() == "localhost" || url.host() == "127.0.0.1");
}

FetchResult fetch(const foundation::URL& url, bool allowInsecureLocalhost, FetchLimits limits,
                  std::vector<const std::atomic<bool>*> cancelled, FetchProgress progress) {
    FetchResult result;
    if (!isPermittedURL(url, allowInsecureLocalhost)) {
        result.status = FetchResult::Status::transportFailed;
        result.detail = "the address is not allowed";
        return result;
    }
    initialiseCurlOnce();
    std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    if (!curl) {
        result.status = FetchResult::Status::transportFailed;
        result.detail = "libcurl could not be started";
        return result;
    }

    Transfer transfer{{}, limits.maxBytes, false, std::move(cancelled), std::move(progress)};
    char message[CURL_ERROR_SIZE] = {};
    CURL* handle = curl.get();
    curl_easy_setopt(handle, CURLOPT_URL, url.absoluteString().c_str());
    // The first request may be plain http only where allowed; a redirect must always be https.
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR,
                     url.scheme() == "https" ? "https" : "http,https");
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 5L);
    // Refuses early when the server announces the size; receive() enforces the limit on a body of
    // unknown length.
    curl_easy_setopt(handle, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.maxBytes));
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.deadline.count()));
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "Freshet");
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, message);
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive);
    curl_easy_setopt(handle, CURLOPT_WRITEDATA, &transfer);
    // libcurl calls the transfer-info callback only when this is 0; otherwise setting a flag would
    // not stop a running transfer.
    curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, checkCancelled);
    curl_easy_setopt(handle, CURLOPT_XFERINFODATA, &transfer);

    const CURLcode code = curl_easy_perform(handle);
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &result.httpStatus);
    // The order of these tests matters: a flag that is set by now wins over every other outcome,
    // even a completed download, and the size limit is told apart from the general write error
    // that receive() causes.
    if (transfer.isCancelled()) {
        result.status = FetchResult::Status::cancelled;
    } else if (code == CURLE_OPERATION_TIMEDOUT) {
        result.status = FetchResult::Status::timedOut;
    } else if (transfer.exceeded || code == CURLE_FILESIZE_EXCEEDED) {
        result.status = FetchResult::Status::tooLarge;
    } else if (code != CURLE_OK) {
        result.status = FetchResult::Status::transportFailed;
        result.detail = message[0] != '\0' ? message : curl_easy_strerror(code);
    } else if (result.httpStatus < 200 || result.httpStatus > 299) {
        result.status = FetchResult::Status::httpError;
    } else {
        result.body = std::move(transfer.body);
    }
    return result;
}

}  // namespace tavrin::updater
