# Warning level and sanitizer flags shared by every target of the project.
add_library(ambrel_defaults INTERFACE)
if(CMAKE_CXX_COMPILER_ID MATCHES "GNU|Clang")
  target_compile_options(ambrel_defaults INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wconversion -Wsign-conversion
    -Wnon-virtual-dtor -Woverloaded-virtual -Wcast-align
    -Wdouble-promotion -Wformat=2 -Wimplicit-fallthrough
    # Source locations (internal errors, crash reports) and debug information name files
    # relative to the project: no build machine's folder is compiled in.
    -ffile-prefix-map=${CMAKE_SOURCE_DIR}/=)
endif()
if(AMBREL_SANITIZE)
  target_compile_options(ambrel_defaults INTERFACE
    -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  target_link_options(ambrel_defaults INTERFACE -fsanitize=address,undefined)
endif()
if(AMBREL_TSAN)
  target_compile_options(ambrel_defaults INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(ambrel_defaults INTERFACE -fsanitize=thread)
endif()
if(AMBREL_FUZZ)
  # Every library is built with coverage for libFuzzer and with ASan + UBSan; fuzz targets add
  # the fuzzer's main. libstdc++ 12 hides std::expected from clang 16, which implements what it
  # needs (conditionally trivial special members) but still reports an older concepts level.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "AMBREL_FUZZ needs clang (configure with CXX=clang++-16)")
  endif()
  target_compile_options(ambrel_defaults INTERFACE
    -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer
    -D__cpp_concepts=202002L -Wno-builtin-macro-redefined -Wno-macro-redefined)
  target_link_options(ambrel_defaults INTERFACE -fsanitize=address,undefined)
endif()
if(AMBREL_TEST_HOOKS)
  target_compile_definitions(ambrel_defaults INTERFACE AMBREL_TEST_HOOKS=1)
endif()
if(AMBREL_BENCH_NO_SYNC)
  target_compile_definitions(ambrel_defaults INTERFACE AMBREL_BENCH_NO_SYNC=1)
endif()
if(MINGW)
  # A self-contained executable: no libstdc++/libgcc/winpthread DLLs beside it.
  # No link time in the executable's header: the same source links to the same bytes.
  target_link_options(ambrel_defaults INTERFACE -static -static-libgcc -static-libstdc++
                                                -Wl,--no-insert-timestamp)
endif()

# ambrel_library(NAME SOURCES...): a library with its public headers under include/.
function(ambrel_library name)
  add_library(${name} STATIC ${ARGN})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR}/include
                                     PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src)
  target_link_libraries(${name} PUBLIC ambrel_defaults)
endfunction()

# ambrel_test(NAME SOURCES... LIBS ...): a GoogleTest executable registered with CTest.
function(ambrel_test name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} ambrel_defaults GTest::gtest_main)
  # Helpers every test program may use (tests/support).
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR}/tests/support)
  if(CMAKE_CROSSCOMPILING)
    # Under an emulator every start is slow: one CTest test per program.
    add_test(NAME ${name} COMMAND ${name})
  else()
    gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60)
  endif()
endfunction()
