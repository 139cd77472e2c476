#pragma once

#include <functional>

namespace tavrin::ui {

// Makes the Qt windows the update framework's standard interface. Call once on the Qt main
// thread, after the QApplication exists and before the model creates its update controller.
// `quitForRelaunch` runs on the main thread when an installed update has started; it should
// quit the application the normal way (audio restored).
void installStandardUpdateInterface(std::function<void()> quitForRelaunch);

// Closes every update window; an open question is answered Later. Main thread; call when the
// panel quits.
void closeUpdateWindows();

}  // namespace tavrin::ui
