#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace tavrin::foundation {

// An application bundle, reduced to what the system reads from it: its information dictionary.
// The application's dictionary is a JSON object in a file installed with it.
class Bundle {
  public:
    // A bundle over the given dictionary; anything other than a JSON object reads as empty.
    explicit Bundle(nlohmann::json infoDictionary);

    // The bundle whose dictionary is the JSON object in `infoFile`; a missing, unreadable or
    // malformed file gives a bundle with an empty dictionary.
    static Bundle withInfoFile(const std::filesystem::path& infoFile);

    // The application's bundle, loaded on first use from the file given to setMainInfoFile(), else
    // from "Info.json" beside the executable.
    static const Bundle& main();

    // Chooses the main bundle's file; false (and no effect) once main() has been loaded.
    static bool setMainInfoFile(std::filesystem::path infoFile);

    // The default location of the main bundle's file: "Info.json" beside the running executable.
    static std::filesystem::path defaultMainInfoFile();

    const nlohmann::json& infoDictionary() const { return info_; }

    // "CFBundleIdentifier" when it is a non-empty string.
    std::optional<std::string> bundleIdentifier() const;

    // Typed reads: a missing entry or one of another type reads as absent.
    std::optional<std::string> string(const std::string& key) const;
    std::optional<bool> boolean(const std::string& key) const;

  private:
    nlohmann::json info_;
};

}  // namespace tavrin::foundation
