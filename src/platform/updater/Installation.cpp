/*
 * Installs an update by building the new version in a directory beside the installation and then
 * exchanging the two. stageArchive() unpacks the archive with extract() and tests the result with
 * checkComplete(); swapAndRelaunch() takes the returned directory, swaps it in, starts the new
 * executable and undoes the swap if that start fails. The new process calls waitForPredecessor()
 * first and recoverInterruptedUpdate() later. What an interrupted update leaves is known only by
 * its directory names, so makeSibling(), which writes them, and leftoverNamed(), which reads them,
 * must change together.
 */
#include "platform/updater/Installation.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "platform/foundation/Bundle.h"
#include "platform/updater/UpdaterError.h"

extern char** environ;

namespace tavrin::updater {

namespace fs = std::filesystem;

namespace {

foundation::Error refused(const std::string& reason) {
    return makeError(ErrorCode::archiveRefused, "The update archive was refused: " + reason + ".");
}

foundation::Error failed(const std::string& reason) {
    return makeError(ErrorCode::installationFailed,
                     "The update could not be installed: " + reason + ".");
}

// A new, empty directory "<parent>/.<name>.<purpose>-<pid>-XXXXXX" beside `root`; absent, with
// errno set, when none can be made.
std::optional<fs::path> makeSibling(const fs::path& root, const std::string& purpose) {
    // The directory lies beside `root` because rename() works only within one file system. For
    // /opt/app, purpose "backup" and process 4711 the pattern is /opt/.app.backup-4711-XXXXXX;
    // mkdtemp() fills in the X's in place and so needs a writable string.
    std::string pattern = (root.parent_path() / ("." + root.filename().string() + "." + purpose +
                                                 "-" + std::to_string(getpid()) + "-XXXXXX"))
                              .string();
    if (!mkdtemp(pattern.data())) return std::nullopt;
    return fs::path(pattern);
}

// A directory that an update made beside the installation, known by its name.
struct Leftover {
    fs::path path;
    bool isBackup = false;
    std::optional<pid_t> owner;  // absent in the names that earlier versions gave
};

// Reads back the names that makeSibling() writes. With root /opt/app, ".app.update-4711-a1B2c3" is
// a stage owned by 4711, ".app.backup-a1B2c3" is a backup without an owner, and ".app.cache" is no
// leftover. Only the name is looked at, not what lies there.
std::optional<Leftover> leftoverNamed(const fs::path& root, const fs::path& path) {
    const std::string name = path.filename().string();
    const std::string prefix = "." + root.filename().string() + ".";
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view rest = std::string_view(name).substr(prefix.size());
    Leftover leftover{path, rest.starts_with("backup-"), std::nullopt};
    if (!leftover.isBackup && !rest.starts_with("update-")) return std::nullopt;
    rest.remove_prefix(std::string_view("update-").size());  // as long as "backup-"
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), pid);
    // The number counts as a process id only when a "-" follows it: in "update-12ab34" the leading
    // digits belong to the random suffix. The end is tested before the character is read, and
    // isRunning() relies on the id being positive.
    if (error == std::errc() && end != rest.data() + rest.size() && *end == '-' && pid > 0) {
        leftover.owner = pid;
    }
    return leftover;
}

// Signal 0 delivers nothing and only tests for the process; EPERM means that it exists but may not
// be signalled by this user. The id must be positive, since kill() takes 0 and negative numbers
// for groups of processes.
bool isRunning(pid_t pid) {
    return ::kill(pid, 0) == 0 || errno == EPERM;
}

// Exchanges two directories in one step; false, with errno set, when it could not.
bool exchange(const fs::path& first, const fs::path& second) {
    return ::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
}

// Puts `staged` in the place of `root`; returns where the old installation is now, or absent when
// it could not be done (nothing has changed then).
std::optional<fs::path> swapIn(const fs::path& root, const fs::path& staged,
                               const InstallHooks& hooks) {
    if (!hooks.withoutExchange) {
        // After the exchange the path `staged` holds the old installation, which is why that path
        // is returned.
        if (exchange(staged, root)) return staged;
        // Anything but a file system without the exchange is a failure of its own.
        if (errno != EINVAL && errno != ENOSYS) return std::nullopt;
    }
    const auto backup = makeSibling(root, "backup");
    if (!backup) return std::nullopt;
    std::error_code ignored;
    // Renaming onto an empty directory replaces it.
    if (::rename(root.c_str(), backup->c_str()) != 0) {
        fs::remove(*backup, ignored);
        return std::nullopt;
    }
    if (hooks.reached) hooks.reached(InstallStep::swapping);
    if (::rename(staged.c_str(), root.c_str()) != 0) {
        ::rename(backup->c_str(), root.c_str());
        return std::nullopt;
    }
    return backup;
}

// Undoes swapIn(): the old installation back in its place, the new one removed.
void putBack(const fs::path& root, const fs::path& old, const InstallHooks& hooks) {
    std::error_code ignored;
    // `old` is the path that swapIn() returned. After this exchange it holds the rejected new
    // version, so it is the one to delete.
    if (!hooks.withoutExchange && exchange(old, root)) {
        fs::remove_all(old, ignored);
        return;
    }
    // Without the exchange, the new version is first moved aside and the old one then renamed
    // back. If the process ends between the two renames, `root` is missing and the old version
    // still lies in its backup, from which recoverInterruptedUpdate() can restore it.
    const auto rejected = makeSibling(root, "update");
    if (rejected && ::rename(root.c_str(), rejected->c_str()) == 0) {
        ::rename(old.c_str(), root.c_str());
        fs::remove_all(*rejected, ignored);
    }
}

// Starts `executable` in a session of its own, with this process's id in RelaunchedFromKey.
bool relaunch(const fs::path& executable) {
    char* const arguments[] = {const_cast<char*>(executable.c_str()), nullptr};
    const std::string predecessor = std::string(RelaunchedFromKey) + "=" + std::to_string(getpid());
    std::vector<char*> environment;
    for (char** variable = environ; *variable; ++variable) {
        // A program that was itself relaunched still carries this variable, so the inherited entry
        // is left out and the new process finds a single value. The compared length covers the key
        // and its "=", not the number, so an entry with any process id matches.
        if (std::strncmp(*variable, predecessor.c_str(), std::strlen(RelaunchedFromKey) + 1) != 0) {
            environment.push_back(*variable);
        }
    }
    environment.push_back(const_cast<char*>(predecessor.c_str()));
    environment.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Its own session, so that it outlives this process's end.
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t child = 0;
    const int spawned = posix_spawn(&child, executable.c_str(), nullptr, &attributes, arguments,
                                    environment.data());
    posix_spawnattr_destroy(&attributes);
    return spawned == 0;
}

// The entry's path relative to the tree, or absent when it is absolute, empty or climbs out.
std::optional<fs::path> relativeEntryPath(const char* name) {
    if (!name || name[0] == '\0' || name[0] == '/') return std::nullopt;
    fs::path result;
    for (const auto& part : fs::path(name)) {
        // Any ".." is refused, even in "a/../b", which would stay inside. A "." or a trailing
        // slash is dropped: "./bin/" becomes "bin", while "./" alone leaves nothing and is
        // refused.
        if (part == "..") return std::nullopt;
        if (part == "." || part.empty()) continue;
        result /= part;
    }
    if (result.empty()) return std::nullopt;
    return result;
}

// The symbolic links staged so far: their paths in the tree and their targets.
using Links = std::map<fs::path, fs::path>;

enum class LinkEnd { inside, outside, tooManyLinks };

// Where the staged link `link` leads once every staged link on its way is followed too, as the
// kernel would follow them: a target's text alone does not tell, since "d/b/.." climbs out when
// "d/b" is itself a link to "..".
LinkEnd follow(const fs::path& link, const Links& links) {
    // `link` must be a key of `links`, or at() throws. The walk uses names only: a component that
    // is not in `links` counts as an ordinary one, so a dangling target is accepted. With "d/b"
    // leading to ".." and "c" to "d/b/..", following "c" reaches "d/b", returns to the tree's root
    // and then meets the last "..", which is outside. A link to itself ends at the limit.
    constexpr int MaxLinksFollowed = 40;  // the kernel's own limit
    // What is left to walk, from the tree's root: the link's directory, then its target.
    std::deque<fs::path> pending;
    const auto goTo = [&](const fs::path& target) {
        if (target.empty() || target.is_absolute()) return false;
        pending.insert(pending.begin(), target.begin(), target.end());
        return true;
    };
    // The target goes in first and the link's directory is then put in front of it, since a
    // relative target counts from the directory that holds the link.
    if (!goTo(links.at(link))) return LinkEnd::outside;
    const auto directory = link.parent_path();
    pending.insert(pending.begin(), directory.begin(), directory.end());
    std::vector<fs::path> reached;  // the components below the tree's root
    int followed = 1;
    while (!pending.empty()) {
        const auto part = std::move(pending.front());
        pending.pop_front();
        if (part.empty() || part == ".") continue;
        if (part == "..") {
            if (reached.empty()) return LinkEnd::outside;
            reached.pop_back();
            continue;
        }
        reached.push_back(part);
        fs::path here;
        for (const auto& component : reached) here /= component;
        const auto found = links.find(here);
        if (found == links.end()) continue;
        if (++followed > MaxLinksFollowed) return LinkEnd::tooManyLinks;
        // The link's name gives way to its target, which is walked from the link's directory;
        // whatever was still pending comes after the target.
        reached.pop_back();
        if (!goTo(found->second)) return LinkEnd::outside;
    }
    return LinkEnd::inside;
}

std::optional<foundation::Error> checkLink(const fs::path& link, const Links& links) {
    switch (follow(link, links)) {
        case LinkEnd::inside:
            return std::nullopt;
        case LinkEnd::outside:
            return refused("the symbolic link \"" + link.string() + "\" leaves the tree");
        case LinkEnd::tooManyLinks:
            return refused("the symbolic link \"" + link.string() +
                           "\" goes through too many links");
    }
    return std::nullopt;
}

// Looks at the directories above the entry, not at the entry itself: with a staged link "lib", the
// entry "lib/x" passes through it and "lib" does not. Such a file would be written wherever the
// link leads.
bool passesThrough(const fs::path& entry, const Links& links) {
    fs::path prefix;
    for (const auto& part : entry.parent_path()) {
        prefix /= part;
        if (links.contains(prefix)) return true;
    }
    return false;
}

using Reader = std::unique_ptr<archive, decltype(&archive_read_free)>;
using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Writes the entries one by one and stops at the first refusal, leaving behind what it has
// written; stageArchive() then removes the whole directory.
std::optional<foundation::Error> extract(std::span<const std::uint8_t> bytes, const fs::path& into,
                                         const ExtractionLimits& limits,
                                         const InstallHooks& hooks) {
    Reader reader(archive_read_new(), archive_read_free);
    archive_read_support_filter_gzip(reader.get());
    archive_read_support_format_tar(reader.get());
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) {
        return refused("it is not a .tar.gz archive");
    }
    // Without ARCHIVE_EXTRACT_PERM and _OWNER, set-id bits and owners from the archive are dropped.
    Writer writer(archive_write_disk_new(), archive_write_free);
    archive_write_disk_set_options(writer.get(),
                                   ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_NO_OVERWRITE);

    Links links;
    std::size_t entries = 0;
    std::uint64_t expanded = 0;
    for (;;) {
        archive_entry* entry = nullptr;
        const int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status != ARCHIVE_OK) {
            return refused(std::string("it is damaged (") + archive_error_string(reader.get()) +
                           ")");
        }
        if (++entries > limits.maxEntries) {
            return refused("it has more than " + std::to_string(limits.maxEntries) + " entries");
        }
        const char* name = archive_entry_pathname(entry);
        const auto path = relativeEntryPath(name);
        if (!path)
            return refused(std::string("the entry \"") + (name ? name : "") + "\" leaves the tree");
        if (passesThrough(*path, links)) {
            return refused("the entry \"" + path->string() + "\" goes through a symbolic link");
        }
        if (archive_entry_hardlink(entry)) {
            return refused("the entry \"" + path->string() + "\" is a hard link");
        }
        const auto type = archive_entry_filetype(entry);
        if (type == AE_IFLNK) {
            const char* target = archive_entry_symlink(entry);
            // Recorded before the check, because follow() looks the link up in the map. A missing
            // target becomes an empty one, which follow() reports as outside.
            links[*path] = target ? target : "";
            if (auto problem = checkLink(*path, links)) return problem;
        } else if (type != AE_IFREG && type != AE_IFDIR) {
            return refused("the entry \"" + path->string() + "\" is not a file or directory");
        }
        // The size in the header is added before the data is written, so an entry that goes over
        // the limit is refused without being created. With the default of 1 GiB, a file of 700 MiB
        // passes and a second one of 400 MiB is refused.
        if (archive_entry_size(entry) > 0) {
            expanded += static_cast<std::uint64_t>(archive_entry_size(entry));
        }
        if (expanded > limits.maxExpandedBytes) {
            return refused("it expands to more than " +
                           std::to_string(limits.maxExpandedBytes >> 20) + " MiB");
        }

        // The path becomes absolute only here, after the checks on the relative one; the writer
        // must therefore not be given libarchive's option that refuses absolute paths.
        archive_entry_set_pathname(entry, (into / *path).c_str());
        if (archive_write_header(writer.get(), entry) != ARCHIVE_OK) {
            return refused("\"" + path->string() + "\" could not be written (" +
                           archive_error_string(writer.get()) + ")");
        }
        const void* block = nullptr;
        std::size_t size = 0;
        la_int64_t offset = 0;
        int read = ARCHIVE_OK;
        while ((read = archive_read_data_block(reader.get(), &block, &size, &offset)) ==
               ARCHIVE_OK) {
            if (archive_write_data_block(writer.get(), block, size, offset) != ARCHIVE_OK) {
                return refused("\"" + path->string() + "\" could not be written (" +
                               archive_error_string(writer.get()) + ")");
            }
        }
        if (read != ARCHIVE_EOF) {
            return refused(std::string("it is damaged (") + archive_error_string(reader.get()) +
                           ")");
        }
        if (archive_write_finish_entry(writer.get()) != ARCHIVE_OK) {
            return refused("\"" + path->string() + "\" could not be written (" +
                           archive_error_string(writer.get()) + ")");
        }
        if (hooks.reached) hooks.reached(InstallStep::extracting);
    }
    // Closing applies what libarchive has put off, such as the permissions and times of
    // directories, and can still fail; leaving it to the release of `writer` would lose that
    // error.
    if (archive_write_close(writer.get()) != ARCHIVE_OK) {
        return refused(std::string("it could not be written (") +
                       archive_error_string(writer.get()) + ")");
    }
    // A later link can change where an earlier one leads.
    for (const auto& [link, target] : links) {
        // For example, "c" leading to "a/.." passes while "a" is unknown, since the path returns
        // to the tree's root. Once "a" is staged as a link to ".", the same path climbs above the
        // root, and only this second pass finds it.
        if (auto problem = checkLink(link, links)) return problem;
    }
    return std::nullopt;
}

std::optional<foundation::Error> checkComplete(const Installation& installation,
                                               const fs::path& staged, std::uint64_t build) {
    std::error_code error;
    // symlink_status() does not follow links, so an executable that is itself a symbolic link is
    // refused.
    const auto executable = fs::symlink_status(staged / installation.executable, error);
    if (error || !fs::is_regular_file(executable) ||
        (executable.permissions() & fs::perms::owner_exec) == fs::perms::none) {
        return refused("it has no executable " + installation.executable.string());
    }
    const auto info = foundation::Bundle::withInfoFile(staged / installation.infoFile);
    if (info.string("CFBundleVersion") != std::to_string(build)) {
        return refused("its information dictionary is not that of build " + std::to_string(build));
    }
    return std::nullopt;
}

}  // namespace

std::optional<Installation> Installation::ofRunningExecutable() {
    std::error_code error;
    // For /opt/app/bin/app the root is /opt/app and the executable bin/app. The kernel's link
    // follows renames, so this must be read before a swap: afterwards it names the place to which
    // the old version was moved.
    const auto executable = fs::read_symlink("/proc/self/exe", error);
    const auto bin = executable.parent_path();
    if (error || bin.filename() != "bin") return std::nullopt;
    return Installation{bin.parent_path(), bin.filename() / executable.filename(),
                        bin.filename() / "Info.json"};
}

std::optional<foundation::Error> checkUpdatable(const Installation& installation) {
    const auto trial = makeSibling(installation.root, "update");
    if (!trial) {
        const std::string reason = std::strerror(errno);
        const auto parent = installation.root.parent_path().string();
        return makeError(ErrorCode::installationFailed,
                         "This installation cannot be updated: the new version cannot be created "
                         "beside " +
                             installation.root.string() + ", in " + parent + " (" + reason +
                             "). Install the application in a directory of your own, such as "
                             "~/.local/opt/" +
                             installation.root.filename().string() +
                             ", or update it as the owner of " + parent + ".");
    }
    std::error_code ignored;
    fs::remove(*trial, ignored);
    return std::nullopt;
}

std::variant<fs::path, foundation::Error> stageArchive(const Installation& installation,
                                                       std::span<const std::uint8_t> archive,
                                                       std::uint64_t build,
                                                       const ExtractionLimits& limits,
                                                       const InstallHooks& hooks) {
    const auto staged = makeSibling(installation.root, "update");
    if (!staged) return failed("no staging directory could be made beside the installation");
    // mkdtemp makes it private; once swapped in it must be as open as the installation was.
    std::error_code error;
    fs::permissions(*staged, fs::status(installation.root, error).permissions(), error);
    auto problem = extract(archive, *staged, limits, hooks);
    if (!problem) problem = checkComplete(installation, *staged, build);
    if (problem) {
        std::error_code ignored;
        fs::remove_all(*staged, ignored);
        return *problem;
    }
    return *staged;
}

// Until swapIn() succeeds, `staged` is the new version and discard() may delete it. After an
// exchange the same path holds the old installation, so a later failure must go through putBack()
// instead.
std::optional<foundation::Error> swapAndRelaunch(const Installation& installation,
                                                 const fs::path& staged,
                                                 const InstallHooks& hooks) {
    std::error_code ignored;
    const auto discard = [&] { fs::remove_all(staged, ignored); };
    // Compares only the names at the top level, before anything is moved. With "bin" and
    // "notes.txt" installed and only "bin" staged, the update is refused, since "notes.txt" would
    // be deleted along with the old version.
    for (const auto& entry : fs::directory_iterator(installation.root, ignored)) {
        if (!fs::exists(fs::symlink_status(staged / entry.path().filename(), ignored))) {
            discard();
            return failed("the installation's directory also holds \"" +
                          entry.path().filename().string() + "\", which is not part of the update");
        }
    }
    const auto old = swapIn(installation.root, staged, hooks);
    if (!old) {
        discard();
        return failed("the new installation could not be put in place");
    }
    if (hooks.reached) hooks.reached(InstallStep::swapped);
    if (!relaunch(installation.root / installation.executable)) {
        putBack(installation.root, *old, hooks);
        return failed("the new version could not be started");
    }
    if (hooks.reached) hooks.reached(InstallStep::relaunched);
    // Comes after the start of the new version, since putBack() needs the old one until then. This
    // process may still be running from it: Linux keeps files that are open or mapped, but nothing
    // more can be opened there by path.
    fs::remove_all(*old, ignored);
    return std::nullopt;
}

void recoverInterruptedUpdate(const Installation& installation) {
    std::error_code ignored;
    std::vector<Leftover> stale;
    for (const auto& entry : fs::directory_iterator(installation.root.parent_path(), ignored)) {
        const auto leftover = leftoverNamed(installation.root, entry.path());
        if (!leftover) continue;
        // A running update may be writing or swapping it right now. This process has made none
        // yet: its own id in a name is that of an earlier process.
        if (leftover->owner && *leftover->owner != getpid() && isRunning(*leftover->owner)) {
            continue;
        }
        stale.push_back(*leftover);
    }
    if (!fs::exists(fs::symlink_status(installation.root, ignored))) {
        // Ended between the two renames of a swap: the backup is the installation.
        for (auto it = stale.begin(); it != stale.end(); ++it) {
            // The test for the executable passes over a backup directory that is still empty, as
            // it is just before the first rename. The restored backup leaves the list of
            // directories to delete, and the loop must end there because erase() invalidates the
            // iterator.
            if (it->isBackup && fs::is_regular_file(it->path / installation.executable, ignored) &&
                ::rename(it->path.c_str(), installation.root.c_str()) == 0) {
                stale.erase(it);
                break;
            }
        }
    }
    for (const auto& leftover : stale) fs::remove_all(leftover.path, ignored);
}

// Returns at once when the variable is absent or is not wholly a positive number, such as "4711x".
// The wait has no time limit, so the process that called swapAndRelaunch() must end before the new
// one can go on.
void waitForPredecessor() {
    const char* text = std::getenv(RelaunchedFromKey);
    if (!text) return;
    pid_t pid = 0;
    const auto [end, error] = std::from_chars(text, text + std::strlen(text), pid);
    if (error != std::errc() || *end != '\0' || pid <= 0) return;
    const int descriptor = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
    if (descriptor < 0) return;  // already gone
    // A process descriptor becomes readable when its process ends. Unlike waitpid(), this also
    // works for a process that is not a child, as here, where the parent is awaited.
    pollfd ended{descriptor, POLLIN, 0};
    while (::poll(&ended, 1, -1) < 0 && errno == EINTR) {
    }
    ::close(descriptor);
}

}  // namespace tavrin::updater
