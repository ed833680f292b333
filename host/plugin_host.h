// A minimal host: loads a plug-in library, makes effects through its `main`
// and drives them only through the record, as any host does.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "frame/host_record.h"

namespace host {

// A library that cannot be loaded or is not a plug-in, with a message that
// names the problem.
class LoadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

using EntryFn = frame::HostRecord* (*)(frame::HostCallback host);

// Answer of the default callback to the version query.
constexpr std::intptr_t HOST_VERSION_ANSWER = 2400;

// One callback as the default host callback received it.
struct CallbackEvent {
  frame::HostRecord* effect;
  std::int32_t opcode;
  std::int32_t index;
  std::intptr_t value;
  void* ptr;
  float opt;
};

// Answers the version query, 0 to everything else, and records each call.
std::intptr_t default_callback(frame::HostRecord* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                               void* ptr, float opt);
// What default_callback has received so far, from every thread.
std::vector<CallbackEvent> received_callbacks();

// An opened library; it stays loaded while an effect made from it lives.
class Library {
 public:
  // Throws LoadError for a missing file or a library without `main`.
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

// One effect, closed exactly once: by close() or by the destructor.
class Effect {
 public:
  // Calls `main`; throws LoadError when it answers null or the record's
  // magic is wrong.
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
  // OP_CLOSE; answers what the entry answered (0 when already closed).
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

  // Announces rate and block size and switches the effect on.
  void start(float sample_rate, std::int32_t block_size);

 private:
  Effect(std::shared_ptr<Library> library, frame::HostRecord* record);
  std::string text_request(std::int32_t opcode, std::int32_t index);

  std::shared_ptr<Library> library_;
  frame::HostRecord* record_;
};

// The four characters of a four-character code, first character from the
// most significant byte; bytes that are not printable ASCII show as '?'.
std::string four_char_text(std::int32_t code);

// The names of the capability bits set in `flags` ("mono_ok",
// "replacing_ok", ...), lowest bit first; a bit without a name shows as its
// hexadecimal value ("0x01").
std::vector<std::string> flag_names(std::int32_t flags);

// The parameter that `name` means: its index in decimal ("4"), or its title
// compared without leading and trailing blanks and ignoring ASCII case
// ("sin mix" finds " Sin Mix"). Empty when no parameter matches.
std::optional<std::int32_t> find_param(Effect& effect, std::string_view name);

// The name of every program. The effect names only its current program, so
// this selects each in turn and then the one that was current again.
std::vector<std::string> program_names(Effect& effect);

// The program that `name` means: its index in decimal, or its name compared
// as find_param compares titles. Selects programs as program_names does.
std::optional<std::int32_t> find_program(Effect& effect, std::string_view name);

}  // namespace host
