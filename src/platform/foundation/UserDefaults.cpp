/*
 * Keeps boolean settings in one JSON file and holds them in memory after the first access. Reads
 * and writes both start from values(), which loads the file once; a write then replaces the whole
 * file before the cached copy changes. Each store does this under its own mutex, while a separate
 * one guards the pointer to the process-wide store, which is created on first request at a path
 * worked out from the environment or the user's password entry.
 */
#include "platform/foundation/UserDefaults.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/foundation/AtomicFile.h"

namespace tavrin::foundation {

namespace fs = std::filesystem;

namespace {

std::mutex standardMutex;
std::shared_ptr<UserDefaults> standardDefaults;

// Empty when there is no absolute home: the store is then never written, rather than written
// wherever the program was started.
fs::path homeDirectory() {
    fs::path home;
    if (const char* variable = std::getenv("HOME"); variable && *variable) {
        home = variable;
    } else {
        // The strings of the entry point into `buffer`, so the directory is copied into `home`
        // before the buffer goes. A zero result with `found` still null means the user has no
        // entry.
        passwd entry{};
        passwd* found = nullptr;
        std::vector<char> buffer(16384);
        if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found &&
            found->pw_dir) {
            home = found->pw_dir;
        }
    }
    return home.is_absolute() ? home : fs::path();
}

}  // namespace

UserDefaults::UserDefaults(fs::path file) : file_(std::move(file)) {}

fs::path UserDefaults::standardFile() {
    fs::path config;
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && fs::path(xdg).is_absolute()) {
        config = xdg;
    } else {
        const fs::path home = homeDirectory();
        if (home.empty()) return {};
        config = home / ".config";
    }
    return config / TAVRIN_BUNDLE_IDENTIFIER / "defaults.json";
}

UserDefaults& UserDefaults::standard() {
    std::lock_guard lock(standardMutex);
    if (!standardDefaults) standardDefaults = std::make_shared<UserDefaults>(standardFile());
    return *standardDefaults;
}

void UserDefaults::setStandard(std::shared_ptr<UserDefaults> defaults) {
    std::lock_guard lock(standardMutex);
    standardDefaults = std::move(defaults);
}

const nlohmann::json& UserDefaults::values() const {
    if (values_) return *values_;
    // Set before the file is read so that a failure is cached as well: later calls return this
    // empty object without another attempt or message.
    values_ = nlohmann::json::object();
    std::error_code error;
    // A missing file is an ordinary empty store and stays silent; if the check itself fails,
    // reading is still tried.
    if (!fs::exists(file_, error) && !error) return *values_;
    std::ifstream in(file_, std::ios::binary);
    std::ostringstream contents;
    if (in) contents << in.rdbuf();
    auto parsed = nlohmann::json::parse(contents.str(), nullptr, /*allow_exceptions=*/false);
    if (in && !in.bad() && parsed.is_object()) {
        values_ = std::move(parsed);
    } else {
        std::cerr << "UserDefaults: " << file_.string()
                  << " cannot be read; it reads as empty until the next write replaces it\n";
    }
    return *values_;
}

bool UserDefaults::boolean(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto& stored = values();
    const auto entry = stored.find(key);
    return entry != stored.end() && entry->is_boolean() && entry->get<bool>();
}

bool UserDefaults::setBoolean(bool value, const std::string& key) {
    std::lock_guard lock(mutex_);
    // The edit is made on a copy, so a failed write leaves values_ matching the file.
    nlohmann::json updated = values();
    updated[key] = value;
    if (replaceUserFileAtomically(file_, updated.dump(2) + "\n")) return false;
    values_ = std::move(updated);
    return true;
}

}  // namespace tavrin::foundation
