# Windows build (MinGW-w64): the setup program, statically linked, loadable on
# Windows XP SP2 and later.
# Windows XP SP2 is the oldest target: newer functions are looked up at run time.
target_compile_definitions(corvalt_core PUBLIC UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX
                           _WIN32_WINNT=0x0501 WINVER=0x0501 _WIN32_IE=0x0600)

# The x86_64 test build exists only for the Wine tests: it carries their
# hooks. The shipping build (i686, or x86_64 with CORVALT_SHIPPING_CONFIG) is
# no test build and has none.
if(CORVALT_TEST_BUILD)
  target_compile_definitions(corvalt_core PRIVATE CORVALT_E2E_HOOKS)
endif()

configure_file(src/platform/win32/SetupSauna.manifest ${CMAKE_CURRENT_BINARY_DIR}/SetupSauna.manifest @ONLY)
configure_file(src/platform/win32/SetupSauna.rc.in ${CMAKE_CURRENT_BINARY_DIR}/SetupSauna.rc @ONLY)

add_library(corvalt_win32 STATIC
  src/platform/win32/Win32Desktop.cpp
  src/platform/win32/Win32FileSystem.cpp
  src/platform/win32/Win32PathResolution.cpp
  src/platform/win32/Win32LicenseDialog.cpp
  src/platform/win32/Pieces.cpp
  src/platform/win32/Win32DBConfigDialog.cpp
  src/platform/win32/Win32Processes.cpp
  src/platform/win32/Win32ProfileFiles.cpp
  src/platform/win32/Win32Registry.cpp
  src/platform/win32/Win32Shell.cpp
  src/platform/win32/Win32System.cpp
  src/platform/win32/WinInetHttpClient.cpp
  src/platform/win32/Win32Services.cpp
  src/platform/win32/SystemDlls.cpp
  src/platform/odbc/OdbcDatabase.cpp
)
target_link_libraries(corvalt_win32 PUBLIC corvalt_core)
if(CORVALT_TEST_BUILD)
  target_compile_definitions(corvalt_win32 PRIVATE CORVALT_E2E_HOOKS)
endif()

# Only KnownDLLs are imported directly (src/tests/tools/check_xp_imports.py
# checks the shipping program); the others are delay-imported and loaded by
# full path from the system folder (cmake/DelayLoad.cmake, SystemDlls.cpp).
set(CORVALT_WIN32_LIBS shell32 advapi32 user32 gdi32 ole32)
foreach(dll comctl32 version imm32 wininet odbc32)
  corvalt_delay_library(${dll} _delay)
  list(APPEND CORVALT_WIN32_LIBS ${_delay})
endforeach()

add_executable(SaunaSetup WIN32 src/platform/win32/Main.cpp ${CMAKE_CURRENT_BINARY_DIR}/SetupSauna.rc)
target_link_libraries(SaunaSetup PRIVATE corvalt_win32 ${CORVALT_WIN32_LIBS})
target_link_options(SaunaSetup PRIVATE -municode -static -static-libgcc -static-libstdc++ -s
  -Wl,--major-subsystem-version,5 -Wl,--minor-subsystem-version,1
  -Wl,--major-os-version,5 -Wl,--minor-os-version,1)

if(EXISTS ${CMAKE_SOURCE_DIR}/src/e2e/uidriver/CMakeLists.txt)
  add_subdirectory(src/e2e/uidriver)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/src/e2e/standin/CMakeLists.txt)
  add_subdirectory(src/e2e/standin)
endif()
if(EXISTS ${CMAKE_SOURCE_DIR}/src/e2e/sqlstandin/CMakeLists.txt)
  add_subdirectory(src/e2e/sqlstandin)
endif()

# The real Win32 platform, checked under Wine by the test command.
add_executable(win32_platform_test src/platform/win32/tests/win32_platform_test.cpp)
target_link_libraries(win32_platform_test PRIVATE corvalt_win32 ${CORVALT_WIN32_LIBS})
target_link_options(win32_platform_test PRIVATE -static -static-libgcc -static-libstdc++)

# A download through WinInetHttpClient into a file, timed: the Windows side of
# the download benchmark.
add_executable(download_bench_win src/platform/win32/tests/download_bench_win.cpp)
target_link_libraries(download_bench_win PRIVATE corvalt_win32 ${CORVALT_WIN32_LIBS} psapi)
target_link_options(download_bench_win PRIVATE -static -static-libgcc -static-libstdc++)

# SHA-256 throughput, the Windows side (scripts/bench-sha256.sh).
add_executable(sha256_bench src/tests/bench/sha256_bench.cpp src/tests/bench/HandWrittenSha256.cpp)
target_link_libraries(sha256_bench PRIVATE corvalt_core)
target_link_options(sha256_bench PRIVATE -static -static-libgcc -static-libstdc++)
