/*
 * Loads a plug-in library, finds its entry, and wraps the record that entry answers in an object
 * that sends it every request. Library holds the loader's handle, and each Effect shares ownership
 * of its Library, so the plug-in's code stays mapped while a record may still be called. Requests
 * go through the record's function pointers, most of them through dispatch. A null record_ marks
 * an effect as closed or moved from, and running_ tells whether a switch-off is still owed. An
 * effect must be open before anything but close, stop or destruction is called on it.
 */
#include "host/plugin_host.h"

#include <array>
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
// RTLD_NOW resolves all undefined functions here, so a missing dependency fails the load instead
// of a later call; RTLD_LOCAL keeps one plug-in's symbols from satisfying another's.
void* open_library(const std::string& path) { return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL); }
void* find_symbol(void* handle, const char* name) { return dlsym(handle, name); }
void close_library(void* handle) { dlclose(handle); }
std::string load_failure() {
  // dlerror answers null when no error is pending, and a std::string must not be built from null.
  const char* reason = dlerror();
  return reason == nullptr ? "unknown error" : reason;
}
#endif

}  // namespace

std::string text_in_buffer(const char* buffer, std::size_t size) {
  // The search is bounded by size, so an unterminated buffer is never read past its end. With size
  // 256 and the bytes 'H', 'z', 0, the zero lies at offset 2 and the text is "Hz".
  const void* zero = std::memchr(buffer, 0, size);
  return {buffer, zero == nullptr ? size : static_cast<std::size_t>(static_cast<const char*>(zero) - buffer)};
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
    // The first name found wins; later names are then no longer looked up.
    symbol = symbol == nullptr ? find_symbol(handle, name) : symbol;
  }
  if (symbol == nullptr) {
    // No Library owns the handle yet, so it must be released by hand before throwing.
    close_library(handle);
    throw NoEntryError(path + " is not a plug-in: it exports neither VSTPluginMain nor main");
  }
  // The loader gives the entry as an untyped address.
  auto entry = reinterpret_cast<EntryFn>(symbol);  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  // The constructor is private, which std::make_shared could not reach.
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
  // The library is moved only now because the messages above still read its path. From here on the
  // destructor sends OP_CLOSE, even if the open request throws.
  Effect effect(std::move(library), record);
  // Plug-ins may set themselves up only here: before it, their parameters
  // may read 0 and they may render silence.
  effect.dispatch(frame::OP_OPEN);
  return effect;
}

Effect Effect::load(const std::string& path, frame::HostCallback callback) {
  return create(Library::open(path), callback);
}

// The body runs before the members are destroyed, so OP_CLOSE reaches the plug-in while library_
// still keeps its code loaded.
Effect::~Effect() { close(); }

// The source is left with a null record, so its destructor closes nothing and only the new owner
// sends OP_CLOSE.
Effect::Effect(Effect&& other) noexcept
    : library_(std::move(other.library_)),
      record_(std::exchange(other.record_, nullptr)),
      running_(std::exchange(other.running_, false)) {}

Effect& Effect::operator=(Effect&& other) noexcept {
  if (this != &other) {
    // Closing comes before library_ is replaced: dropping the last reference first would unload
    // the code that the old record's dispatcher points to.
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
  // Must precede clearing record_, since stop dispatches through it.
  stop();
  // Cleared before the call, so a second close answers 0 and the record is not touched after
  // OP_CLOSE.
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
  // The request takes a writable pointer, so the plug-in gets a copy and the caller's string
  // cannot change.
  std::string copy = name;
  dispatch(frame::OP_SET_PROGRAM_NAME, 0, 0, copy.data());
}

std::string Effect::text_request(std::int32_t opcode, std::int32_t index) {
  // Zero-filled, so a plug-in that writes nothing yields an empty text.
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
  // The rate travels in the float argument, the block size in the integer value.
  dispatch(frame::OP_SET_SAMPLE_RATE, 0, 0, nullptr, sample_rate);
  dispatch(frame::OP_SET_BLOCK_SIZE, 0, block_size);
  dispatch(frame::OP_POWER, 0, 1);
  running_ = true;
}

void Effect::stop() {
  if (running_) {
    // Cleared before dispatching, so a repeated stop sends no second switch-off.
    running_ = false;
    dispatch(frame::OP_POWER, 0, 0);
  }
}

}  // namespace host
