#include "host/plugin_host.h"

#include <array>
#include <charconv>
#include <cstring>
#include <utility>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace host {

namespace {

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

std::string_view trim_blanks(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) {
    return {};
  }
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::string text_in_buffer(const char* buffer, std::size_t size) {
  const void* zero = std::memchr(buffer, 0, size);
  return {buffer, zero == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(zero) - buffer)};
}

namespace {

// Length of the UTF-8 sequence at `at`, or 0 where none starts there:
// overlong forms, surrogates and code points past U+10FFFF are not UTF-8.
std::size_t utf8_sequence(std::string_view text, std::size_t at) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned lead = byte(at);
  if (lead < 0x80U) {
    return 1;
  }
  std::size_t length = 0;
  unsigned low = 0x80U;
  unsigned high = 0xBFU;
  if (lead >= 0xC2U && lead <= 0xDFU) {
    length = 2;
  } else if (lead >= 0xE0U && lead <= 0xEFU) {
    length = 3;
    low = lead == 0xE0U ? 0xA0U : 0x80U;
    high = lead == 0xEDU ? 0x9FU : 0xBFU;
  } else if (lead >= 0xF0U && lead <= 0xF4U) {
    length = 4;
    low = lead == 0xF0U ? 0x90U : 0x80U;
    high = lead == 0xF4U ? 0x8FU : 0xBFU;
  } else {
    return 0;
  }
  if (at + length > text.size()) {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    const unsigned next = byte(at + i);
    if (next < (i == 1 ? low : 0x80U) || next > (i == 1 ? high : 0xBFU)) {
      return 0;
    }
  }
  return length;
}

}  // namespace

std::string as_utf8(std::string_view bytes) {
  bool valid = true;
  for (std::size_t at = 0; valid && at < bytes.size();) {
    const std::size_t length = utf8_sequence(bytes, at);
    valid = length > 0;
    at += length;
  }
  if (valid) {
    return std::string(bytes);
  }
  std::string text;
  for (const char c : bytes) {
    const auto code = static_cast<unsigned char>(c);
    if (code < 0x80U) {
      text += c;
    } else {
      text += static_cast<char>(0xC0U | (code >> 6U));
      text += static_cast<char>(0x80U | (code & 0x3FU));
    }
  }
  return text;
}

std::intptr_t default_callback(frame::HostRecord* /*effect*/, std::int32_t opcode, std::int32_t /*index*/,
                               std::intptr_t /*value*/, void* /*ptr*/, float /*opt*/) {
  return opcode == frame::HOST_VERSION ? HOST_VERSION_ANSWER : 0;
}

Library::Library(void* handle, EntryFn entry, std::string path)
    : handle_(handle), entry_(entry), path_(std::move(path)) {}

Library::~Library() { close_library(handle_); }

std::shared_ptr<Library> Library::open(const std::string& path) {
  void* handle = open_library(path);
  if (handle == nullptr) {
    throw LoadError("cannot load " + path + ": " + load_failure());
  }
  void* symbol = nullptr;
  for (const char* name : ENTRY_NAMES) {
    symbol = symbol == nullptr ? find_symbol(handle, name) : symbol;
  }
  if (symbol == nullptr) {
    close_library(handle);
    throw LoadError(path + " is not a plug-in: it exports neither VSTPluginMain nor main");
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
    throw LoadError(library->path() + " is not a plug-in: its entry answered null");
  }
  if (record->magic != frame::RECORD_MAGIC) {
    // Not a record we can trust to close; leave it alone.
    throw LoadError(library->path() + " is not a plug-in: its record has the wrong magic");
  }
  // Every host calls these without looking; the processing entries are
  // checked by whoever processes.
  if (record->dispatch_fn == nullptr) {
    throw LoadError(library->path() + " is not a plug-in: its record has no dispatcher");
  }
  if (record->set_param_fn == nullptr || record->get_param_fn == nullptr) {
    throw LoadError(library->path() + " is not a plug-in: its record has no parameter functions");
  }
  Effect effect(std::move(library), record);
  // Plug-ins may set themselves up only here: before it, their parameters
  // may read 0 and they may render silence.
  effect.dispatch(frame::OP_OPEN);
  return effect;
}

Effect Effect::load(const std::string& path, frame::HostCallback callback) {
  return create(Library::open(path), callback);
}

Effect::~Effect() { close(); }

Effect::Effect(Effect&& other) noexcept
    : library_(std::move(other.library_)),
      record_(std::exchange(other.record_, nullptr)),
      running_(std::exchange(other.running_, false)) {}

Effect& Effect::operator=(Effect&& other) noexcept {
  if (this != &other) {
    close();
    library_ = std::move(other.library_);
    record_ = std::exchange(other.record_, nullptr);
    running_ = std::exchange(other.running_, false);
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
  stop();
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
  std::array<char, TEXT_BUFFER_BYTES> text{};
  dispatch(opcode, index, 0, text.data());
  return text_in_buffer(text.data(), text.size());
}

std::string Effect::program_name() { return text_request(frame::OP_GET_PROGRAM_NAME, 0); }
std::string Effect::param_title(std::int32_t index) { return text_request(frame::OP_GET_PARAM_TITLE, index); }
std::string Effect::param_unit(std::int32_t index) { return text_request(frame::OP_GET_PARAM_UNIT, index); }
std::string Effect::param_text(std::int32_t index) { return text_request(frame::OP_GET_PARAM_TEXT, index); }

void Effect::start(float sample_rate, std::int32_t block_size) {
  // Hosts announce a new rate or block size only while the effect is off.
  stop();
  dispatch(frame::OP_SET_SAMPLE_RATE, 0, 0, nullptr, sample_rate);
  dispatch(frame::OP_SET_BLOCK_SIZE, 0, block_size);
  dispatch(frame::OP_POWER, 0, 1);
  running_ = true;
}

void Effect::stop() {
  if (running_) {
    running_ = false;
    dispatch(frame::OP_POWER, 0, 0);
  }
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
