# Native Linux build: the simulated PC and the unit tests.
enable_testing()
find_package(GTest REQUIRED)
include(GoogleTest)

add_library(corvalt_sim STATIC
  src/platform/sim/SimDesktop.cpp
  src/platform/sim/SimFileSystem.cpp
  src/platform/sim/SimNetwork.cpp
  src/platform/sim/SimProcesses.cpp
  src/platform/sim/SimProfileFiles.cpp
  src/platform/sim/SimRegistry.cpp
  src/platform/sim/SimShell.cpp
  src/platform/sim/SimSystem.cpp
  src/platform/sim/SimServices.cpp
  src/platform/sim/SimDatabase.cpp
)
target_link_libraries(corvalt_sim PUBLIC corvalt_core Threads::Threads)

# A real HTTP client on libcurl, for the tests against a local server and the
# download benchmark.
# The database client on unixODBC: the same ODBC code as the Windows build,
# tested against a TDS server through FreeTDS.
find_package(ODBC REQUIRED)
add_library(corvalt_odbc STATIC src/platform/odbc/OdbcDatabase.cpp)
target_link_libraries(corvalt_odbc PUBLIC corvalt_core ODBC::ODBC)

find_package(CURL REQUIRED)
find_package(Threads REQUIRED)
add_library(corvalt_curl STATIC src/platform/sim/CurlHttpClient.cpp)
target_link_libraries(corvalt_curl PUBLIC corvalt_core CURL::libcurl)
add_executable(download_bench src/tests/bench/download_bench.cpp)
target_link_libraries(download_bench PRIVATE corvalt_curl corvalt_sim)

file(GLOB CORVALT_TEST_SOURCES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/src/tests/*.cpp)
add_executable(corvalt_tests ${CORVALT_TEST_SOURCES})
target_link_libraries(corvalt_tests PRIVATE corvalt_sim GTest::gtest GTest::gtest_main GTest::gmock)
target_sources(corvalt_tests PRIVATE src/tests/support/TestHttpServer.cpp)
target_link_libraries(corvalt_tests PRIVATE corvalt_curl corvalt_odbc Threads::Threads)
target_compile_definitions(corvalt_tests PRIVATE CORVALT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
# CTest's names are GoogleTest's own: a parameterised case is named by its
# suite's name generator (ASCII, the same at every discovery), never by the
# printed parameter, which for a struct is its bytes (addresses included).
gtest_discover_tests(corvalt_tests DISCOVERY_TIMEOUT 60 NO_PRETTY_VALUES)
# The TDS stand-in ends with its test however the test ends: the test binary
# is killed while the stand-in runs, and the stand-in must be gone and the
# binary's output pipe closed.
add_test(NAME TdsStandInEndsWithItsTest
         COMMAND python3 ${CMAKE_SOURCE_DIR}/src/tests/tools/test_standin_ends_with_its_test.py
                 $<TARGET_FILE:corvalt_tests>)
set_tests_properties(TdsStandInEndsWithItsTest PROPERTIES TIMEOUT 120)
# The nginx tests start the update server with the project's own script.
target_compile_definitions(corvalt_tests PRIVATE CORVALT_SOURCE_DIR="${CMAKE_SOURCE_DIR}")

# SHA-256 throughput: the former hand-written code against libgcrypt (scripts/bench-sha256.sh).
add_executable(sha256_bench src/tests/bench/sha256_bench.cpp src/tests/bench/HandWrittenSha256.cpp)
target_link_libraries(sha256_bench PRIVATE corvalt_core)
# The tests compare the built-in keys with the key file they came from.
target_compile_definitions(corvalt_tests PRIVATE CORVALT_SIGNING_KEYS_FILE_PATH="${CORVALT_SIGNING_KEYS_FILE}")
# The shipping build (i686 Windows) refuses a key file that names the TEST-ONLY key.
# (CMake wraps the message between any two words, wherever the folder's path puts them.)
add_test(NAME ShippingBuildRefusesTheTestOnlyKey
         COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/shipping-key-check
                 -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-mingw-i686.cmake
                 -DCORVALT_SIGNING_KEYS_FILE=${CMAKE_SOURCE_DIR}/src/tests/keys/TEST-ONLY-signing-key.pub.hex)
set_tests_properties(ShippingBuildRefusesTheTestOnlyKey PROPERTIES PASS_REGULAR_EXPRESSION "names[ \n]+the[ \n]+TEST-ONLY[ \n]+key")
# So does an x86_64 build configured as the shipping one (build/mingw64-shipping).
add_test(NAME ShippingConfigRefusesTheTestOnlyKey
         COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/shipping-config-key-check
                 -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-mingw-x86_64.cmake
                 -DCORVALT_SHIPPING_CONFIG=ON
                 -DCORVALT_SIGNING_KEYS_FILE=${CMAKE_SOURCE_DIR}/src/tests/keys/TEST-ONLY-signing-key.pub.hex)
set_tests_properties(ShippingConfigRefusesTheTestOnlyKey PROPERTIES PASS_REGULAR_EXPRESSION "names[ \n]+the[ \n]+TEST-ONLY[ \n]+key")
# Both refuse a key file that names a key whose private half is published
# (keys/published-private-keys.txt): the x86_64 one with the key file it was
# once configured with (RFC 8032 section 7.1, test 2), the i686 one with a
# file whose second key is another test vector, written in capitals.
set(corvalt_published_key_cases
    "x86_64|-DCORVALT_SHIPPING_CONFIG=ON|3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c  # RFC 8032 7.1 test 2"
    "i686||8e5de0cc60444dca30cceb063373b9c7dc56921da4dbfeb594dc62fff5d8a0ce\nEC172B93AD5E563BF4932C70E1245034C35467EF2EFD4D64EBF819683467E2BF")
foreach(case IN LISTS corvalt_published_key_cases)
  string(REPLACE "|" ";" case "${case}")
  list(GET case 0 arch)
  list(GET case 1 option)
  list(GET case 2 lines)
  string(REPLACE "\\n" "\n" lines "${lines}")
  set(key_file "${CMAKE_BINARY_DIR}/published-key-check/${arch}-keys.txt")
  file(WRITE "${key_file}" "${lines}\n")
  add_test(NAME ShippingRefusesPublishedKeys_${arch}
           COMMAND ${CMAKE_COMMAND} -S ${CMAKE_SOURCE_DIR} -B ${CMAKE_BINARY_DIR}/published-key-check/${arch}
                   -DCMAKE_TOOLCHAIN_FILE=${CMAKE_SOURCE_DIR}/cmake/toolchain-mingw-${arch}.cmake ${option}
                   -DCORVALT_SIGNING_KEYS_FILE=${key_file})
  set_tests_properties(ShippingRefusesPublishedKeys_${arch} PROPERTIES
                       PASS_REGULAR_EXPRESSION "private[ \n]+half[ \n]+is[ \n]+published")
endforeach()
