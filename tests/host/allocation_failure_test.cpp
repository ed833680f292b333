// The plug-in when memory runs out: this test binary replaces the global
// allocation functions, which the loaded library's non-throwing allocations
// then use, and makes chosen allocations fail.
#include <gtest/gtest.h>

#include <cstdlib>
#include <new>

#include "host/plugin_file.h"
#include "recording_host.h"

#if !defined(_WIN32)  // a Windows plug-in carries its own allocator
#include "replacement_allocator.h"

namespace {
int failing_single = 0;  // how many non-throwing `new` calls fail next
int failing_array = 0;   // how many non-throwing `new[]` calls fail next
}  // namespace

// Chosen non-throwing allocations fail; every other one succeeds.
void* nothrow_allocation(std::size_t size, bool array) noexcept {
  int& failing = array ? failing_array : failing_single;
  if (failing > 0) {
    --failing;
    return nullptr;
  }
  return std::malloc(size == 0 ? 1 : size);  // NOLINT(cppcoreguidelines-no-malloc)
}

namespace {

using test_host::RecordingHost;

class AllocationFailureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RecordingHost::reset();
    library = host::Library::open(test_host::plugin_path());
  }
  void TearDown() override { failing_single = failing_array = 0; }
  std::shared_ptr<host::Library> library;
};

TEST_F(AllocationFailureTest, MainAnswersNullWhenTheEffectCannotBeAllocated) {
  failing_single = 1;
  EXPECT_EQ(library->entry()(RecordingHost::callback), nullptr);
  EXPECT_EQ(failing_single, 0) << "the effect was allocated without the non-throwing form";
  EXPECT_EQ(RecordingHost::calls.size(), 1U);
}

TEST_F(AllocationFailureTest, EffectWithoutProgramBankStillComesUp) {
  failing_array = 1;
  auto effect = host::Effect::create(library, RecordingHost::callback);
  EXPECT_EQ(failing_array, 0) << "the bank was allocated without the non-throwing form";
  EXPECT_EQ(effect.record().flags, 0x18);
  EXPECT_EQ(effect.get_param(1), 0.75F);
  EXPECT_EQ(effect.program_name(), "");
  effect.set_program(5);
  effect.rename_program("Nowhere");
  effect.set_param(4, 0.5F);
  EXPECT_EQ(effect.get_param(4), 0.5F);
  EXPECT_EQ(effect.program_name(), "");
  EXPECT_EQ(effect.param_text(5), "0.000000");
  EXPECT_EQ(effect.close(), 1);
}

}  // namespace

#endif
