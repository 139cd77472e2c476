#pragma once
// Per-user stored values: one JSON object in a file of the user's configuration directory.

#include <filesystem>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavrin::foundation {

class UserDefaults {
  public:
    // A store over `file`; nothing is read or created until first use.
    explicit UserDefaults(std::filesystem::path file);

    // The user's store: "$XDG_CONFIG_HOME/app.tavrin.Tavrin/defaults.json", or under ~/.config
    // when XDG_CONFIG_HOME is unset or not absolute. Tests replace it with setStandard(); null
    // puts the user's store back.
    static UserDefaults& standard();
    static void setStandard(std::shared_ptr<UserDefaults> defaults);
    static std::filesystem::path standardFile();

    // An absent key, or a value of another type, reads as false. A file that cannot be read or
    // parsed reads as empty (and is said once on stderr); it is left as it is until the next write.
    bool boolean(const std::string& key) const;

    // Stores `value` and writes the whole file atomically. False when the file could not be
    // written; the file on disk and the stored values are then left as they were.
    bool setBoolean(bool value, const std::string& key);

    const std::filesystem::path& file() const { return file_; }

  private:
    // The stored values, read from the file on first use; called with the mutex held.
    const nlohmann::json& values() const;

    std::filesystem::path file_;
    mutable std::mutex mutex_;
    mutable std::optional<nlohmann::json> values_;
};

}  // namespace tavrin::foundation
