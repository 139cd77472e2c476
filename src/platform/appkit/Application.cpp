/*
 * Passes terminate requests to the delegate and runs the end-of-process callback at most once, on
 * an immediate yes or a later confirming reply.
 */
#include "platform/appkit/Application.h"

#include <utility>

namespace tavrin::appkit {

Application::Application(ApplicationDelegate& delegate, std::function<void()> endProcess)
    : delegate_(delegate), endProcess_(std::move(endProcess)) {}

void Application::terminate() {
    if (ended_) return;
    if (delegate_.applicationShouldTerminate(*this) == TerminateReply::terminateNow) end();
}

void Application::replyToApplicationShouldTerminate(bool shouldTerminate) {
    if (shouldTerminate) end();
}

void Application::end() {
    // Set before the callback runs, so a request or reply made inside it returns early.
    if (std::exchange(ended_, true)) return;
    endProcess_();
}

}  // namespace tavrin::appkit
