/*
 * Keeps one permission state and answers requests against it, at once, from a thread or on demand.
 * Every answer follows the same path: the new preflight is recorded under the mutex, then the
 * reply runs with the mutex free, so a reply may call the store again and already sees the result.
 * Threads that deliver answers are kept until waitForAnswers joins them, which reset and the
 * destructor both do first.
 */
#include "simulator/PermissionStore.h"

#include <utility>

namespace tavrin::simulator {

PermissionStore& PermissionStore::shared() {
    static PermissionStore store;
    return store;
}

PermissionStore::~PermissionStore() {
    waitForAnswers();
}

void PermissionStore::setPreflight(int result) {
    std::lock_guard lock(mutex_);
    preflight_ = result;
}

int PermissionStore::preflight() const {
    std::lock_guard lock(mutex_);
    return preflight_;
}

void PermissionStore::setRequestAnswer(Answer when, bool grants) {
    std::lock_guard lock(mutex_);
    answer_ = when;
    grants_ = grants;
}

void PermissionStore::setPendingRequestListener(std::function<void()> listener) {
    std::lock_guard lock(mutex_);
    pendingListener_ = std::move(listener);
}

std::size_t PermissionStore::pendingRequests() const {
    std::lock_guard lock(mutex_);
    return pending_.size();
}

std::size_t PermissionStore::requestCount() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void PermissionStore::record(bool granted) {
    preflight_ = granted ? 0 : 1;
}

void PermissionStore::request(Reply reply) {
    std::unique_lock lock(mutex_);
    ++requests_;
    // Copied under the lock, so a later setRequestAnswer doesn't change the answer to this
    // request.
    const bool grants = grants_;
    switch (answer_) {
        case Answer::duringCall:
            record(grants);
            lock.unlock();
            reply(grants);
            return;
        case Answer::onAnotherThread:
            // The thread is stored while the mutex is held and needs that mutex to record, so
            // waitForAnswers can't miss an answer already recorded.
            answerThreads_.emplace_back([this, grants, reply = std::move(reply)] {
                {
                    std::lock_guard answering(mutex_);
                    record(grants);
                }
                reply(grants);
            });
            return;
        case Answer::never: {
            pending_.push_back(std::move(reply));
            auto listener = pendingListener_;
            lock.unlock();
            if (listener) listener();
            return;
        }
    }
}

void PermissionStore::answerPendingRequests(bool granted) {
    std::vector<Reply> replies;
    {
        std::lock_guard lock(mutex_);
        replies.swap(pending_);
        // With nothing pending the preflight stays as it was.
        if (!replies.empty()) record(granted);
    }
    std::vector<std::thread> threads;
    for (auto& reply : replies) {
        threads.emplace_back([granted, reply = std::move(reply)] { reply(granted); });
    }
    for (auto& thread : threads) thread.join();
}

void PermissionStore::waitForAnswers() {
    // An answer may itself make a request, which adds a thread: join until none is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(mutex_);
            threads.swap(answerThreads_);
        }
        if (threads.empty()) return;
        // Joined without the mutex, which the answering threads need. A reply running on one of
        // them must not call this, as it could join itself.
        for (auto& thread : threads) thread.join();
    }
}

void PermissionStore::reset() {
    waitForAnswers();
    // Declared outside the lock, so the dropped replies and what they captured are destroyed after
    // the mutex is released.
    std::vector<Reply> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(pending_);
        preflight_ = 2;
        answer_ = Answer::duringCall;
        grants_ = true;
        pendingListener_ = nullptr;
        requests_ = 0;
    }
}

}  // namespace tavrin::simulator
