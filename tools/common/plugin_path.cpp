#include "tools/common/plugin_path.h"

#include <cstdlib>
#include <optional>
#include <string_view>
#include <system_error>

#include <fmt/format.h>

#include "tools/common/failure.h"
#include "tools/common/file_kind.h"
#include "tools/common/library_check.h"
#include "tools/common/text.h"

namespace sbhost {

namespace {

std::filesystem::path executable_dir() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) {
    throw Failure("cannot find the tool's own location (" + error.message() + "); give the plug-in with --plugin");
  }
  return self.parent_path();
}

// The first file called `name` under `folder`: directly in it, else in the
// folders below, in name order; links to folders are not followed.
std::optional<std::filesystem::path> find_below(const std::filesystem::path& folder, const std::string& name) {
  namespace fs = std::filesystem;
  std::error_code error;
  if (fs::is_regular_file(folder / name, error)) {
    return folder / name;
  }
  std::optional<fs::path> found;
  for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, error), end;
       !error && it != end; it.increment(error)) {
    if (it->path().filename() == name && it->is_regular_file(error) && (!found || it->path() < *found)) {
      found = it->path();
    }
  }
  return found;
}

}  // namespace

std::vector<std::string> default_scan_folders() {
  if (const char* path = std::getenv("VST_PATH"); path != nullptr && *path != '\0') {
    std::vector<std::string> folders;
    for (const std::string_view folder : split(path, ':')) {
      if (!folder.empty()) {
        folders.emplace_back(folder);
      }
    }
    return folders;
  }
  std::vector<std::string> folders;
  if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
    folders.push_back((std::filesystem::path(home) / ".vst").string());
  }
  // Where Debian's packages put VST 2 libraries: some in vst, some (those
  // built with DPF) in lxvst.
  for (const char* folder : {"/usr/local/lib/vst", "/usr/local/lib/lxvst", "/usr/lib/vst", "/usr/lib/lxvst"}) {
    folders.emplace_back(folder);
  }
  return folders;
}

std::filesystem::path find_plugin(const std::string& name) {
  std::error_code error;
  if (name.find('/') != std::string::npos || std::filesystem::exists(name, error)) {
    return name;
  }
  const std::vector<std::string> folders = default_scan_folders();
  for (const std::string& folder : folders) {
    if (const std::optional<std::filesystem::path> found = find_below(folder, name)) {
      return *found;
    }
  }
  const char* vst_path = std::getenv("VST_PATH");
  const bool from_variable = vst_path != nullptr && *vst_path != '\0';
  throw Failure(fmt::format("plug-in not found: {} is not in the working folder, nor in {}{}", name,
                            from_variable ? "VST_PATH's folders " : "", fmt::join(folders, ", ")));
}

std::filesystem::path default_plugin_path() {
  const std::filesystem::path dir = executable_dir();
  // The build tree keeps the plug-in at a fixed place relative to the tool,
  // and so does the Debian package; a copy may sit beside the tool instead.
  std::filesystem::path built = (dir / SB_PLUGIN_RELATIVE_PATH).lexically_normal();
  std::error_code error;
  if (std::filesystem::exists(built, error)) {
    return built;
  }
  for (const std::filesystem::path& other :
       {(dir / SB_PLUGIN_INSTALLED_RELATIVE_PATH).lexically_normal(), dir / SB_PLUGIN_FILE_NAME}) {
    if (std::filesystem::exists(other, error)) {
      return other;
    }
  }
  return built;
}

host::Effect load_plugin(const std::string& path) {
  const std::filesystem::path file = path.empty() ? default_plugin_path() : find_plugin(path);
  std::error_code error;
  if (!std::filesystem::exists(file, error)) {
    throw Failure("plug-in not found: " + file.string() + (path.empty() ? " (give one with --plugin)" : ""));
  }
  if (std::filesystem::is_directory(file, error)) {
    throw Failure("plug-in " + file.string() + " is a directory, not a library");
  }
  // The loader would wait on a FIFO for ever, and crash on a file cut short.
  require_regular_file(file, "plug-in");
  check_library_file(file);
  try {
    // The loader searches the system's library folders for a bare file name,
    // not the working folder the user means.
    return host::Effect::load(std::filesystem::absolute(file).lexically_normal().string());
  } catch (const host::NoEntryError& e) {
    throw NotAPlugin(e.what());
  } catch (const host::LoadError& e) {
    throw Failure(e.what());
  }
}

}  // namespace sbhost
