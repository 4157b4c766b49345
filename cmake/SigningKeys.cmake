# The maker's public keys are a build input: a file of keys (one 64-hex key a
# line, "#" comments) named by CORVALT_SIGNING_KEYS_FILE, turned into code at
# configure time. The shipping build (i686 Windows) refuses the TEST-ONLY key
# and every key whose private half is published;
# the test builds (native, x86_64 Windows) carry the test switches.
set(CORVALT_SIGNING_KEYS_FILE "${CMAKE_SOURCE_DIR}/keys/maker-signing-keys.txt"
    CACHE FILEPATH "File of the maker's public signing keys the setup trusts (one 64-hex key a line)")
set(CORVALT_TEST_ONLY_KEY_FILE "${CMAKE_SOURCE_DIR}/src/tests/keys/TEST-ONLY-signing-key.pub.hex")
# Keys whose private halves are published (RFC 8032's test vectors): the
# shipping build refuses them like the TEST-ONLY key.
set(CORVALT_PUBLISHED_KEYS_FILE "${CMAKE_SOURCE_DIR}/keys/published-private-keys.txt")

# A Windows build configured as the shipping one whatever its architecture:
# no test switches, no Wine test hooks, the TEST-ONLY key refused. The i686
# build always is; this makes an x86_64 one (build/mingw64-shipping), since
# this machine's Wine runs 64-bit programs only and the Wine tests must see a
# program built as the shipping one is.
option(CORVALT_SHIPPING_CONFIG "Configure as the shipping build whatever the architecture (Windows builds)" OFF)
if(CORVALT_SHIPPING_CONFIG AND NOT WIN32)
  message(FATAL_ERROR "CORVALT_SHIPPING_CONFIG is for the Windows builds: the native build runs the unit tests, "
                      "which need the test switches")
endif()

if(CORVALT_SHIPPING_CONFIG OR (WIN32 AND CMAKE_SIZEOF_VOID_P EQUAL 4))
  set(CORVALT_TEST_BUILD OFF)
  message(STATUS "Shipping configuration: no test switches, no test hooks")
else()
  set(CORVALT_TEST_BUILD ON)
endif()

function(corvalt_read_keys file out)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "Signing key file not found: ${file}")
  endif()
  file(STRINGS "${file}" lines)
  set(keys "")
  set(number 0)
  foreach(line IN LISTS lines)
    math(EXPR number "${number} + 1")
    string(REGEX REPLACE "#.*$" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(NOT line MATCHES "^[0-9a-fA-F]+$")
      message(FATAL_ERROR "${file}, line ${number}: not a key of 64 hexadecimal digits: ${line}")
    endif()
    string(LENGTH "${line}" length)
    if(NOT length EQUAL 64)
      message(FATAL_ERROR "${file}, line ${number}: a key has 64 hexadecimal digits, this one ${length}")
    endif()
    string(TOLOWER "${line}" line)
    if(line IN_LIST keys)
      message(FATAL_ERROR "${file}, line ${number}: the key appears twice")
    endif()
    list(APPEND keys "${line}")
  endforeach()
  set(${out} "${keys}" PARENT_SCOPE)
endfunction()

corvalt_read_keys("${CORVALT_SIGNING_KEYS_FILE}" corvalt_signing_keys)
corvalt_read_keys("${CORVALT_TEST_ONLY_KEY_FILE}" corvalt_test_only_key)
corvalt_read_keys("${CORVALT_PUBLISHED_KEYS_FILE}" corvalt_published_keys)
list(LENGTH corvalt_test_only_key test_key_count)
if(NOT test_key_count EQUAL 1)
  message(FATAL_ERROR "${CORVALT_TEST_ONLY_KEY_FILE} must hold exactly one key")
endif()
if(corvalt_signing_keys STREQUAL "")
  message(FATAL_ERROR "${CORVALT_SIGNING_KEYS_FILE} holds no key: the setup would trust no list")
endif()
if(NOT CORVALT_TEST_BUILD AND corvalt_test_only_key IN_LIST corvalt_signing_keys)
  message(FATAL_ERROR "${CORVALT_SIGNING_KEYS_FILE} names the TEST-ONLY key (${CORVALT_TEST_ONLY_KEY_FILE}): "
                      "the shipping build never trusts it")
endif()
if(NOT CORVALT_TEST_BUILD)
  foreach(key IN LISTS corvalt_signing_keys)
    if(key IN_LIST corvalt_published_keys)
      message(FATAL_ERROR "${CORVALT_SIGNING_KEYS_FILE} names the key ${key}, whose private half is published "
                          "(${CORVALT_PUBLISHED_KEYS_FILE}): anyone can sign with it, the shipping build never "
                          "trusts it")
    endif()
  endforeach()
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${CORVALT_SIGNING_KEYS_FILE}"
             "${CORVALT_TEST_ONLY_KEY_FILE}" "${CORVALT_PUBLISHED_KEYS_FILE}")

set(CORVALT_SIGNING_KEY_LINES "")
foreach(key IN LISTS corvalt_signing_keys)
  string(APPEND CORVALT_SIGNING_KEY_LINES "      \"${key}\",\n")
endforeach()
set(CORVALT_PUBLISHED_KEY_LINES "")
foreach(key IN LISTS corvalt_published_keys)
  string(APPEND CORVALT_PUBLISHED_KEY_LINES "      \"${key}\",\n")
endforeach()
set(CORVALT_TEST_ONLY_KEY "${corvalt_test_only_key}")
configure_file("${CMAKE_SOURCE_DIR}/src/services/SigningKeys.cpp.in"
               "${CMAKE_BINARY_DIR}/generated/SigningKeys.cpp" @ONLY)
message(STATUS "Signing keys from ${CORVALT_SIGNING_KEYS_FILE}: ${corvalt_signing_keys}")
