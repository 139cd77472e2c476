#pragma once

#include <httplib.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

namespace tavrin {

// A real HTTP server on 127.0.0.1, on a port the system picks; what it serves can change.
class FeedServer {
  public:
    FeedServer() {
        server_.Get(".*", [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            if (const auto target = redirects_.find(request.path); target != redirects_.end()) {
                response.set_redirect(target->second);
            } else if (const auto page = pages_.find(request.path); page != pages_.end()) {
                response.status = page->second.second;
                response.set_content(page->second.first, "application/json");
            } else {
                response.status = 404;
            }
        });
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~FeedServer() { stop(); }

    void stop() {
        if (!thread_.joinable()) return;
        server_.stop();
        thread_.join();
    }

    void serve(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        pages_[path] = {std::move(body), status};
    }
    void redirect(const std::string& path, const std::string& target) {
        std::lock_guard lock(mutex_);
        redirects_[path] = target;
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    httplib::Server server_;
    std::mutex mutex_;
    std::map<std::string, std::pair<std::string, int>> pages_;
    std::map<std::string, std::string> redirects_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tavrin
