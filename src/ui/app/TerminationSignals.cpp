/*
 * Carries termination signals out of the handler into Qt's event loop: the handler writes one byte
 * to a socket pair, the notifier wakes on the other end, and readPending emits a request for each
 * byte. The descriptors are global because a signal handler receives no object.
 */
#include "ui/app/TerminationSignals.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <csignal>
#include <stdexcept>

namespace tavrin::ui {
namespace {

int pipeEnds[2] = {-1, -1};
constexpr std::array handledSignals{SIGTERM, SIGINT, SIGHUP};

extern "C" void onTerminationSignal(int signal) {
    // Only async-signal-safe calls here; a full pipe drops the byte, and the request is
    // already pending then.
    const auto saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] auto written = ::write(pipeEnds[1], &byte, 1);
    errno = saved;
}

}  // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent) {
    // Non-blocking at both ends: the handler cannot stall on a full buffer, and readPending's loop
    // stops once the buffer is empty.
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, pipeEnds) != 0) {
        throw std::runtime_error("cannot create the signal pipe");
    }
    notifier_ = std::make_unique<QSocketNotifier>(pipeEnds[0], QSocketNotifier::Read);
    connect(notifier_.get(), &QSocketNotifier::activated, this, &TerminationSignals::readPending);
    struct sigaction action {};
    action.sa_handler = onTerminationSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    // Installed last, when the descriptors the handler writes to exist.
    for (int signal : handledSignals) ::sigaction(signal, &action, nullptr);
}

TerminationSignals::~TerminationSignals() {
    // Default handling returns before the descriptors close, so no later signal writes to a closed
    // or reused one.
    for (int signal : handledSignals) ::signal(signal, SIG_DFL);
    notifier_.reset();
    ::close(pipeEnds[0]);
    ::close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void TerminationSignals::readPending() {
    unsigned char byte = 0;
    while (::read(pipeEnds[0], &byte, 1) == 1) emit terminateRequested(byte);
}

}  // namespace tavrin::ui
