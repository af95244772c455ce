// The user's directories as the desktop names them (XDG user directories).
#pragma once

#include <filesystem>

namespace quillvane::app {

// XDG_DOCUMENTS_DIR from $XDG_CONFIG_HOME/user-dirs.dirs (or ~/.config/user-dirs.dirs), else
// ~/Documents; the current directory when there is no home directory.
std::filesystem::path userDocumentsDirectory();

}  // namespace quillvane::app
