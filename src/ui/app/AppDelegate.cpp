/*
 * Shares one model with its users and answers a quit request in two steps: "later" at once, then
 * the final reply from a coroutine on the main executor.
 */
#include "ui/app/AppDelegate.h"

#include "model/MixerViewModel.h"
#include "platform/concurrency/Runtime.h"
#include "platform/concurrency/Task.h"

namespace tavrin::ui {

AppDelegate::AppDelegate() : AppDelegate(model::MixerViewModel::create()) {}

AppDelegate::AppDelegate(std::shared_ptr<model::MixerViewModel> model) : model_(std::move(model)) {}

appkit::TerminateReply AppDelegate::applicationShouldTerminate(appkit::Application& application) {
    // The closure holds its own share of the model but only a reference to the application, which
    // must outlive the task.
    concurrency::Task::start(concurrency::mainExecutor(),
                             [model = model_, &application]() -> concurrency::Async<void> {
                                 co_await model->teardownForQuit();
                                 application.replyToApplicationShouldTerminate(true);
                             });
    return appkit::TerminateReply::terminateLater;
}

}  // namespace tavrin::ui
