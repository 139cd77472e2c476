/*
 * Runs an HTTP server on its own thread and answers GET requests from maps keyed by path, which a
 * test can refill while the server runs. The handler looks a path up as a trickle, then a cut,
 * then a redirect, then a page, and answers 404 if none matches. One mutex guards the maps and the
 * stop flag, shared by test and server threads.
 */
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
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
            if (const auto slow = trickles_.find(request.path); slow != trickles_.end()) {
                trickle(response, slow->second);
            } else if (const auto cut = truncated_.find(request.path); cut != truncated_.end()) {
                truncate(response, cut->second);
            } else if (const auto target = redirects_.find(request.path);
                       target != redirects_.end()) {
                response.set_redirect(target->second);
            } else if (const auto page = pages_.find(request.path); page != pages_.end()) {
                response.status = page->second.second;
                response.set_content(page->second.first, "application/json");
            } else {
                response.status = 404;
            }
        });
        // Binding before the thread starts means port_ is already set when url() is first called.
        // The loop below then holds the constructor until the server runs, so stop() has a running
        // server to end.
        port_ = server_.bind_to_any_port("127.0.0.1");
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        while (!server_.is_running()) std::this_thread::yield();
    }
    ~FeedServer() { stop(); }

    // Can be called more than once: after the join the thread is no longer joinable, so the
    // destructor's call returns at once.
    void stop() {
        if (!thread_.joinable()) return;
        {
            // The lock is released before the join, because handlers need mutex_ to finish.
            std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        // Wakes trickles out of their one-second wait, so the join need not sit through the rest
        // of a body.
        stopped_.notify_all();
        server_.stop();
        thread_.join();
    }

    // Serving a path again replaces what it served, a trickle or a cut included.
    void serve(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        trickles_.erase(path);
        truncated_.erase(path);
        pages_[path] = {std::move(body), status};
    }
    // Sends `body` two bytes a second.
    void serveTrickling(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        trickles_[path] = std::move(body);
    }
    // Announces `body` and twice its length, sends `body` and closes the connection.
    void serveTruncated(const std::string& path, std::string body) {
        std::lock_guard lock(mutex_);
        truncated_[path] = std::move(body);
    }
    void redirect(const std::string& path, const std::string& target) {
        std::lock_guard lock(mutex_);
        redirects_[path] = target;
    }

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }

  private:
    void trickle(httplib::Response& response, const std::string& body) {
        response.set_content_provider(
            body.size(), "application/octet-stream",
            [this, body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                sink.write(body.data() + offset, std::min<std::size_t>(2, body.size() - offset));
                std::unique_lock lock(mutex_);
                // Server-side pacing; a test only ever waits for its client's deadline.
                return !stopped_.wait_for(lock, std::chrono::seconds(1), [&] { return stopping_; });
            });
    }
    void truncate(httplib::Response& response, const std::string& body) {
        response.set_content_provider(
            body.size() * 2, "application/octet-stream",
            [body](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                // For a 10-byte body, 20 are announced: the call at offset 0 sends all 10, and the
                // one at offset 10 returns false, which ends the response early.
                if (offset < body.size()) sink.write(body.data() + offset, body.size() - offset);
                return offset < body.size();
            });
    }

    httplib::Server server_;
    std::mutex mutex_;
    std::map<std::string, std::pair<std::string, int>> pages_;
    std::map<std::string, std::string> redirects_;
    std::map<std::string, std::string> trickles_;
    std::map<std::string, std::string> truncated_;
    bool stopping_ = false;
    std::condition_variable stopped_;
    int port_ = 0;
    std::thread thread_;
};

}  // namespace tavrin
