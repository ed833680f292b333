#include "host/plugin_host.h"

#include <array>
#include <charconv>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

namespace {

std::mutex& log_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::vector<CallbackEvent>& log() {
  static std::vector<CallbackEvent> events;
  return events;
}

#if defined(_WIN32)
void* open_library(const std::string& path) { return reinterpret_cast<void*>(LoadLibraryA(path.c_str())); }
void* find_symbol(void* handle, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle), name));
}
void close_library(void* handle) { FreeLibrary(static_cast<HMODULE>(handle)); }
std::string load_failure() { return "error " + std::to_string(GetLastError()); }
#else
void* open_library(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
void close_library(void* handle) { dlclose(handle); }
std::string load_failure() {
  const char* reason = dlerror();
  return reason == nullptr ? "unknown error" : reason;
}
#endif

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool same_name(std::string_view a, std::string_view b) {
  a = trim_blanks(a);
  b = trim_blanks(b);
  if (a.size() != b.size()) {
    return false;
  }
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) {
      return false;
    }
  }
  return true;
}

// A whole decimal number and nothing else, within [0, count).
std::optional<std::int32_t> index_text(std::string_view text, std::int32_t count) {
  text = trim_blanks(text);
  std::int32_t index = 0;
  const char* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, index);
  if (text.empty() || error != std::errc{} || stop != end || index < 0 || index >= count) {
    return std::nullopt;
  }
  return index;
}

bool is_decimal(std::string_view text) {
  text = trim_blanks(text);
  return !text.empty() && text.find_first_not_of("+-0123456789") == std::string_view::npos;
}

}  // namespace

std::intptr_t default_callback(frame::HostRecord* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                               void* ptr, float opt) {
  {
    const std::lock_guard lock(log_mutex());
    log().push_back({effect, opcode, index, value, ptr, opt});
  }
  return opcode == frame::HOST_VERSION ? HOST_VERSION_ANSWER : 0;
}

std::vector<CallbackEvent> received_callbacks() {
  const std::lock_guard lock(log_mutex());
  return log();
}

Library::Library(void* handle, EntryFn entry, std::string path)
    : handle_(handle), entry_(entry), path_(std::move(path)) {}

Library::~Library() { close_library(handle_); }

std::shared_ptr<Library> Library::open(const std::string& path) {
  void* handle = open_library(path);
  if (handle == nullptr) {
    throw LoadError("cannot load " + path + ": " + load_failure());
  }
  void* symbol = find_symbol(handle, "main");
  if (symbol == nullptr) {
    close_library(handle);
    throw LoadError(path + " is not a plug-in: it exports no main");
  }
  // The loader gives the entry as an untyped address.
  auto entry = reinterpret_cast<EntryFn>(symbol);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  return std::shared_ptr<Library>(new Library(handle, entry, path));
}

Effect::Effect(std::shared_ptr<Library> library, frame::HostRecord* record)
    : library_(std::move(library)), record_(record) {}

Effect Effect::create(std::shared_ptr<Library> library, frame::HostCallback callback) {
  frame::HostRecord* record = library->entry()(callback);
  if (record == nullptr) {
    throw LoadError(library->path() + " is not a plug-in: main answered null");
  }
  if (record->magic != frame::RECORD_MAGIC) {
    // Not a record we can trust to close; leave it alone.
    throw LoadError(library->path() + " is not a plug-in: its record has the wrong magic");
  }
  return {std::move(library), record};
}

Effect Effect::load(const std::string& path, frame::HostCallback callback) {
  return create(Library::open(path), callback);
}

Effect::~Effect() { close(); }

Effect::Effect(Effect&& other) noexcept
    : library_(std::move(other.library_)), record_(std::exchange(other.record_, nullptr)) {}

Effect& Effect::operator=(Effect&& other) noexcept {
  if (this != &other) {
    close();
    library_ = std::move(other.library_);
    record_ = std::exchange(other.record_, nullptr);
  }
  return *this;
}

std::intptr_t Effect::dispatch(std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr, float opt) {
  return record_->dispatch_fn(record_, opcode, index, value, ptr, opt);
}

std::intptr_t Effect::close() {
  if (record_ == nullptr) {
    return 0;
  }
  frame::HostRecord* record = std::exchange(record_, nullptr);
  return record->dispatch_fn(record, frame::OP_CLOSE, 0, 0, nullptr, 0.0F);
}

void Effect::set_param(std::int32_t index, float value) { record_->set_param_fn(record_, index, value); }
float Effect::get_param(std::int32_t index) { return record_->get_param_fn(record_, index); }

void Effect::process_replace(float** inputs, float** outputs, std::int32_t frames) {
  record_->process_replace_fn(record_, inputs, outputs, frames);
}

void Effect::process_add(float** inputs, float** outputs, std::int32_t frames) {
  record_->process_add_fn(record_, inputs, outputs, frames);
}

void Effect::set_program(std::int32_t program) { dispatch(frame::OP_SET_PROGRAM, 0, program); }
std::int32_t Effect::program() { return static_cast<std::int32_t>(dispatch(frame::OP_GET_PROGRAM)); }

void Effect::rename_program(const std::string& name) {
  std::string copy = name;
  dispatch(frame::OP_SET_PROGRAM_NAME, 0, 0, copy.data());
}

std::string Effect::text_request(std::int32_t opcode, std::int32_t index) {
  std::array<char, frame::TEXT_CAPACITY> text{};
  dispatch(opcode, index, 0, text.data());
  text.back() = '\0';
  return text.data();
}

std::string Effect::program_name() { return text_request(frame::OP_GET_PROGRAM_NAME, 0); }
std::string Effect::param_title(std::int32_t index) { return text_request(frame::OP_GET_PARAM_TITLE, index); }
std::string Effect::param_unit(std::int32_t index) { return text_request(frame::OP_GET_PARAM_UNIT, index); }
std::string Effect::param_text(std::int32_t index) { return text_request(frame::OP_GET_PARAM_TEXT, index); }

void Effect::start(float sample_rate, std::int32_t block_size) {
  dispatch(frame::OP_SET_SAMPLE_RATE, 0, 0, nullptr, sample_rate);
  dispatch(frame::OP_SET_BLOCK_SIZE, 0, block_size);
  dispatch(frame::OP_POWER, 0, 1);
}

std::string four_char_text(std::int32_t code) {
  const auto bits = static_cast<std::uint32_t>(code);
  std::string text;
  for (const unsigned shift : {24U, 16U, 8U, 0U}) {
    const auto c = static_cast<char>((bits >> shift) & 0xFFU);
    text.push_back(c >= ' ' && c <= '~' ? c : '?');
  }
  return text;
}

std::vector<std::string> flag_names(std::int32_t flags) {
  static constexpr std::array<std::pair<std::int32_t, const char*>, 5> NAMES{{
      {frame::FLAG_HAS_CLIP, "has_clip"},
      {frame::FLAG_HAS_METER, "has_meter"},
      {frame::FLAG_MONO_OK, "mono_ok"},
      {frame::FLAG_REPLACING_OK, "replacing_ok"},
      {frame::FLAG_CHUNK_PROGRAMS, "chunk_programs"},
  }};
  std::vector<std::string> names;
  const auto bits = static_cast<std::uint32_t>(flags);
  for (unsigned bit = 0; bit < 32U; ++bit) {
    const std::uint32_t mask = 1U << bit;
    if ((bits & mask) == 0U) {
      continue;
    }
    std::string name;
    for (const auto& [flag, flag_name] : NAMES) {
      if (static_cast<std::uint32_t>(flag) == mask) {
        name = flag_name;
      }
    }
    if (name.empty()) {
      std::array<char, 16> hex{'0', 'x', '0'};
      // Two digits at least, as the named bits are written in the record's tables.
      const std::size_t skip = mask < 0x10U ? 3 : 2;
      const auto result = std::to_chars(hex.data() + skip, hex.data() + hex.size(), mask, 16);
      name.assign(hex.data(), result.ptr);
    }
    names.push_back(name);
  }
  return names;
}

std::optional<std::int32_t> find_param(Effect& effect, std::string_view name) {
  const std::int32_t count = effect.record().param_count;
  if (is_decimal(name)) {
    return index_text(name, count);
  }
  for (std::int32_t index = 0; index < count; ++index) {
    if (same_name(effect.param_title(index), name)) {
      return index;
    }
  }
  return std::nullopt;
}

std::vector<std::string> program_names(Effect& effect) {
  const std::int32_t current = effect.program();
  std::vector<std::string> names;
  for (std::int32_t index = 0; index < effect.record().program_count; ++index) {
    effect.set_program(index);
    names.push_back(effect.program_name());
  }
  effect.set_program(current);
  return names;
}

std::optional<std::int32_t> find_program(Effect& effect, std::string_view name) {
  const std::int32_t count = effect.record().program_count;
  if (is_decimal(name)) {
    return index_text(name, count);
  }
  const std::vector<std::string> names = program_names(effect);
  for (std::size_t index = 0; index < names.size(); ++index) {
    if (same_name(names[index], name)) {
      return static_cast<std::int32_t>(index);
    }
  }
  return std::nullopt;
}

}  // namespace host
