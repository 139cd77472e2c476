#pragma once

#include <spawn.h>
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

extern char** environ;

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

    // Starts the installed program and waits for it: the version it reported, empty when it did
    // not run.
    std::string runInstalled() const {
        std::filesystem::remove(directory_ / "launched");
        const auto program = (installation_.root / installation_.executable).string();
        char* const arguments[] = {const_cast<char*>(program.c_str()), nullptr};
        pid_t child = 0;
        int status = 0;
        if (posix_spawn(&child, program.c_str(), nullptr, nullptr, arguments, environ) != 0 ||
            waitpid(child, &status, 0) != child || status != 0) {
            return {};
        }
        std::string version;
        std::ifstream(directory_ / "launched") >> version;
        return version;
    }

    // The names beside the installation other than its own and the probe's report.
    std::set<std::string> namesBeside() const {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(directory_)) {
            const auto name = entry.path().filename().string();
            if (name != "Tavrin" && name != "launched") names.insert(name);
        }
        return names;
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
