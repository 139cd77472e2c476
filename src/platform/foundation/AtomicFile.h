#pragma once
// Replacing a small file whole: a reader, a crash or a full disk finds either the old contents or
// the new ones, never a mix.

#include <filesystem>
#include <string>

namespace tavrin::foundation {

// Writes `bytes` to a new file beside `file` (creating its directory), syncs it and renames it over
// `file`. False when that fails; `file` is then left as it was and no temporary file remains.
bool replaceFileAtomically(const std::filesystem::path& file, const std::string& bytes);

}  // namespace tavrin::foundation
