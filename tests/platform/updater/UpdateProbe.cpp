// Stands in for the application in installation tests: started from <root>/bin, it writes the
// version of the information dictionary beside it and the process id of the process that
// relaunched it to "<root>/../launched".
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

int main() {
    const auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
    std::ifstream info(bin / "Info.json");
    const auto dictionary = nlohmann::json::parse(info, nullptr, false);
    std::ofstream(bin.parent_path().parent_path() / "launched")
        << dictionary.value("CFBundleShortVersionString", "?") << " "
        << (std::getenv("FRESHET_RELAUNCHED_FROM") ? std::getenv("FRESHET_RELAUNCHED_FROM") : "-")
        << "\n";
    return 0;
}
