// The record a host reads directly, the callback it hands us, and every
// number the host interface fixes: opcodes, capability bits, codes.
#pragma once

#include <cstddef>
#include <cstdint>

namespace frame {

// Sets the binary contract between a host and an effect: function signatures, request numbers and
// a record whose byte layout is checked at compile time. The module's entry first asks the host
// for its version through `HostCallback`, then returns a record's address. From there the host
// works through the record's function pointers, passing the record back as first argument so that
// the callee knows which effect is meant. Both sides must agree on each number and offset here, so
// changing one breaks hosts even though the code still compiles.
class EffectBase;
struct HostRecord;

// `value` and the request results are as wide as a pointer: 32 bits in the
// 32-bit layout, 64 bits where 64-bit hosts expect them.
using HostCallback = std::intptr_t (*)(HostRecord* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                       void* ptr, float opt);
using DispatchFn = std::intptr_t (*)(HostRecord* effect, std::int32_t opcode, std::int32_t index, std::intptr_t value,
                                     void* ptr, float opt);
using ProcessFn = void (*)(HostRecord* effect, float** inputs, float** outputs, std::int32_t frames);
using SetParamFn = void (*)(HostRecord* effect, std::int32_t index, float value);
using GetParamFn = float (*)(HostRecord* effect, std::int32_t index);

// Four-character code, first character in the most significant byte.
constexpr std::int32_t four_char_code(char a, char b, char c, char d) {
  // Going through `unsigned char` keeps a character with its top bit set from sign-extending over
  // the bytes above it, and shifting unsigned values avoids signed overflow. 'V', 's', 't', 'P'
  // are 0x56, 0x73, 0x74, 0x50 and give 0x56737450.
  return static_cast<std::int32_t>((static_cast<std::uint32_t>(static_cast<unsigned char>(a)) << 24U) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(b)) << 16U) |
                                   (static_cast<std::uint32_t>(static_cast<unsigned char>(c)) << 8U) |
                                   static_cast<std::uint32_t>(static_cast<unsigned char>(d)));
}

constexpr std::int32_t RECORD_MAGIC = four_char_code('V', 's', 't', 'P');
constexpr std::int32_t DEFAULT_UNIQUE_ID = four_char_code('N', 'o', 'E', 'f');
// Differs from DEFAULT_UNIQUE_ID in its second character only, so the two are easily confused;
// this one is the answer to OP_IDENTIFY.
constexpr std::int32_t IDENTIFY_ANSWER = four_char_code('N', 'v', 'E', 'f');

// Capability bits of HostRecord::flags. Bit 0x01 is never set.
constexpr std::int32_t FLAG_HAS_CLIP = 0x02;
// Each capability is a separate bit, so they combine with OR: FLAG_MONO_OK and FLAG_REPLACING_OK
// together give 0x18.
constexpr std::int32_t FLAG_HAS_METER = 0x04;
constexpr std::int32_t FLAG_MONO_OK = 0x08;
constexpr std::int32_t FLAG_REPLACING_OK = 0x10;
constexpr std::int32_t FLAG_CHUNK_PROGRAMS = 0x20;

// Callbacks the effect may send to the host.
constexpr std::int32_t HOST_AUTOMATE = 0;
// Sent with a null record, because no effect exists yet when the entry asks. An answer of 0 makes
// the entry return null instead of creating one.
constexpr std::int32_t HOST_VERSION = 1;
constexpr std::int32_t HOST_CURRENT_ID = 2;
constexpr std::int32_t HOST_IDLE = 3;
constexpr std::int32_t HOST_PIN_CONNECTED = 4;

// Requests the host sends through dispatch_fn.
constexpr std::int32_t OP_OPEN = 0;
// Answers 1, unlike most requests, and ends the record's use: the fuzz harness drops its pointer
// afterwards.
constexpr std::int32_t OP_CLOSE = 1;
// The program number travels in `value`, not in `index`. A number out of range keeps the current
// program, and the answer is 0 either way.
constexpr std::int32_t OP_SET_PROGRAM = 2;
constexpr std::int32_t OP_GET_PROGRAM = 3;
// Renames the current program from `ptr`. The name may fill 23 characters with no terminator, so
// reading must stop there.
constexpr std::int32_t OP_SET_PROGRAM_NAME = 4;
constexpr std::int32_t OP_GET_PROGRAM_NAME = 5;
// This and the next two requests take the parameter in `index` and write to `ptr`; an unserved
// index leaves the buffer untouched. The harness draws from the three as one range, so they must
// stay consecutive.
constexpr std::int32_t OP_GET_PARAM_UNIT = 6;
constexpr std::int32_t OP_GET_PARAM_TEXT = 7;
constexpr std::int32_t OP_GET_PARAM_TITLE = 8;
constexpr std::int32_t OP_GET_METER = 9;
constexpr std::int32_t OP_SET_SAMPLE_RATE = 10;
constexpr std::int32_t OP_SET_BLOCK_SIZE = 11;
constexpr std::int32_t OP_POWER = 12;
constexpr std::int32_t OP_EDITOR_RECT = 13;
constexpr std::int32_t OP_EDITOR_OPEN = 14;
constexpr std::int32_t OP_EDITOR_CLOSE = 15;
// The numbering has gaps here, at 16 to 18 and at 20 and 21; closing them would shift opcodes that
// hosts send.
constexpr std::int32_t OP_EDITOR_IDLE = 19;
constexpr std::int32_t OP_IDENTIFY = 22;
constexpr std::int32_t OP_GET_CHUNK = 23;
constexpr std::int32_t OP_SET_CHUNK = 24;
// Must name the highest opcode: the harness draws requests from -2 to OP_LAST + 2, which is 26
// now.
constexpr std::int32_t OP_LAST = OP_SET_CHUNK;

// Room every text a host passes us must have: a program name of 23
// characters and its terminator. No text we write is longer.
constexpr std::size_t TEXT_CAPACITY = 24;

// Sets the record's total size: 84 + 60 = 144 bytes with 32-bit pointers; 128 + 60 = 188 with
// 64-bit ones, padded to 192 for 8-byte alignment.
constexpr std::size_t FUTURE_BYTES = 60;

// Field order is fixed by the host interface; hosts read it directly.
struct HostRecord {
  // With 64-bit pointers four bytes of padding follow, which puts `dispatch_fn` at offset 8.
  std::int32_t magic;
  DispatchFn dispatch_fn;
  ProcessFn process_add_fn;
  SetParamFn set_param_fn;
  // An index the effect does not serve answers 0.0.
  GetParamFn get_param_fn;
  std::int32_t program_count;
  std::int32_t param_count;
  std::int32_t input_count;
  std::int32_t output_count;
  std::int32_t flags;
  std::intptr_t reserved1;
  std::intptr_t reserved2;
  std::int32_t initial_delay;
  std::int32_t realtime_qualities;
  std::int32_t offline_qualities;
  float io_ratio;
  EffectBase* effect_object;
  void* user_data;
  std::int32_t unique_id;
  std::int32_t version;
  // Same signature as `process_add_fn`, but it must write every output sample. Outputs may be the
  // input buffers themselves, and a frame count of zero or less must touch no samples.
  ProcessFn process_replace_fn;
  unsigned char future[FUTURE_BYTES];
};

#if INTPTR_MAX == INT32_MAX
static_assert(offsetof(HostRecord, magic) == 0);
static_assert(offsetof(HostRecord, dispatch_fn) == 4);
static_assert(offsetof(HostRecord, process_add_fn) == 8);
static_assert(offsetof(HostRecord, set_param_fn) == 12);
static_assert(offsetof(HostRecord, get_param_fn) == 16);
static_assert(offsetof(HostRecord, program_count) == 20);
static_assert(offsetof(HostRecord, param_count) == 24);
static_assert(offsetof(HostRecord, input_count) == 28);
static_assert(offsetof(HostRecord, output_count) == 32);
static_assert(offsetof(HostRecord, flags) == 36);
static_assert(offsetof(HostRecord, reserved1) == 40);
static_assert(offsetof(HostRecord, reserved2) == 44);
static_assert(offsetof(HostRecord, initial_delay) == 48);
static_assert(offsetof(HostRecord, realtime_qualities) == 52);
static_assert(offsetof(HostRecord, offline_qualities) == 56);
static_assert(offsetof(HostRecord, io_ratio) == 60);
static_assert(offsetof(HostRecord, effect_object) == 64);
static_assert(offsetof(HostRecord, user_data) == 68);
static_assert(offsetof(HostRecord, unique_id) == 72);
static_assert(offsetof(HostRecord, version) == 76);
static_assert(offsetof(HostRecord, process_replace_fn) == 80);
static_assert(offsetof(HostRecord, future) == 84);
static_assert(sizeof(HostRecord) == 144);
#elif INTPTR_MAX == INT64_MAX
static_assert(offsetof(HostRecord, magic) == 0);
static_assert(offsetof(HostRecord, dispatch_fn) == 8);
static_assert(offsetof(HostRecord, process_add_fn) == 16);
static_assert(offsetof(HostRecord, set_param_fn) == 24);
static_assert(offsetof(HostRecord, get_param_fn) == 32);
static_assert(offsetof(HostRecord, program_count) == 40);
static_assert(offsetof(HostRecord, param_count) == 44);
static_assert(offsetof(HostRecord, input_count) == 48);
static_assert(offsetof(HostRecord, output_count) == 52);
static_assert(offsetof(HostRecord, flags) == 56);
static_assert(offsetof(HostRecord, reserved1) == 64);
static_assert(offsetof(HostRecord, reserved2) == 72);
static_assert(offsetof(HostRecord, initial_delay) == 80);
static_assert(offsetof(HostRecord, realtime_qualities) == 84);
static_assert(offsetof(HostRecord, offline_qualities) == 88);
static_assert(offsetof(HostRecord, io_ratio) == 92);
static_assert(offsetof(HostRecord, effect_object) == 96);
static_assert(offsetof(HostRecord, user_data) == 104);
static_assert(offsetof(HostRecord, unique_id) == 112);
static_assert(offsetof(HostRecord, version) == 116);
static_assert(offsetof(HostRecord, process_replace_fn) == 120);
static_assert(offsetof(HostRecord, future) == 128);
static_assert(sizeof(HostRecord) == 192);
#else
#error "HostRecord has a layout only for 32-bit and 64-bit pointers"
#endif

}  // namespace frame
