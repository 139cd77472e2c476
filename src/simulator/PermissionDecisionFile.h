#pragma once
// The simulated system's decision on Tavrin's audio-capture request, remembered per user across
// launches as the real system remembers it: a small file beside the user defaults. Tests keep the
// permission store in memory and never use it.

#include <filesystem>
#include <optional>

namespace tavrin::simulator {

class PermissionDecisionFile {
  public:
    explicit PermissionDecisionFile(std::filesystem::path file);

    // "simulated-permission.json" beside the user defaults; empty when the user has no
    // configuration directory, and then nothing is remembered.
    static std::filesystem::path standardFile();

    // True: allowed, false: denied, absent: not decided. A file that is absent, unreadable or holds
    // anything else reads as not decided; it stays as it is until the next decision replaces it.
    std::optional<bool> decision() const;

    // Writes the file whole; false when it cannot be written (the file stays as it was).
    bool remember(bool allowed) const;
    // Not decided again: the file is removed. False when it is there and cannot be removed.
    bool forget() const;

    const std::filesystem::path& file() const { return file_; }

  private:
    std::filesystem::path file_;
};

}  // namespace tavrin::simulator
