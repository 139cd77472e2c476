#pragma once
// Per-user stored values: one JSON object in a file of the user's configuration directory.

#include <filesystem>
#include <memory>
#include <string>

namespace tavrin::foundation {

class UserDefaults {
  public:
    // A store over `file`; nothing is read or created until first use.
    explicit UserDefaults(std::filesystem::path file);

    // The user's store: "$XDG_CONFIG_HOME/app.tavrin.Tavrin/defaults.json", or under ~/.config
    // when XDG_CONFIG_HOME is unset or not absolute. Tests replace it with setStandard().
    static UserDefaults& standard();
    static void setStandard(std::shared_ptr<UserDefaults> defaults);

    // An absent key, or a value of another type, reads as false.
    bool boolean(const std::string& key) const;

    // Stores `value` and writes the whole file atomically. False when the file could not be
    // written; the file on disk is then left as it was.
    bool setBoolean(bool value, const std::string& key);

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
    // Implementation state (cached contents, mutex) is the implementation's own.
};

}  // namespace tavrin::foundation
