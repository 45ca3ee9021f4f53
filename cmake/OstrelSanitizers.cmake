# Applies OSTREL_SANITIZE to everything built below the top level.
if(OSTREL_SANITIZE)
    add_compile_options(-fsanitize=${OSTREL_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${OSTREL_SANITIZE})
    if(OSTREL_SANITIZE MATCHES "undefined")
        # Without the dynamic-type check: JavaScriptCore releases its own shared pointers through the
        # app's instrumented copy of libstdc++'s release function, whose check cannot read the library's
        # type information and stops the app as soon as the UI process's JavaScript values are collected.
        add_compile_options(-fno-sanitize-recover=undefined -fno-sanitize=vptr)
        add_link_options(-fno-sanitize=vptr)
    endif()
endif()

# Fuzz builds instrument the library for coverage; the targets add the fuzzer's main.
if(OSTREL_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "OSTREL_FUZZ needs clang++ (libFuzzer)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=address,undefined)
endif()
