#pragma once
// The simulated system's audio-capture permission, which the simulated permission library answers
// from. One store per process: it lives in a shared library of its own, which the process and the
// permission library it opens both load. Tests and the demo change it at any time (a withdrawal in
// the system settings is a setPreflight call).

#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tavrin::simulator {

class PermissionStore {
  public:
    enum class Answer {
        duringCall,       // the request's block is called before the request returns
        onAnotherThread,  // the block is called from a thread of the store's own, soon after
        never,            // the block is kept until answerPendingRequests()
    };

    // Whatever a request hands the store; called once with the answer, or dropped unanswered.
    using Reply = std::function<void(bool granted)>;

    static PermissionStore& shared();

    // What the preflight returns: 0 granted, 1 denied, 2 not determined, any other integer as is.
    void setPreflight(int result);
    int preflight() const;

    // How later requests are answered, and whether they grant. A granting answer also sets the
    // preflight to 0; a refusal sets it to 1.
    void setRequestAnswer(Answer when, bool grants);

    // Called on the requesting thread whenever a request is kept pending (Answer::never): the
    // demo shows its prompt from here.
    void setPendingRequestListener(std::function<void()> listener);

    std::size_t pendingRequests() const;
    // Answers every kept request, each on a new thread that is joined before this returns.
    void answerPendingRequests(bool granted);

    // Requests received so far.
    std::size_t requestCount() const;

    // Waits until every answer given on another thread has been delivered.
    void waitForAnswers();

    // Back to not determined, answered during the call with a grant, nothing pending, no
    // requests counted, no listener. Kept requests are dropped unanswered.
    void reset();

    // The permission library's request: answered as setRequestAnswer says.
    void request(Reply reply);

    ~PermissionStore();

  private:
    PermissionStore() = default;
    // The preflight an answer leaves behind; called with the mutex held.
    void record(bool granted);

    mutable std::mutex mutex_;
    int preflight_ = 2;
    Answer answer_ = Answer::duringCall;
    bool grants_ = true;
    std::function<void()> pendingListener_;
    std::vector<Reply> pending_;
    std::size_t requests_ = 0;
    std::vector<std::thread> answerThreads_;
};

}  // namespace tavrin::simulator
