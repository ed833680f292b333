// Many effects from one loaded library: a thousand opened and closed one
// after the other, and a thousand opened and closed interleaved with several
// alive at once. The effects share nothing, and closing one frees all it
// had: LeakSanitizer checks that under the asan preset, and the in-use bytes
// of the C library's allocator check it in the plain build.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <set>
#include <string_view>
#include <vector>

#include "host/plugin_file.h"
#include "sine_boost/vst2/sine_boost_effect.h"

#if defined(__GLIBC__)
#include <malloc.h>
#define SB_COUNTS_BYTES_IN_USE 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#undef SB_COUNTS_BYTES_IN_USE
#endif
#endif

namespace {

using frame::HostRecord;

constexpr int INSTANCES = 1000;
using sine_boost::SIN_MIX;
constexpr std::array<char, 8> NAME{"Warm up"};

// One effect as a host holds it: the record and what it has set.
struct Instance {
  HostRecord* record = nullptr;
  float mix = 0.0F;
  std::int32_t program = 0;
};

class ManyInstancesTest : public ::testing::Test {
 protected:
  void SetUp() override { library = host::Library::open(test_host::plugin_path()); }

  Instance open(int serial) {
    Instance instance;
    instance.record = library->entry()(host::default_callback);
    if (instance.record == nullptr) {
      return instance;
    }
    // A value that no other instance has, and a program that differs from
    // its neighbours'.
    instance.mix = static_cast<float>(serial) / 4096.0F;
    instance.program = serial % 16;
    instance.record->dispatch_fn(instance.record, frame::OP_SET_PROGRAM, 0, instance.program, nullptr, 0.0F);
    instance.record->set_param_fn(instance.record, SIN_MIX, instance.mix);
    std::array<char, NAME.size()> name = NAME;
    instance.record->dispatch_fn(instance.record, frame::OP_SET_PROGRAM_NAME, 0, 0, name.data(), 0.0F);
    std::array<float*, 2> inputs{samples[0].data(), samples[1].data()};
    std::array<float*, 2> outputs{samples[2].data(), samples[3].data()};
    instance.record->process_replace_fn(instance.record, inputs.data(), outputs.data(), 64);
    return instance;
  }

  static bool holds_its_own(const Instance& instance) {
    HostRecord* record = instance.record;
    std::array<char, frame::TEXT_CAPACITY> name{};
    record->dispatch_fn(record, frame::OP_GET_PROGRAM_NAME, 0, 0, name.data(), 0.0F);
    return std::bit_cast<std::uint32_t>(record->get_param_fn(record, SIN_MIX)) ==
               std::bit_cast<std::uint32_t>(instance.mix) &&
           record->dispatch_fn(record, frame::OP_GET_PROGRAM, 0, 0, nullptr, 0.0F) == instance.program &&
           std::string_view(name.data()) == NAME.data();
  }

  static std::intptr_t close(const Instance& instance) {
    return instance.record->dispatch_fn(instance.record, frame::OP_CLOSE, 0, 0, nullptr, 0.0F);
  }

  std::shared_ptr<host::Library> library;
  std::array<std::array<float, 64>, 4> samples{};
};

TEST_F(ManyInstancesTest, AThousandOpenedAndClosedInTurn) {
  // One cycle first, so that whatever the allocator keeps for reuse is set up.
  ASSERT_EQ(close(open(0)), 1);
#if defined(SB_COUNTS_BYTES_IN_USE)
  // In-use bytes of the allocator stay put over cycles that free all they
  // allocate.
  const std::size_t before = mallinfo2().uordblks;
#endif
  for (int serial = 1; serial <= INSTANCES; ++serial) {
    const Instance instance = open(serial);
    ASSERT_NE(instance.record, nullptr) << serial;
    ASSERT_TRUE(holds_its_own(instance)) << serial;
    ASSERT_EQ(close(instance), 1) << serial;
  }
#if defined(SB_COUNTS_BYTES_IN_USE)
  // A leak of even a part of one effect per cycle adds up to far more.
  const std::size_t after = mallinfo2().uordblks;
  EXPECT_LT(after - std::min(before, after), 1024U);
#endif
}

TEST_F(ManyInstancesTest, AThousandInterleavedWithSeveralAliveAtOnce) {
  std::mt19937 rng(7U);  // NOLINT(cert-msc51-cpp): the same interleaving every time
  std::vector<Instance> alive;
  int opened = 0;
  std::size_t most_alive = 0;
  while (opened < INSTANCES || !alive.empty()) {
    const bool open_one = opened < INSTANCES && (alive.size() < 2 || (alive.size() < 12 && rng() % 2 == 0));
    if (open_one) {
      alive.push_back(open(++opened));
      ASSERT_NE(alive.back().record, nullptr) << opened;
    } else {
      const auto victim = static_cast<std::ptrdiff_t>(rng() % alive.size());
      ASSERT_EQ(close(alive[static_cast<std::size_t>(victim)]), 1);
      alive.erase(alive.begin() + victim);
    }
    most_alive = std::max(most_alive, alive.size());
    std::set<HostRecord*> records;
    for (const Instance& instance : alive) {
      ASSERT_TRUE(holds_its_own(instance)) << "after " << opened << " opened";
      records.insert(instance.record);
    }
    ASSERT_EQ(records.size(), alive.size()) << "two live effects share a record";
  }
  EXPECT_GE(most_alive, 8U);
}

}  // namespace
