# The update key setting: empty (a build that never updates itself) or an Ed25519 public key, its 32 bytes
# in base64 as scripts/sign-release --public-key prints it: 44 characters, the last one "=", and the one
# before it one whose unused low bits are zero. The value ends up in a C++ string literal.
#
# Included by the top CMakeLists.txt; also a script of its own, for the check's test:
#   cmake -DOSTREL_UPDATE_PUBLIC_KEY=<key> -P cmake/OstrelUpdateKey.cmake
function(ostrel_check_update_key key)
    string(LENGTH "${key}" length)
    # CMake's regular expressions know no {n}: the length is checked apart from the alphabet.
    if(length EQUAL 0 OR (length EQUAL 44 AND key MATCHES [=[^[A-Za-z0-9+/]+[AEIMQUYcgkosw048]=$]=]))
        return()
    endif()
    message(FATAL_ERROR "OSTREL_UPDATE_PUBLIC_KEY must be empty or 32 bytes in base64 (44 characters)")
endfunction()

if(CMAKE_SCRIPT_MODE_FILE STREQUAL CMAKE_CURRENT_LIST_FILE)
    ostrel_check_update_key("${OSTREL_UPDATE_PUBLIC_KEY}")
endif()
