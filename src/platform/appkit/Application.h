#pragma once
// The application object: every terminate request goes through its delegate, which may answer
// "later" and confirm with replyToApplicationShouldTerminate(). Main thread only.

#include <functional>

namespace tavrin::appkit {

class Application;

enum class TerminateReply {
    terminateCancel = 0,
    terminateNow = 1,
    terminateLater = 2,
};

class ApplicationDelegate {
  public:
    virtual ~ApplicationDelegate() = default;
    virtual TerminateReply applicationShouldTerminate(Application& application) = 0;
};

class Application {
  public:
    // `endProcess` ends the event loop; it is called at most once.
    Application(ApplicationDelegate& delegate, std::function<void()> endProcess);

    // A terminate request (the Quit button, a signal, the session manager): asks the delegate.
    void terminate();
    // The answer to a "later": true lets the termination go ahead.
    void replyToApplicationShouldTerminate(bool shouldTerminate);

    bool isTerminating() const { return ended_; }

  private:
    void end();

    ApplicationDelegate& delegate_;
    std::function<void()> endProcess_;
    bool ended_ = false;
};

}  // namespace tavrin::appkit
