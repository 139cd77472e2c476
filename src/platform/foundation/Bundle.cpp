/*
 * Reads an information dictionary from a JSON file and answers typed lookups on it. Any failure to
 * read or parse ends in an empty dictionary, so lookups simply find nothing. The main bundle is
 * loaded once, and its file can be chosen only before that.
 */
#include "platform/foundation/Bundle.h"

#include <fstream>
#include <mutex>
#include <system_error>

namespace tavrin::foundation {

namespace {

// Guards the two variables below, which setMainInfoFile() and the first call of main() share.
std::mutex mainMutex;
std::optional<std::filesystem::path> chosenMainInfoFile;
bool mainLoaded = false;

}  // namespace

Bundle::Bundle(nlohmann::json infoDictionary)
    : info_(infoDictionary.is_object() ? std::move(infoDictionary) : nlohmann::json::object()) {}

Bundle Bundle::withInfoFile(const std::filesystem::path& infoFile) {
    std::ifstream in(infoFile, std::ios::binary);
    if (!in) return Bundle(nlohmann::json::object());
    // No exceptions: a malformed file yields a discarded value, which the constructor empties.
    return Bundle(nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false));
}

const Bundle& Bundle::main() {
    // The initialiser runs once even when several threads arrive together. It sets the flag and
    // reads the chosen path under one lock, so a concurrent setMainInfoFile() either takes effect
    // or returns false.
    static const Bundle bundle = [] {
        std::lock_guard lock(mainMutex);
        mainLoaded = true;
        return withInfoFile(chosenMainInfoFile.value_or(defaultMainInfoFile()));
    }();
    return bundle;
}

bool Bundle::setMainInfoFile(std::filesystem::path infoFile) {
    std::lock_guard lock(mainMutex);
    if (mainLoaded) return false;
    chosenMainInfoFile = std::move(infoFile);
    return true;
}

std::filesystem::path Bundle::defaultMainInfoFile() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    // Without the executable's path the name is relative, so it resolves against the working
    // directory.
    if (error) return "Info.json";
    return executable.parent_path() / "Info.json";
}

std::optional<std::string> Bundle::bundleIdentifier() const {
    auto identifier = string("CFBundleIdentifier");
    // An empty identifier counts as absent here, whereas string() returns an empty value as it is.
    if (identifier && identifier->empty()) return std::nullopt;
    return identifier;
}

std::optional<std::string> Bundle::string(const std::string& key) const {
    const auto entry = info_.find(key);
    if (entry == info_.end() || !entry->is_string()) return std::nullopt;
    return entry->get<std::string>();
}

std::optional<bool> Bundle::boolean(const std::string& key) const {
    const auto entry = info_.find(key);
    if (entry == info_.end() || !entry->is_boolean()) return std::nullopt;
    return entry->get<bool>();
}

}  // namespace tavrin::foundation
