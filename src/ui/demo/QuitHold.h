#pragma once
// For the desktop tests: a quit that the test holds for as long as it likes, as a slow teardown
// would hold it. When TAVRIN_DEMO_HOLD_QUIT names a file, the application ends only once that file
// exists, its event loop running meanwhile; the application does not read it otherwise.

#include <functional>

namespace tavrin::ui {

// `end` itself, or `end` held until the named file exists.
std::function<void()> heldByTheDemo(std::function<void()> end);

}  // namespace tavrin::ui
