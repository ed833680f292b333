// libFuzzer harness: turns its input into a sequence of host calls on up to
// four effects, made through the exported `main` of the built plug-in and
// driven only through their records, as a host drives them. Beside what
// AddressSanitizer and UndefinedBehaviorSanitizer catch, it checks after
// every call what a host relies on:
// - nothing is written outside the buffers passed in, nor into the inputs;
// - every text is terminated within TEXT_CAPACITY bytes, and a text request
//   for an index the effect does not serve leaves the buffer untouched;
// - get_param answers what was set, or the swept-mode correction of it;
// - OP_GET_PROGRAM stays within 0 to 15 and names the last accepted program;
// - program names read back as they were set (cut to 23 characters);
// - the effect never calls the host after `main`.
#include <dlfcn.h>
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "frame/host_record.h"
#include "sine_boost/dsp/processing.h"
#include "sine_boost/vst2/sine_boost_effect.h"

namespace {

using frame::HostRecord;

constexpr std::size_t SLOT_COUNT = 4;
constexpr std::size_t GUARD_BYTES = 40;
constexpr unsigned char GUARD_FILL = 0xA5;
constexpr std::int32_t MAX_FRAMES = 4096;
// A signalling NaN: no arithmetic result has this pattern, so an output
// sample that still holds it after process_replace was never written.
constexpr std::uint32_t UNWRITTEN_SAMPLE = 0x7FA5A5A5U;
constexpr std::size_t PROGRAMS = sine_boost::PROGRAM_COUNT;
constexpr std::size_t PARAMS = sine_boost::PARAM_COUNT;
constexpr std::size_t NAME_CHARACTERS = sine_boost::PROGRAM_NAME_SIZE - 1;

[[noreturn]] void fail(const char* what, long long detail) {
  static_cast<void>(std::fprintf(stderr, "sine_boost_fuzz: invariant broken: %s (%lld)\n", what, detail));
  std::abort();
}

void check(bool holds, const char* what, long long detail = 0) {
  if (!holds) {
    fail(what, detail);
  }
}

std::uint32_t bits(float value) { return std::bit_cast<std::uint32_t>(value); }

// The effect may ask the host's version in `main` and nothing else, ever.
std::intptr_t version_answer = 2400;
std::intptr_t host_callback(HostRecord* effect, std::int32_t opcode, std::int32_t /*index*/, std::intptr_t /*value*/,
                            void* /*ptr*/, float /*opt*/) {
  check(effect == nullptr && opcode == frame::HOST_VERSION, "unexpected host callback", opcode);
  return version_answer;
}

using EntryFn = HostRecord* (*)(frame::HostCallback host);
EntryFn plugin_entry = nullptr;

// What a host can know of one effect from what it has told it.
struct Model {
  std::array<float, PARAMS> live{};
  std::array<std::array<float, PARAMS>, PROGRAMS> programs{};
  std::array<std::string, PROGRAMS> names;
  std::int32_t current = 0;

  Model() {
    for (std::size_t i = 0; i < PARAMS; ++i) {
      live.at(i) = sine_boost::PARAMS.at(i).default_value;
    }
    programs.fill(live);
    names.fill(sine_boost::DEFAULT_PROGRAM_NAME);
  }

  void set_param(std::int32_t index, float value) {
    if (index >= 0 && static_cast<std::size_t>(index) < PARAMS) {
      programs.at(static_cast<std::size_t>(current)).at(static_cast<std::size_t>(index)) = value;
      live.at(static_cast<std::size_t>(index)) = value;
    }
  }

  void select(std::intptr_t program) {
    if (program >= 0 && static_cast<std::size_t>(program) < PROGRAMS) {
      current = static_cast<std::int32_t>(program);
      live = programs.at(static_cast<std::size_t>(program));
    }
  }

  // Processing in swept mode with a mix that is not zero separates crossed or
  // equal bounds on every frame; the programs keep what the host set.
  void process(std::int32_t frames) {
    const float mix = live[sine_boost::SIN_MIX];
    const bool swept =
        mix != 0.0F && !std::isnan(mix) &&
        static_cast<double>(live[sine_boost::SIN_MODE]) > static_cast<double>(sine_boost::MODE_THRESHOLD);
    if (!swept) {
      return;
    }
    float& low = live[sine_boost::SIN_MIN];
    float& high = live[sine_boost::SIN_MAX];
    for (std::int32_t frame = 0; frame < frames; ++frame) {
      const float was_low = low;
      const float was_high = high;
      if (low >= high) {
        low = static_cast<float>(static_cast<double>(high) - static_cast<double>(sine_boost::BOUND_GAP));
      }
      if (!(high > low)) {
        high = static_cast<float>(static_cast<double>(low) + static_cast<double>(sine_boost::BOUND_GAP));
      }
      if (bits(low) == bits(was_low) && bits(high) == bits(was_high)) {
        return;
      }
    }
  }

  [[nodiscard]] std::string program_name() const {
    const std::string& name = names.at(static_cast<std::size_t>(current));
    return name == sine_boost::DEFAULT_PROGRAM_NAME ? name + " " + std::to_string(current + 1) : name;
  }
};

struct Slot {
  HostRecord* record = nullptr;
  Model model;
};

std::intptr_t request(HostRecord* record, std::int32_t opcode, std::int32_t index, std::intptr_t value, void* ptr,
                      float opt) {
  return record->dispatch_fn(record, opcode, index, value, ptr, opt);
}

// Values that meet every branch, or any bit pattern.
float pick_value(FuzzedDataProvider& data) {
  static const std::array<float, 20> interesting{
      0.0F,
      -0.0F,
      0.5F,
      std::nextafter(0.5F, 1.0F),
      0.25F,
      0.75F,
      1.0F,
      0.1F,
      0.0625F,
      -0.2F,
      3.5F,
      1e30F,
      std::numeric_limits<float>::max(),
      -std::numeric_limits<float>::max(),
      std::numeric_limits<float>::infinity(),
      -std::numeric_limits<float>::infinity(),
      std::numeric_limits<float>::quiet_NaN(),
      std::numeric_limits<float>::signaling_NaN(),
      std::numeric_limits<float>::denorm_min(),
      -std::numeric_limits<float>::min(),
  };
  if (data.ConsumeBool()) {
    return interesting.at(data.ConsumeIntegralInRange<std::size_t>(0, interesting.size() - 1));
  }
  return std::bit_cast<float>(data.ConsumeIntegral<std::uint32_t>());
}

std::int32_t pick_index(FuzzedDataProvider& data) {
  return data.ConsumeBool() ? data.ConsumeIntegralInRange<std::int32_t>(-2, 7) : data.ConsumeIntegral<std::int32_t>();
}

// A text buffer of TEXT_CAPACITY bytes followed by guard bytes, all filled.
struct TextBuffer {
  std::array<unsigned char, frame::TEXT_CAPACITY + GUARD_BYTES> bytes{};
  explicit TextBuffer(unsigned char fill) { bytes.fill(fill); }

  void check_guard() const {
    for (std::size_t i = frame::TEXT_CAPACITY; i < bytes.size(); ++i) {
      check(bytes.at(i) == GUARD_FILL, "write beyond the text buffer", static_cast<long long>(i));
    }
  }
  [[nodiscard]] bool untouched(unsigned char fill) const {
    return std::all_of(bytes.begin(), bytes.begin() + frame::TEXT_CAPACITY,
                       [fill](unsigned char b) { return b == fill; });
  }
  [[nodiscard]] std::string terminated_text(const char* what) const {
    const auto* end = std::find(bytes.begin(), bytes.begin() + frame::TEXT_CAPACITY, '\0');
    check(end != bytes.begin() + frame::TEXT_CAPACITY, what);
    return {bytes.begin(), end};
  }
};

// Fills the first TEXT_CAPACITY bytes with a fuzz-chosen non-zero byte and
// the guard with GUARD_FILL.
TextBuffer text_buffer(FuzzedDataProvider& data, unsigned char& fill) {
  fill = data.ConsumeIntegralInRange<unsigned char>(1, 255);
  TextBuffer buffer(GUARD_FILL);
  std::fill(buffer.bytes.begin(), buffer.bytes.begin() + frame::TEXT_CAPACITY, fill);
  return buffer;
}

bool is_text_request(std::int32_t opcode) {
  return opcode == frame::OP_GET_PROGRAM_NAME || opcode == frame::OP_GET_PARAM_UNIT ||
         opcode == frame::OP_GET_PARAM_TEXT || opcode == frame::OP_GET_PARAM_TITLE;
}

// One text request into a guarded buffer, or with a null pointer.
void text_request(Slot& slot, FuzzedDataProvider& data, std::int32_t opcode, std::int32_t index) {
  if (data.ConsumeIntegralInRange<int>(0, 7) == 0) {
    check(request(slot.record, opcode, index, 0, nullptr, 0.0F) == 0, "text request with null answers 0");
    return;
  }
  unsigned char fill = 0;
  TextBuffer buffer = text_buffer(data, fill);
  check(request(slot.record, opcode, index, 0, buffer.bytes.data(), 0.0F) == 0, "text request answers 0", opcode);
  buffer.check_guard();
  if (opcode == frame::OP_GET_PROGRAM_NAME) {
    check(buffer.terminated_text("program name terminated") == slot.model.program_name(), "program name reads back");
  } else if (index >= 0 && static_cast<std::size_t>(index) < PARAMS) {
    static_cast<void>(buffer.terminated_text("parameter text terminated"));
  } else {
    check(buffer.untouched(fill), "unserved parameter index leaves the buffer", index);
  }
}

// OP_SET_PROGRAM_NAME with a name of 0 to 80 characters in a buffer of its
// exact size, terminated, or (up to 23 characters) not terminated at all: the
// effect must read no more than the field holds.
void rename_request(Slot& slot, FuzzedDataProvider& data) {
  const bool terminated = data.ConsumeIntegralInRange<int>(0, 3) != 0;
  const std::size_t length = terminated ? data.ConsumeIntegralInRange<std::size_t>(0, 80) : NAME_CHARACTERS;
  const bool default_name = data.ConsumeIntegralInRange<int>(0, 7) == 0;
  std::string name = default_name ? std::string(sine_boost::DEFAULT_PROGRAM_NAME) : data.ConsumeBytesAsString(length);
  name.erase(std::find(name.begin(), name.end(), '\0'), name.end());
  if (!terminated) {
    name.resize(NAME_CHARACTERS, 'x');
  }
  const std::size_t size = terminated ? name.size() + 1 : name.size();
  const auto buffer = std::make_unique<char[]>(size);
  std::memcpy(buffer.get(), name.data(), name.size());
  const std::string copy(buffer.get(), size);
  check(request(slot.record, frame::OP_SET_PROGRAM_NAME, pick_index(data), 0, buffer.get(), 0.0F) == 0,
        "rename answers 0");
  check(std::memcmp(copy.data(), buffer.get(), size) == 0, "rename writes into the host's name");
  slot.model.names.at(static_cast<std::size_t>(slot.model.current)) = name.substr(0, NAME_CHARACTERS);
}

// The answer every request other than the text requests and close gives.
std::intptr_t expected_answer(std::int32_t opcode, const Model& model) {
  if (opcode == frame::OP_GET_PROGRAM) {
    return model.current;
  }
  return opcode == frame::OP_IDENTIFY ? frame::IDENTIFY_ANSWER : 0;
}

void any_request(Slot& slot, FuzzedDataProvider& data) {
  const std::int32_t opcode = data.ConsumeIntegralInRange<int>(0, 3) != 0
                                  ? data.ConsumeIntegralInRange<std::int32_t>(-2, frame::OP_LAST + 2)
                                  : data.ConsumeIntegral<std::int32_t>();
  if (opcode == frame::OP_CLOSE) {
    return;  // closing is its own action
  }
  if (opcode == frame::OP_SET_PROGRAM_NAME) {
    rename_request(slot, data);
    return;
  }
  const std::int32_t index = pick_index(data);
  if (is_text_request(opcode)) {
    text_request(slot, data, opcode, index);
    return;
  }
  const auto value =
      data.ConsumeBool() ? data.ConsumeIntegralInRange<std::intptr_t>(-2, 17) : data.ConsumeIntegral<std::intptr_t>();
  const float opt = pick_value(data);
  // Requests that take no buffer must neither read nor write one they get.
  unsigned char fill = 0;
  TextBuffer buffer = text_buffer(data, fill);
  void* ptr = data.ConsumeBool() ? buffer.bytes.data() : nullptr;
  const std::intptr_t answer = request(slot.record, opcode, index, value, ptr, opt);
  if (opcode == frame::OP_SET_PROGRAM) {
    slot.model.select(value);
  }
  check(answer == expected_answer(opcode, slot.model), "request answer", opcode);
  buffer.check_guard();
  check(buffer.untouched(fill), "request wrote into its pointer", opcode);
}

enum class Layout { SEPARATE, IN_PLACE, LEFT_OUTPUT_IS_RIGHT_INPUT };

// One block through either process entry. Each channel is its own
// allocation of exactly `frames` samples (none for a count of zero or
// less), so that AddressSanitizer sees any access beyond.
void process(Slot& slot, FuzzedDataProvider& data, bool adding) {
  const std::int32_t frames = data.ConsumeBool() ? data.ConsumeIntegralInRange<std::int32_t>(-4, 70)
                                                 : data.ConsumeIntegralInRange<std::int32_t>(-4, MAX_FRAMES);
  const auto count = static_cast<std::size_t>(std::max(frames, 0));
  const auto layout = static_cast<Layout>(data.ConsumeIntegralInRange<int>(0, 2));
  std::array<std::vector<float>, 4> channels;  // left in, right in, left out, right out
  const bool constant = data.ConsumeBool();
  const float level = pick_value(data);
  auto seed = data.ConsumeIntegral<std::uint32_t>();
  for (auto& channel : channels) {
    channel.resize(count);
    for (float& sample : channel) {
      seed = seed * 1664525U + 1013904223U;
      sample = constant ? level : std::bit_cast<float>(seed);
    }
  }
  if (!adding && layout == Layout::SEPARATE) {
    for (std::size_t c = 2; c < 4; ++c) {
      std::fill(channels.at(c).begin(), channels.at(c).end(), std::bit_cast<float>(UNWRITTEN_SAMPLE));
    }
  }
  // Zero-sized channels still get distinct addresses that must not be used.
  std::array<std::unique_ptr<float[]>, 4> storage;
  std::array<float*, 4> pointers{};
  for (std::size_t c = 0; c < 4; ++c) {
    storage.at(c) = std::make_unique<float[]>(count);
    std::copy(channels.at(c).begin(), channels.at(c).end(), storage.at(c).get());
    pointers.at(c) = storage.at(c).get();
  }
  std::array<float*, 2> inputs{pointers[0], pointers[1]};
  std::array<float*, 2> outputs{pointers[2], pointers[3]};
  if (layout == Layout::IN_PLACE) {
    outputs = inputs;
  } else if (layout == Layout::LEFT_OUTPUT_IS_RIGHT_INPUT) {
    outputs[0] = inputs[1];
  }
  HostRecord* record = slot.record;
  (adding ? record->process_add_fn : record->process_replace_fn)(record, inputs.data(), outputs.data(), frames);
  slot.model.process(frames);
  for (std::size_t i = 0; i < count && layout == Layout::LEFT_OUTPUT_IS_RIGHT_INPUT; ++i) {
    check(bits(pointers[0][i]) == bits(channels[0][i]), "processing wrote into the left input",
          static_cast<long long>(i));
  }
  if (layout == Layout::SEPARATE) {
    for (std::size_t i = 0; i < count; ++i) {
      check(bits(pointers[0][i]) == bits(channels[0][i]) && bits(pointers[1][i]) == bits(channels[1][i]),
            "processing wrote into an input", static_cast<long long>(i));
      check(adding || (bits(pointers[2][i]) != UNWRITTEN_SAMPLE && bits(pointers[3][i]) != UNWRITTEN_SAMPLE),
            "process_replace left an output sample unwritten", static_cast<long long>(i));
    }
  }
}

void check_state(const Slot& slot) {
  HostRecord* record = slot.record;
  const std::intptr_t program = request(record, frame::OP_GET_PROGRAM, 0, 0, nullptr, 0.0F);
  check(program >= 0 && program < static_cast<std::intptr_t>(PROGRAMS), "current program in range", program);
  check(program == slot.model.current, "current program is the last accepted one", program);
  for (std::size_t i = 0; i < PARAMS; ++i) {
    const float value = record->get_param_fn(record, static_cast<std::int32_t>(i));
    check(bits(value) == bits(slot.model.live.at(i)), "get_param answers what was set", static_cast<long long>(i));
  }
}

void create(Slot& slot, FuzzedDataProvider& data) {
  version_answer = data.ConsumeIntegralInRange<int>(0, 15) == 0 ? 0 : data.ConsumeIntegral<std::intptr_t>();
  HostRecord* record = plugin_entry(host_callback);
  check((record == nullptr) == (version_answer == 0), "main answers a record exactly when the host has a version");
  if (record != nullptr) {
    check(record->magic == frame::RECORD_MAGIC, "record magic");
    slot.record = record;
    slot.model = Model();
  }
}

void close(Slot& slot) {
  check(request(slot.record, frame::OP_CLOSE, 0, 0, nullptr, 0.0F) == 1, "close answers 1");
  slot.record = nullptr;
}

void step(Slot& slot, FuzzedDataProvider& data) {
  HostRecord* record = slot.record;
  switch (data.ConsumeIntegralInRange<int>(0, 9)) {
    case 0:
      any_request(slot, data);
      break;
    case 1: {
      const std::int32_t index = pick_index(data);
      const float value = pick_value(data);
      record->set_param_fn(record, index, value);
      slot.model.set_param(index, value);
      break;
    }
    case 2: {
      const std::int32_t index = pick_index(data);
      const float value = record->get_param_fn(record, index);
      if (index < 0 || static_cast<std::size_t>(index) >= PARAMS) {
        check(bits(value) == 0U, "get_param of an unserved index answers 0.0", index);
      }
      break;
    }
    case 3:
      process(slot, data, false);
      break;
    case 4:
      process(slot, data, true);
      break;
    case 5: {
      const auto program = data.ConsumeIntegralInRange<std::intptr_t>(-2, 17);
      check(request(record, frame::OP_SET_PROGRAM, pick_index(data), program, nullptr, 0.0F) == 0, "select answers 0");
      slot.model.select(program);
      break;
    }
    case 6:
      rename_request(slot, data);
      break;
    case 7:
      text_request(slot, data, frame::OP_GET_PROGRAM_NAME, 0);
      break;
    case 8:
      text_request(slot, data,
                   data.ConsumeIntegralInRange<std::int32_t>(frame::OP_GET_PARAM_UNIT, frame::OP_GET_PARAM_TITLE),
                   pick_index(data));
      break;
    default:
      close(slot);
      return;
  }
  check_state(slot);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  const char* path = std::getenv("SB_PLUGIN");
  void* library = dlopen(path != nullptr ? path : SB_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    static_cast<void>(std::fprintf(stderr, "sine_boost_fuzz: cannot load the plug-in: %s\n", dlerror()));
    std::exit(1);
  }
  // The library stays loaded for the whole run.
  plugin_entry =
      reinterpret_cast<EntryFn>(dlsym(library, "main"));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
  if (plugin_entry == nullptr) {
    static_cast<void>(std::fprintf(stderr, "sine_boost_fuzz: the plug-in exports no main\n"));
    std::exit(1);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  FuzzedDataProvider data(bytes, size);
  std::array<Slot, SLOT_COUNT> slots;
  while (data.remaining_bytes() > 0) {
    Slot& slot = slots.at(data.ConsumeIntegralInRange<std::size_t>(0, SLOT_COUNT - 1));
    if (slot.record == nullptr) {
      create(slot, data);
    } else {
      step(slot, data);
    }
  }
  for (Slot& slot : slots) {
    if (slot.record != nullptr) {
      close(slot);
    }
  }
  return 0;
}
