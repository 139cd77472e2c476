/*
 * Turns the audio-capture decision into one string in a small JSON object and back. Reading is
 * forgiving: whatever isn't exactly one of the two known strings comes back as no decision, so
 * callers have three outcomes to handle and no exceptions from the parser. Each call goes to the
 * disk again, as only the path is kept in memory.
 */
#include "simulator/PermissionDecisionFile.h"

#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <utility>

#include "platform/foundation/AtomicFile.h"
#include "platform/foundation/UserDefaults.h"

namespace tavrin::simulator {

namespace fs = std::filesystem;

namespace {

constexpr const char* kKey = "audioCapture";
constexpr const char* kAllowed = "allowed";
constexpr const char* kDenied = "denied";

}  // namespace

PermissionDecisionFile::PermissionDecisionFile(fs::path file) : file_(std::move(file)) {}

fs::path PermissionDecisionFile::standardFile() {
    const fs::path defaults = foundation::UserDefaults::standardFile();
    return defaults.empty() ? fs::path() : defaults.parent_path() / "simulated-permission.json";
}

std::optional<bool> PermissionDecisionFile::decision() const {
    std::error_code error;
    // A file that is plainly absent gives no message. When the existence check itself fails, the
    // read goes ahead and the message below is printed.
    if (file_.empty() || (!fs::exists(file_, error) && !error)) return std::nullopt;
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream contents;
    if (in) contents << in.rdbuf();
    // With exceptions off, malformed or empty text gives a discarded value, which is_object()
    // rejects.
    const auto parsed = nlohmann::json::parse(contents.str(), nullptr, /*allow_exceptions=*/false);
    if (in && !in.bad() && parsed.is_object()) {
        const auto value = parsed.find(kKey);
        if (value != parsed.end() && *value == kAllowed) return true;
        if (value != parsed.end() && *value == kDenied) return false;
    }
    std::cerr << "Simulated system: " << file_.string()
              << " holds no decision; audio access reads as not decided\n";
    return std::nullopt;
}

bool PermissionDecisionFile::remember(bool allowed) const {
    const nlohmann::json stored{{kKey, allowed ? kAllowed : kDenied}};
    // The replacement's result is true on failure, hence the negation.
    return !foundation::replaceUserFileAtomically(file_, stored.dump(2) + "\n");
}

bool PermissionDecisionFile::forget() const {
    std::error_code error;
    // Removing a file that isn't there sets no error, so forgetting twice succeeds.
    fs::remove(file_, error);
    return !error;
}

}  // namespace tavrin::simulator
