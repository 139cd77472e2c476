/*
 * Describes archive entries as plain values and writes them with libarchive to a gzip-compressed
 * pax archive in memory. The static functions of TarEntry each fill in one kind of entry, and
 * makeTarGz writes the list in the order given. Paths and link targets are not checked, so tests
 * can build archives that an unpacker has to refuse.
 */
#pragma once

#include <archive.h>
#include <archive_entry.h>
#include <sys/sysmacros.h>

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::updater {

// One entry of a test archive.
struct TarEntry {
    std::string path;
    std::string content;
    unsigned mode = 0644;
    std::string linkTarget;  // makes it a symbolic link
    // Stays AE_IFREG for symbolic links too, because makeTarGz looks at linkTarget first.
    unsigned type = AE_IFREG;
    // A sparse file of this logical size, holding `content` at its start.
    std::int64_t sparseSize = 0;
    std::string hardLinkTarget;  // makes it a hard link

    static TarEntry file(std::string path, std::string content, unsigned mode = 0644) {
        return {std::move(path), std::move(content), mode, {}, AE_IFREG, 0, {}};
    }
    static TarEntry link(std::string path, std::string target) {
        return {std::move(path), {}, 0777, std::move(target), AE_IFREG, 0, {}};
    }
    static TarEntry node(std::string path, unsigned type) {
        // A directory needs its execute bits to be entered; other nodes do without them.
        return {std::move(path), {}, type == AE_IFDIR ? 0755u : 0666u, {}, type, 0, {}};
    }
    static TarEntry sparse(std::string path, std::int64_t size) {
        return {std::move(path), "data", 0644, {}, AE_IFREG, size, {}};
    }
    static TarEntry hardLink(std::string path, std::string target) {
        return {std::move(path), {}, 0644, {}, AE_IFREG, 0, std::move(target)};
    }
};

// A .tar.gz (pax) archive of `entries`, in memory.
inline std::vector<std::uint8_t> makeTarGz(const std::vector<TarEntry>& entries) {
    // An upper bound of 64 MiB for the compressed archive; the vector is cut to the bytes used at
    // the end.
    std::vector<std::uint8_t> bytes(64 << 20);
    std::size_t used = 0;
    archive* writer = archive_write_new();
    archive_write_set_format_pax(writer);
    archive_write_add_filter_gzip(writer);
    archive_write_open_memory(writer, bytes.data(), bytes.size(), &used);
    for (const auto& item : entries) {
        archive_entry* entry = archive_entry_new();
        archive_entry_set_pathname(entry, item.path.c_str());
        if (!item.hardLinkTarget.empty())
            archive_entry_set_hardlink(entry, item.hardLinkTarget.c_str());
        if (!item.linkTarget.empty()) {
            archive_entry_set_filetype(entry, AE_IFLNK);
            archive_entry_set_symlink(entry, item.linkTarget.c_str());
            archive_entry_set_perm(entry, 0777);
        } else {
            archive_entry_set_filetype(entry, item.type);
            archive_entry_set_perm(entry, item.mode);
            if (item.type == AE_IFCHR) archive_entry_set_rdev(entry, makedev(1, 3));
            if (item.type == AE_IFREG) {
                // The size goes into the header, so it must be known before any data is written.
                // For a sparse entry it is the logical size.
                archive_entry_set_size(entry, item.sparseSize
                                                  ? item.sparseSize
                                                  : static_cast<std::int64_t>(item.content.size()));
            }
            // Declares one data region at the start and leaves the rest a hole, so an entry of
            // over 1 GiB costs only its few bytes of content.
            if (item.sparseSize) {
                archive_entry_sparse_add_entry(entry, 0,
                                               static_cast<std::int64_t>(item.content.size()));
            }
        }
        archive_write_header(writer, entry);
        if (!item.content.empty()) {
            archive_write_data(writer, item.content.data(), item.content.size());
        }
        archive_entry_free(entry);
    }
    // Closing flushes the compressor, so `used` is final only after this.
    archive_write_close(writer);
    archive_write_free(writer);
    bytes.resize(used);
    return bytes;
}

}  // namespace tavrin::updater
