#pragma once

#include <string>

namespace tavrin {

// The result of an update check, with the text the user sees.
class UpdateCheckOutcome {
  public:
    enum class Kind {
        updateAvailable,
        failed,
        unavailable,
        checking,
        upToDate,
        cancelled,
        timedOut
    };

    static UpdateCheckOutcome updateAvailable(std::string version) {
        return {Kind::updateAvailable, std::move(version)};
    }
    static UpdateCheckOutcome failed(std::string reason) {
        return {Kind::failed, std::move(reason)};
    }
    static UpdateCheckOutcome unavailable(std::string reason) {
        return {Kind::unavailable, std::move(reason)};
    }
    static UpdateCheckOutcome checking() { return {Kind::checking, {}}; }
    static UpdateCheckOutcome upToDate() { return {Kind::upToDate, {}}; }
    static UpdateCheckOutcome cancelled() { return {Kind::cancelled, {}}; }
    static UpdateCheckOutcome timedOut() { return {Kind::timedOut, {}}; }

    // How long the model waits for an outcome before it shows the time-out text.
    static constexpr double timeoutSeconds = 60.0;

    Kind kind() const { return kind_; }
    // The version or reason the case carries; empty for the others.
    const std::string& text() const { return text_; }

    std::string message() const;
    bool isTerminal() const { return kind_ != Kind::checking; }

    friend bool operator==(const UpdateCheckOutcome&, const UpdateCheckOutcome&) = default;

  private:
    UpdateCheckOutcome(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}

    Kind kind_;
    std::string text_;
};

}  // namespace tavrin
