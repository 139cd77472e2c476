#pragma once
// The application: one delegate that owns the model, the tray item with its panel, and every
// terminate request (Quit, the session manager, SIGTERM, SIGINT, SIGHUP) through the delegate.

namespace tavrin::ui::TavrinApp {

// Runs the application on the simulated audio machine's demo scene; returns the exit status.
int main(int argc, char** argv);

}  // namespace tavrin::ui::TavrinApp
