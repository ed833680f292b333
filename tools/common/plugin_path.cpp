#include "tools/common/plugin_path.h"

#include <system_error>

#include "tools/common/failure.h"
#include "tools/common/file_kind.h"
#include "tools/common/library_check.h"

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

}  // namespace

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
  const std::filesystem::path file = path.empty() ? default_plugin_path() : std::filesystem::path(path);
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
