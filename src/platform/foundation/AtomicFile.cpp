/*
 * Replaces a file by filling a temporary one in the same directory and renaming it over the
 * target. The first error stops the remaining steps apart from closing, and the temporary file is
 * then unlinked. The variant for user files creates the directory first and then takes the same
 * path.
 */
#include "platform/foundation/AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

namespace tavrin::foundation {

namespace fs = std::filesystem;

namespace {

std::error_code lastError() {
    return {errno, std::generic_category()};
}

std::error_code writeAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return lastError();
        // A write that makes no progress would otherwise repeat this loop forever.
        if (n == 0) return std::make_error_code(std::errc::io_error);
        bytes.remove_prefix(std::size_t(n));
    }
    return {};
}

}  // namespace

std::error_code replaceFileAtomically(const fs::path& file, std::string_view bytes, mode_t mode) {
    if (file.filename().empty()) return std::make_error_code(std::errc::invalid_argument);
    const fs::path directory = file.parent_path().empty() ? fs::path(".") : file.parent_path();
    // mkstemp overwrites the six X's in place: "conf/a.json" starts as "conf/.a.json.XXXXXX".
    // Sharing the directory keeps the rename within one file system, which it needs to be atomic.
    std::string temporary = (directory / ("." + file.filename().string() + ".XXXXXX")).string();
    const int fd = mkstemp(temporary.data());
    if (fd < 0) return lastError();
    auto error = writeAll(fd, bytes);
    // The sync must precede the rename, or a crash could leave the final name on unwritten data.
    if (!error && (::fchmod(fd, mode) != 0 || ::fsync(fd) != 0)) error = lastError();
    // Runs after a failure too, so the descriptor is not leaked, and keeps the earlier error.
    if (::close(fd) != 0 && !error) error = lastError();
    if (!error && std::rename(temporary.c_str(), file.c_str()) != 0) error = lastError();
    if (error) {
        ::unlink(temporary.c_str());
        return error;
    }
    // The rename has replaced the file; syncing the directory makes the new name durable. When
    // that fails a crash can only bring back the old file, whole.
    if (const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return {};
}

std::error_code replaceUserFileAtomically(const fs::path& file, std::string_view bytes) {
    if (file.empty()) return std::make_error_code(std::errc::invalid_argument);
    std::error_code error;
    fs::create_directories(file.parent_path(), error);
    return error ? error : replaceFileAtomically(file, bytes, S_IRUSR | S_IWUSR);
}

}  // namespace tavrin::foundation
