// The hook the Windows loader calls when the DLL is attached to or detached
// from a process or thread must answer success whatever the reason: an answer
// of FALSE to a process attach makes LoadLibrary fail.
#include <windows.h>

#include <gtest/gtest.h>

// Defined in the module's source; the loader finds it through the CRT's
// startup code, not through the export table, so it is declared here.
extern "C" BOOL WINAPI DllMain(HINSTANCE module, DWORD reason, LPVOID reserved);

namespace {

DWORD WINAPI finish_at_once(LPVOID /*unused*/) { return 0; }

TEST(LoaderHookTest, AnswersSuccessForEveryReason) {
  HINSTANCE module = GetModuleHandleA(nullptr);
  for (const DWORD reason :
       {DWORD{DLL_PROCESS_ATTACH}, DWORD{DLL_THREAD_ATTACH}, DWORD{DLL_THREAD_DETACH}, DWORD{DLL_PROCESS_DETACH}}) {
    EXPECT_EQ(DllMain(module, reason, nullptr), TRUE) << "reason " << reason;
  }
}

// Loading and unloading the built DLL goes through the real loader, which
// calls the hook for the process and for a thread started while it is loaded.
TEST(LoaderHookTest, BuiltDllLoadsAndUnloadsAcrossAThread) {
  HMODULE dll = LoadLibraryA(SB_PLUGIN_PATH);
  ASSERT_NE(dll, nullptr) << "error " << GetLastError();
  EXPECT_NE(GetProcAddress(dll, "main"), nullptr);
  HANDLE thread = CreateThread(nullptr, 0, finish_at_once, nullptr, 0, nullptr);
  ASSERT_NE(thread, nullptr);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  CloseHandle(thread);
  EXPECT_NE(FreeLibrary(dll), 0);
}

}  // namespace
