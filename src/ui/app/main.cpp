/*
 * Hands the process to TavrinApp, whose result becomes the exit code.
 */
#include "ui/app/TavrinApp.h"

int main(int argc, char** argv) {
    return tavrin::ui::TavrinApp::main(argc, argv);
}
