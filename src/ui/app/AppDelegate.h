#pragma once
// Owns the one model for the life of the process and holds termination back until the model has
// torn all audio down.

#include <memory>

#include "platform/appkit/Application.h"

namespace tavrin::model {
class MixerViewModel;
}

namespace tavrin::ui {

class AppDelegate final : public appkit::ApplicationDelegate {
  public:
    AppDelegate();
    // For tests: a delegate over a model made elsewhere.
    explicit AppDelegate(std::shared_ptr<model::MixerViewModel> model);

    const std::shared_ptr<model::MixerViewModel>& model() const { return model_; }

    // Always "later": a task on the main actor awaits the model's teardownForQuit() and then
    // replies yes, whatever the teardown reported. Each request starts one such task.
    appkit::TerminateReply applicationShouldTerminate(appkit::Application& application) override;

  private:
    const std::shared_ptr<model::MixerViewModel> model_;
};

}  // namespace tavrin::ui
