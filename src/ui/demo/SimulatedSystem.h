#pragma once
// The simulated system's own windows, beside the panel: a small control window to start and stop
// the demo applications and plug and unplug devices, the permission prompt, and the privacy
// setting where audio access is withdrawn and given again.

#include <QCheckBox>
#include <QLabel>
#include <QPointer>
#include <QTimer>
#include <QWidget>
#include <vector>

#include "simulator/DemoScene.h"

namespace tavrin::ui {

class SimulatedSystem final : public QObject {
    Q_OBJECT

  public:
    // Answers permission requests with the prompt and shows the control window.
    explicit SimulatedSystem(simulator::DemoScene& scene, QObject* parent = nullptr);
    ~SimulatedSystem() override;

    QWidget& controlWindow() { return *control_; }
    void showPrivacySettings();

  private:
    void showPrompt();
    void refresh();

    simulator::DemoScene& scene_;
    std::unique_ptr<QWidget> control_;
    std::unique_ptr<QWidget> privacy_;
    QCheckBox* privacyAllowed_ = nullptr;
    QLabel* permissionState_ = nullptr;
    std::vector<QCheckBox*> applicationBoxes_;
    std::vector<QCheckBox*> deviceBoxes_;
    QPointer<QWidget> prompt_;
    QTimer pausing_;
    QTimer refresh_;
};

}  // namespace tavrin::ui
