#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>
#include <system_error>

namespace tavrin::foundation {

// Replaces `file` with `bytes`, given `mode`, so that a reader, a crash or a full disk finds
// either the old contents or the new ones, never a mix: they are written to a new file beside it,
// synced and renamed over it. Its directory must exist. Returns why it failed, or no error.
std::error_code replaceFileAtomically(const std::filesystem::path& file, std::string_view bytes,
                                      mode_t mode);

// The same for a file of the user's own configuration: its directory is made when missing, and
// only its user may read it. An empty path is an error.
std::error_code replaceUserFileAtomically(const std::filesystem::path& file,
                                          std::string_view bytes);

}  // namespace tavrin::foundation
