#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "TarArchive.h"
#include "platform/updater/Installation.h"

namespace tavrin::updater {

// A directory of its own holding one installation, "<dir>/Tavrin", of the probe program:
// bin/tavrin-probe and bin/Info.json.
class TemporaryInstallation {
  public:
    explicit TemporaryInstallation(const nlohmann::json& info) {
        std::string pattern = (std::filesystem::temp_directory_path() / "tavrin-install-XXXXXX");
        directory_ = mkdtemp(pattern.data());
        installation_ = {directory_ / "Tavrin", "bin/tavrin-probe", "bin/Info.json"};
        std::filesystem::create_directories(installation_.root / "bin");
        std::filesystem::copy_file(TAVRIN_UPDATE_PROBE, installation_.root / "bin/tavrin-probe");
        std::ofstream(installation_.root / "bin/Info.json") << info.dump();
    }
    ~TemporaryInstallation() { std::filesystem::remove_all(directory_); }

    const Installation& installation() const { return installation_; }
    const std::filesystem::path& directory() const { return directory_; }

    // What a relaunched probe wrote: its version and the pid of the process that started it.
    struct LaunchReport {
        std::string version;
        std::string predecessor;
    };
    // Waits for the relaunched probe to end, then reads its report (empty when no child ended).
    LaunchReport waitForLaunchReport() const {
        int status = 0;
        if (waitpid(-1, &status, 0) <= 0) return {};
        LaunchReport report;
        std::ifstream(directory_ / "launched") >> report.version >> report.predecessor;
        return report;
    }

    // Every path under the directory with its file's content, to show that nothing changed.
    std::set<std::string> snapshot() const {
        std::set<std::string> result;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(directory_)) {
            std::string line = entry.path().string();
            if (entry.is_regular_file()) {
                std::ifstream file(entry.path(), std::ios::binary);
                line += " " + std::to_string(std::hash<std::string>{}(
                                  {std::istreambuf_iterator<char>(file), {}}));
            }
            result.insert(line);
        }
        return result;
    }

    // A complete installation of the probe with `info` as its dictionary, as a .tar.gz.
    static std::vector<std::uint8_t> archiveWith(const nlohmann::json& info) {
        std::ifstream probe(TAVRIN_UPDATE_PROBE, std::ios::binary);
        return makeTarGz(
            {TarEntry::node("bin", AE_IFDIR),
             TarEntry::file("bin/tavrin-probe", {std::istreambuf_iterator<char>(probe), {}}, 0755),
             TarEntry::file("bin/Info.json", info.dump())});
    }

  private:
    std::filesystem::path directory_;
    Installation installation_;
};

}  // namespace tavrin::updater
