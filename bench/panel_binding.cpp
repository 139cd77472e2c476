// From a write in the model to the panel: one observable write of a channel's field, through its
// adapter's NOTIFY signal, to the property of that channel's row in the real panel (RootPanel with
// a ChannelRow for every channel), with 1 and 50 rows bound. The write returns once the row's
// property has changed: the whole road is synchronous, so its time is the write's. Nothing is
// drawn; the view runs offscreen with the software renderer, as the application's panel does.
//   level        the meter's write, eight times a second per channel: the row's MeterBar.level
//   gainPercent  a slider step (50 and 51 percent, so the boost badge stays hidden): the row's
//                volume slider and its number

#include <benchmark/benchmark.h>

#include <QApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickStyle>
#include <QQuickView>
#include <QQuickWindow>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

#include "model/ChannelState.h"
#include "model/MixerViewModel.h"
#include "platform/foundation/UserDefaults.h"
#include "simulator/Machine.h"
#include "support/ModelAccess.h"
#include "support/TestRuntime.h"
#include "ui/adapters/ChannelListModel.h"
#include "ui/adapters/ChannelObject.h"
#include "ui/adapters/ImageProviders.h"
#include "ui/adapters/MixerObject.h"

namespace {

using namespace tavrin;
using model::Access;

// The item named `name` inside the row whose channel is `row`.
QQuickItem* rowItem(QQuickItem* root, const ui::ChannelObject* row, const QString& name) {
    for (QQuickItem* child : root->childItems()) {
        if (child->objectName() == name) {
            for (QQuickItem* up = child->parentItem(); up; up = up->parentItem()) {
                if (up->property("ch").value<QObject*>() == row) return child;
            }
        }
        if (QQuickItem* found = rowItem(child, row, name)) return found;
    }
    return nullptr;
}

// A panel over a model whose `rows` channels all play and are tapped.
class Panel {
  public:
    explicit Panel(int rows) {
        foundation::UserDefaults::setStandard(std::make_shared<foundation::UserDefaults>(
            std::filesystem::temp_directory_path() / "tavrin-bench-panel-defaults.json"));
        machine_.install();
        machine_.setCallLogging(false);
        machine_.addDevice({.uid = "speakers-uid", .name = "Speakers"});
        for (int i = 0; i < rows; ++i) {
            const std::string name = "App " + std::to_string(i);
            machine_.addProcess({.pid = 10000 + i,
                                 .bundleID = "com.example.app" + std::to_string(i),
                                 .executableName = name,
                                 .application = simulator::ApplicationRecord{name, {}},
                                 .source = simulator::Samples{{0.5f, 0.5f}}});
        }
        model_ = model::MixerViewModel::create(foundation::Bundle(nlohmann::json::object()));
        Access::setPermission(*model_, model::AudioCaptureStatus::authorized);
        runtime_.run(Access::reconcile(*model_));
        mixer_ = std::make_unique<ui::MixerObject>(model_, ui::MixerObject::Actions{});
        ui::preparePanelEngine(engine_);
        view_ = std::make_unique<QQuickView>(&engine_, nullptr);
        view_->setInitialProperties(
            {{"model", QVariant::fromValue(static_cast<QObject*>(mixer_.get()))}});
        view_->setSource(QUrl(QString::fromLatin1(ui::kRootPanelUrl)));
        view_->show();
        QCoreApplication::processEvents();
        if (mixer_->channels()->count() != rows) throw std::runtime_error("rows missing");
    }
    ~Panel() { runtime_.run(Access::hardware(*model_).teardownAll()); }

    const std::shared_ptr<model::ChannelState>& channel() const {
        return mixer_->channels()->at(0)->channel();
    }
    // The first row's item `name`.
    QQuickItem* item(const QString& name) const {
        QQuickItem* found = rowItem(view_->rootObject(), mixer_->channels()->at(0), name);
        if (!found) throw std::runtime_error("no " + name.toStdString() + " in the row");
        return found;
    }

  private:
    TestRuntime runtime_;
    simulator::Machine machine_;
    std::shared_ptr<model::MixerViewModel> model_;
    std::unique_ptr<ui::MixerObject> mixer_;
    QQmlEngine engine_;
    std::unique_ptr<QQuickView> view_;
};

// Writes the first row's field with `first` and `second` in turn; the property of the row's item
// must follow at each write.
template <class Write>
void measure(benchmark::State& state, const QString& itemName, const char* property, Write write,
             double first, double second) {
    Panel panel(int(state.range(0)));
    QQuickItem* item = panel.item(itemName);
    const auto follows = [&](double value) {
        write(*panel.channel(), value);
        return item->property(property).toDouble() == value;
    };
    if (!follows(first) || !follows(second)) {
        state.SkipWithError("the row's property does not follow the model's field");
        return;
    }
    bool odd = false;
    for (auto _ : state) {
        write(*panel.channel(), odd ? first : second);
        odd = !odd;
    }
    if (!follows(first)) state.SkipWithError("the row's property stopped following");
}

void LevelToMeterBar(benchmark::State& state) {
    measure(
        state, "meterBar", "level",
        [](model::ChannelState& channel, double value) { channel.setLevel(float(value)); }, 0.25,
        0.75);
}
BENCHMARK(LevelToMeterBar)->Arg(1)->Arg(50);

void GainPercentToSlider(benchmark::State& state) {
    measure(
        state, "volumeSlider", "value",
        [](model::ChannelState& channel, double value) { channel.setGainPercent(int(value)); }, 50,
        51);
}
BENCHMARK(GainPercentToSlider)->Arg(1)->Arg(50);

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QApplication qt(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Fusion"));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
