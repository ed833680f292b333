// A minimal host: loads a plug-in library, makes effects through its entry
// and drives them only through the record, in the order the hosts users run
// follow: open, rate and block size, switched on, blocks, switched off,
// closed. It keeps no global state.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

#include "frame/host_record.h"

namespace host {

// A library that cannot be loaded or is not a plug-in, with a message that
// names the problem.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A library that loads but exports no plug-in entry: not a plug-in at all
// (a maker's shared code beside its plug-ins), rather than a broken one.
class NoEntryError : public LoadError {
 public:
  using LoadError::LoadError;
};

using EntryFn = frame::HostRecord* (*)(frame::HostCallback host);

// Answer of the default callback to the version query.
constexpr std::intptr_t HOST_VERSION_ANSWER = 2400;

// Room given to every text request: far more than any plug-in writes (real
// ones write up to 33 bytes where the interface promises 24).
constexpr std::size_t TEXT_BUFFER_BYTES = 256;

// The entry names a library may export, in the order they are tried.
constexpr std::array<const char*, 2> ENTRY_NAMES{"VSTPluginMain", "main"};

// Answers the version query and 0 to everything else. It keeps nothing, so
// a plug-in may call it from any thread, on every block.
std::intptr_t default_callback(frame::HostRecord* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                               void* ptr, float opt);

// An opened library; it stays loaded while an effect made from it lives.
class Library {
 public:
  // Throws LoadError for a missing file or a library with neither entry.
  static std::shared_ptr<Library> open(const std::string& path);
  ~Library();
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  Library(Library&&) = delete;
  Library& operator=(Library&&) = delete;

  [[nodiscard]] EntryFn entry() const { return entry_; }
  [[nodiscard]] const std::string& path() const { return path_; }

 private:
  Library(void* handle, EntryFn entry, std::string path);
  void* handle_;
  EntryFn entry_;
  std::string path_;
};

// One effect, opened on creation and closed exactly once: by close() or by
// the destructor, which first switch it off if it is running.
class Effect {
 public:
  // Calls the entry, then sends the open request; throws LoadError when the
  // entry answers null, the record's magic is wrong or it lacks the
  // dispatcher or the parameter functions.
  static Effect create(std::shared_ptr<Library> library, frame::HostCallback callback = default_callback);
  // Opens the library and makes one effect from it.
  static Effect load(const std::string& path, frame::HostCallback callback = default_callback);

  ~Effect();
  Effect(const Effect&) = delete;
  Effect& operator=(const Effect&) = delete;
  Effect(Effect&& other) noexcept;
  Effect& operator=(Effect&& other) noexcept;

  [[nodiscard]] frame::HostRecord& record() const { return *record_; }
  [[nodiscard]] bool is_open() const { return record_ != nullptr; }
  // The file the effect was made from.
  [[nodiscard]] const std::string& library_path() const { return library_->path(); }

  std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0, void* ptr = nullptr,
                         float opt = 0.0F);
  // Switches the effect off if it runs, then OP_CLOSE; answers what the
  // entry answered to OP_CLOSE (0 when already closed).
  std::intptr_t close();

  void set_param(std::int32_t index, float value);
  float get_param(std::int32_t index);
  void process_replace(float** inputs, float** outputs, std::int32_t frames);
  void process_add(float** inputs, float** outputs, std::int32_t frames);

  void set_program(std::int32_t program);
  std::int32_t program();
  void rename_program(const std::string& name);
  std::string program_name();
  std::string param_title(std::int32_t index);
  std::string param_unit(std::int32_t index);
  std::string param_text(std::int32_t index);

  // Announces rate and block size and switches the effect on, as hosts do
  // before the first block; a running effect is switched off first.
  void start(float sample_rate, std::int32_t block_size);
  // Switches the effect off after the last block; nothing when it is off.
  void stop();
  [[nodiscard]] bool is_running() const { return running_; }

 private:
  Effect(std::shared_ptr<Library> library, frame::HostRecord* record);
  std::string text_request(std::int32_t opcode, std::int32_t index);

  std::shared_ptr<Library> library_;
  frame::HostRecord* record_;
  bool running_ = false;
};

// A text a plug-in wrote into a buffer of `size` bytes: up to its first
// zero byte, or the whole buffer when it wrote none.
std::string text_in_buffer(const char* buffer, std::size_t size);

}  // namespace host
