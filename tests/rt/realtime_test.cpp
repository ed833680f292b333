// Real-time safety of the calls a host makes on its audio thread. This binary
// replaces the C allocation functions, the C++ allocation operators and the
// POSIX locking functions with counting versions that forward to the C
// library, and loads the built plug-ins (VST 2 and LV2), whose calls to them
// then land here.
// Counting is switched on for the calling thread only around the measured
// calls. A forked child also runs the calls under strict seccomp, where any
// system call but read, write and exit kills it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <linux/seccomp.h>
#ifdef SB_LV2_BINARY
#include <lv2/core/lv2.h>
#endif
#include <pthread.h>
#include <semaphore.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "frame/host_record.h"
#include "sine_boost/dsp/params.h"
#include "tests/replacement_allocator.h"

// NOLINTBEGIN(bugprone-reserved-identifier): the C library's own allocator
extern "C" {
void* __libc_malloc(std::size_t size);
void* __libc_calloc(std::size_t count, std::size_t size);
void* __libc_realloc(void* p, std::size_t size);
void* __libc_memalign(std::size_t alignment, std::size_t size);
void __libc_free(void* p);
}
// NOLINTEND(bugprone-reserved-identifier)

namespace {

thread_local bool counting = false;
thread_local long allocations = 0;
thread_local long locks = 0;

void count_allocation() {
  if (counting) {
    ++allocations;
  }
}
void count_lock() {
  if (counting) {
    ++locks;
  }
}

// The C library's locking functions, looked up at their first use: a lock
// may be taken before this file's static initialisers have run.
template <typename Fn>
Fn next_symbol(std::atomic<Fn>& found, const char* name) {
  Fn fn = found.load(std::memory_order_relaxed);
  if (fn == nullptr) {
    fn = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
    if (fn == nullptr) {
      std::abort();
    }
    found.store(fn, std::memory_order_relaxed);
  }
  return fn;
}
using MutexFn = int (*)(pthread_mutex_t*);
using TimedMutexFn = int (*)(pthread_mutex_t*, const timespec*);
using RwlockFn = int (*)(pthread_rwlock_t*);
using SpinFn = int (*)(pthread_spinlock_t*);
using SemFn = int (*)(sem_t*);
using CondWaitFn = int (*)(pthread_cond_t*, pthread_mutex_t*);
std::atomic<MutexFn> real_mutex_lock{nullptr};
std::atomic<MutexFn> real_mutex_trylock{nullptr};
std::atomic<TimedMutexFn> real_mutex_timedlock{nullptr};
std::atomic<RwlockFn> real_rwlock_rdlock{nullptr};
std::atomic<RwlockFn> real_rwlock_wrlock{nullptr};
std::atomic<SpinFn> real_spin_lock{nullptr};
std::atomic<SemFn> real_sem_wait{nullptr};
std::atomic<CondWaitFn> real_cond_wait{nullptr};

}  // namespace

// The replacements manage memory by hand, as the functions they replace do,
// and name their parameters as they like.
// NOLINTBEGIN(cppcoreguidelines-no-malloc,readability-inconsistent-declaration-parameter-name)
extern "C" {
void* malloc(std::size_t size) {
  count_allocation();
  return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
  count_allocation();
  return __libc_calloc(count, size);
}
void* realloc(void* p, std::size_t size) {
  count_allocation();
  return __libc_realloc(p, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count_allocation();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** result, std::size_t alignment, std::size_t size) {
  count_allocation();
  void* p = __libc_memalign(alignment, size);
  if (p == nullptr) {
    return ENOMEM;
  }
  *result = p;
  return 0;
}
void free(void* p) {
  count_allocation();
  __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* mutex) {
  count_lock();
  return next_symbol(real_mutex_lock, "pthread_mutex_lock")(mutex);
}
int pthread_mutex_trylock(pthread_mutex_t* mutex) {
  count_lock();
  return next_symbol(real_mutex_trylock, "pthread_mutex_trylock")(mutex);
}
int pthread_mutex_timedlock(pthread_mutex_t* mutex, const timespec* until) {
  count_lock();
  return next_symbol(real_mutex_timedlock, "pthread_mutex_timedlock")(mutex, until);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* lock) {
  count_lock();
  return next_symbol(real_rwlock_rdlock, "pthread_rwlock_rdlock")(lock);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* lock) {
  count_lock();
  return next_symbol(real_rwlock_wrlock, "pthread_rwlock_wrlock")(lock);
}
int pthread_spin_lock(pthread_spinlock_t* lock) {
  count_lock();
  return next_symbol(real_spin_lock, "pthread_spin_lock")(lock);
}
int sem_wait(sem_t* semaphore) {
  count_lock();
  return next_symbol(real_sem_wait, "sem_wait")(semaphore);
}
int pthread_cond_wait(pthread_cond_t* condition, pthread_mutex_t* mutex) {
  count_lock();
  return next_symbol(real_cond_wait, "pthread_cond_wait")(condition, mutex);
}
}

// The C++ operators count through malloc and free.
void* nothrow_allocation(std::size_t size, bool /*array*/) noexcept { return std::malloc(size == 0 ? 1 : size); }
// NOLINTEND(cppcoreguidelines-no-malloc,readability-inconsistent-declaration-parameter-name)

namespace {

using frame::HostRecord;

// Switches counting on for this thread while it lives.
class Measured {
 public:
  Measured() {
    allocations = 0;
    locks = 0;
    counting = true;
  }
  ~Measured() { counting = false; }
  Measured(const Measured&) = delete;
  Measured& operator=(const Measured&) = delete;
  Measured(Measured&&) = delete;
  Measured& operator=(Measured&&) = delete;
};

std::intptr_t host_callback(HostRecord* /*effect*/, std::int32_t opcode, std::int32_t /*index*/,
                            std::intptr_t /*value*/, void* /*ptr*/, float /*opt*/) {
  return opcode == frame::HOST_VERSION ? 2400 : 0;
}

// The six parameters of one mode; the swept set has crossed bounds, so that
// every swept frame corrects them.
struct Mode {
  const char* name;
  std::array<float, sine_boost::PARAMS.size()> values;
};
const std::array<Mode, 3> MODES{{
    {"plain boost", {0.25F, 0.75F, 1.0F, 0.1F, 0.0F, 0.5F}},
    {"fixed frequency", {0.25F, 0.75F, 0.0F, 0.3F, 0.5F, 0.0625F}},
    {"swept", {0.75F, 0.25F, 1.0F, 0.1F, 0.5F, 0.0625F}},
}};

constexpr std::int32_t BLOCK = 512;

// Runs CALLS twice, counting allocations and locks the second time only:
// the first is a warm-up, leaving nothing to resolve or set up lazily.
template <typename Calls>
void expect_no_allocation_or_lock(const Mode& mode, const Calls& calls) {
  calls();
  long allocated = 0;
  long locked = 0;
  {
    const Measured measured;
    calls();
    allocated = allocations;
    locked = locks;
  }
  EXPECT_EQ(allocated, 0) << mode.name;
  EXPECT_EQ(locked, 0) << mode.name;
}

// Runs CALLS in a child under strict seccomp, where every system call but
// read, write and exit kills the process, so a child that comes back has
// made none. The caller runs them once before, so that nothing is left to
// set up on first use.
template <typename Calls>
void expect_no_system_call(const Mode& mode, const Calls& calls) {
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (prctl(PR_SET_SECCOMP, SECCOMP_MODE_STRICT) != 0) {
      syscall(SYS_exit, 2);
    }
    calls();
    syscall(SYS_exit, 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << mode.name << ": the child was " << (WIFSIGNALED(status) ? "killed by signal " : "ended with ")
      << (WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
}

class RealtimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = dlopen(SB_PLUGIN_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* entry =
        reinterpret_cast<HostRecord* (*)(frame::HostCallback)>(  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
            dlsym(library, "main"));
    ASSERT_NE(entry, nullptr);
    record = entry(host_callback);
    ASSERT_NE(record, nullptr);
    for (auto& channel : channels) {
      channel.assign(BLOCK, 0.25F);
    }
  }
  void TearDown() override {
    if (record != nullptr) {
      record->dispatch_fn(record, frame::OP_CLOSE, 0, 0, nullptr, 0.0F);
    }
    if (library != nullptr) {
      dlclose(library);
    }
  }

  // What a host's audio thread does in one mode: sets and reads every
  // parameter, then processes blocks of several sizes through both entries,
  // with separate buffers and in place.
  void audio_thread_calls(const Mode& mode) {
    for (std::int32_t i = 0; i < sine_boost::PARAM_COUNT; ++i) {
      record->set_param_fn(record, i, mode.values.at(static_cast<std::size_t>(i)));
      sink += record->get_param_fn(record, i);
    }
    record->set_param_fn(record, 6, 1.0F);
    sink += record->get_param_fn(record, -1);
    std::array<float*, 2> inputs{channels[0].data(), channels[1].data()};
    std::array<float*, 2> outputs{channels[2].data(), channels[3].data()};
    for (const std::int32_t frames : {1, 64, BLOCK, 0, -4}) {
      record->process_replace_fn(record, inputs.data(), outputs.data(), frames);
      record->process_add_fn(record, inputs.data(), outputs.data(), frames);
      record->process_replace_fn(record, inputs.data(), inputs.data(), frames);
      record->process_add_fn(record, inputs.data(), inputs.data(), frames);
    }
    // Crossed bounds once more, for the correction on the next block.
    record->set_param_fn(record, 0, mode.values[0]);
    record->set_param_fn(record, 1, mode.values[1]);
    record->process_replace_fn(record, inputs.data(), outputs.data(), BLOCK);
  }

  void* library = nullptr;
  HostRecord* record = nullptr;
  std::array<std::vector<float>, 4> channels;
  float sink = 0.0F;
};

TEST_F(RealtimeTest, AudioThreadCallsNeitherAllocateNorLockInAnyMode) {
  for (const Mode& mode : MODES) {
    expect_no_allocation_or_lock(mode, [&] { audio_thread_calls(mode); });
  }
}

// The counters themselves: a measured allocation and lock are seen, so a
// zero above means something.
TEST_F(RealtimeTest, CountersSeeAllocationsAndLocks) {
  pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
  long allocated = 0;
  long locked = 0;
  {
    const Measured measured;
    int* volatile box = new int(3);
    delete box;
    pthread_mutex_lock(&mutex);
    pthread_mutex_unlock(&mutex);
    allocated = allocations;
    locked = locks;
  }
  EXPECT_EQ(allocated, 2);
  EXPECT_EQ(locked, 1);
}

// Texts are written into the host's buffers and need no memory of their own.
TEST_F(RealtimeTest, TextAndProgramRequestsNeitherAllocateNorLock) {
  std::array<char, frame::TEXT_CAPACITY> text{};
  std::string name = "Bright";
  auto requests = [&] {
    for (std::int32_t index = 0; index < sine_boost::PARAM_COUNT; ++index) {
      record->dispatch_fn(record, frame::OP_GET_PARAM_TEXT, index, 0, text.data(), 0.0F);
      record->dispatch_fn(record, frame::OP_GET_PARAM_UNIT, index, 0, text.data(), 0.0F);
      record->dispatch_fn(record, frame::OP_GET_PARAM_TITLE, index, 0, text.data(), 0.0F);
    }
    record->dispatch_fn(record, frame::OP_SET_PROGRAM, 0, 3, nullptr, 0.0F);
    record->dispatch_fn(record, frame::OP_SET_PROGRAM_NAME, 0, 0, name.data(), 0.0F);
    record->dispatch_fn(record, frame::OP_GET_PROGRAM_NAME, 0, 0, text.data(), 0.0F);
    record->dispatch_fn(record, frame::OP_SET_PROGRAM, 0, 4, nullptr, 0.0F);
    record->dispatch_fn(record, frame::OP_GET_PROGRAM_NAME, 0, 0, text.data(), 0.0F);
  };
  for (const Mode& mode : MODES) {
    for (std::int32_t i = 0; i < sine_boost::PARAM_COUNT; ++i) {
      record->set_param_fn(record, i, mode.values.at(static_cast<std::size_t>(i)));
    }
    expect_no_allocation_or_lock(mode, [&] { requests(); });
  }
}

TEST_F(RealtimeTest, AudioThreadCallsMakeNoSystemCall) {
  for (const Mode& mode : MODES) {
    audio_thread_calls(mode);
    ASSERT_NO_FATAL_FAILURE(expect_no_system_call(mode, [&] { audio_thread_calls(mode); }));
  }
}

#ifdef SB_LV2_BINARY
// The LV2 plug-in's run(), the one call LV2 makes on the audio thread, in
// each mode, with separate buffers and in place, over several block lengths.
class Lv2RealtimeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    library = dlopen(SB_LV2_BINARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    auto* entry = reinterpret_cast<LV2_Descriptor_Function>(  // NOLINT(cppcoreguidelines-pro-type-reinterpret-cast)
        dlsym(library, "lv2_descriptor"));
    ASSERT_NE(entry, nullptr);
    descriptor = entry(0);
    ASSERT_NE(descriptor, nullptr);
    handle = descriptor->instantiate(descriptor, 48000.0, "", nullptr);
    ASSERT_NE(handle, nullptr);
    for (auto& channel : channels) {
      channel.assign(BLOCK, 0.25F);
    }
    for (std::uint32_t i = 0; i < controls.size(); ++i) {
      descriptor->connect_port(handle, 4 + i, &controls.at(i));
    }
    descriptor->activate(handle);
  }
  void TearDown() override {
    if (handle != nullptr) {
      descriptor->deactivate(handle);
      descriptor->cleanup(handle);
    }
    if (library != nullptr) {
      dlclose(library);
    }
  }

  void connect_audio(bool in_place) {
    for (std::uint32_t i = 0; i < 2; ++i) {
      descriptor->connect_port(handle, i, channels.at(i).data());
      descriptor->connect_port(handle, 2 + i, channels.at(in_place ? i : 2 + i).data());
    }
  }

  // The controls in natural units: hertz, on or off, a value, percent, a factor.
  void run_calls(const Mode& mode) {
    // The table read at compile time: this test links no part of the plug-in.
    constexpr std::array<float, sine_boost::PARAMS.size()> scale = [] {
      std::array<float, sine_boost::PARAMS.size()> scales{};
      for (std::size_t i = 0; i < scales.size(); ++i) {
        scales.at(i) = sine_boost::PARAMS.at(i).scale;
      }
      return scales;
    }();
    for (std::size_t i = 0; i < controls.size(); ++i) {
      controls.at(i) = mode.values.at(i) * scale.at(i);
    }
    for (const bool in_place : {false, true}) {
      connect_audio(in_place);
      for (const std::uint32_t frames : {1U, 64U, static_cast<std::uint32_t>(BLOCK), 0U}) {
        descriptor->run(handle, frames);
      }
    }
    // A new upper bound below the lower one: taken and corrected anew.
    controls[1] = controls[1] == 0.0F ? 1.0F : 0.0F;
    descriptor->run(handle, BLOCK);
  }

  void* library = nullptr;
  const LV2_Descriptor* descriptor = nullptr;
  LV2_Handle handle = nullptr;
  std::array<std::vector<float>, 4> channels;
  std::array<float, sine_boost::PARAMS.size()> controls{};
};

TEST_F(Lv2RealtimeTest, RunNeitherAllocatesNorLocksInAnyMode) {
  for (const Mode& mode : MODES) {
    expect_no_allocation_or_lock(mode, [&] { run_calls(mode); });
  }
}

TEST_F(Lv2RealtimeTest, RunMakesNoSystemCall) {
  for (const Mode& mode : MODES) {
    run_calls(mode);
    ASSERT_NO_FATAL_FAILURE(expect_no_system_call(mode, [&] { run_calls(mode); }));
  }
}

#endif

}  // namespace
