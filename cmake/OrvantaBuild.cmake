# Compiler settings shared by every target of the tree.
add_compile_options(-Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Werror)
# A dropped result of a function marked [[nodiscard]] is an error on its own, whatever else is
# relaxed.
add_compile_options(-Werror=unused-result)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options(-Wno-missing-field-initializers)
  # GCC 12 reports std::string appends at -O2 as overlapping copies (GCC bug 105651).
  add_compile_options(-Wno-restrict)
endif()

# Debian's hardening flags (dpkg-buildflags with hardening=+all): fortified string functions
# where the optimiser runs, a stack protector, format checks, and read-only relocations bound
# at start.
if(NOT ORVANTA_SANITIZE AND NOT ORVANTA_FUZZ)
  add_compile_options(
    "$<$<COMPILE_LANGUAGE:C,CXX>:-fstack-protector-strong;-Wformat;-Werror=format-security>"
    "$<$<COMPILE_LANGUAGE:C,CXX>:-fstack-clash-protection;-fcf-protection>"
    "$<$<AND:$<COMPILE_LANGUAGE:C,CXX>,$<NOT:$<CONFIG:Debug>>>:-D_FORTIFY_SOURCE=2>")
  add_link_options(-Wl,-z,relro -Wl,-z,now)
endif()

if(ORVANTA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # The standard library checks its own preconditions too (an index or subspan out of range,
  # front() of an empty container), which the sanitizers see only once memory is touched.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()

if(ORVANTA_FUZZ)
  # Everything the fuzz targets reach is instrumented for coverage and checked by the sanitizers.
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

# Adds a GoogleTest program whose cases are registered with CTest under one label.
#   orvanta_test(NAME <name> LABEL unit|integration|e2e [GUI] SOURCES ... [LIBS ...] [TIMEOUT s]
#                [EXECUTOR <command>...] [DEPENDS <programs the tests run>...])
function(orvanta_test)
  cmake_parse_arguments(T "GUI" "NAME;LABEL;TIMEOUT" "SOURCES;LIBS;EXECUTOR;DEPENDS" ${ARGN})
  # The sanitizer runs take the unit and integration tests without a display: what they leave
  # out is not built there either.
  if(ORVANTA_SANITIZE AND (T_GUI OR T_LABEL STREQUAL "e2e"))
    return()
  endif()
  find_package(GTest REQUIRED)
  add_executable(${T_NAME} ${T_SOURCES})
  if(T_DEPENDS)
    add_dependencies(${T_NAME} ${T_DEPENDS})
  endif()
  # A command the tests run under, such as a wrapper that gives them their own namespaces.
  if(T_EXECUTOR)
    set_property(TARGET ${T_NAME} PROPERTY CROSSCOMPILING_EMULATOR ${T_EXECUTOR})
  endif()
  target_link_libraries(${T_NAME} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main
                        Threads::Threads)
  orvanta_public_headers(${T_NAME} PRIVATE)
  target_compile_definitions(${T_NAME} PRIVATE
    ORVANTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORVANTA_BINARY_DIR="${PROJECT_BINARY_DIR}")
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  if(T_GUI)
    # One process for the whole program, so that its tests share one X server and one web
    # process; labelled gui so that runs where GTK and WebKit are too slow can leave them out.
    add_test(NAME ${T_NAME} COMMAND ${T_NAME})
    # Its output on a failure is the failures alone, not thirty tests' worth of passing lines and
    # accessibility-bus warnings, so that a CI log cut to its ends still shows them.
    set_tests_properties(${T_NAME} PROPERTIES LABELS "${T_LABEL};gui" TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "GTEST_BRIEF=1;NO_AT_BRIDGE=1")
  else()
    include(GoogleTest)
    gtest_discover_tests(${T_NAME} DISCOVERY_MODE PRE_TEST
      PROPERTIES LABELS ${T_LABEL} TIMEOUT ${T_TIMEOUT})
  endif()
endfunction()

# Adds a Google Benchmark program under bench/.
function(orvanta_bench)
  cmake_parse_arguments(B "" "NAME" "SOURCES;LIBS" ${ARGN})
  find_package(benchmark REQUIRED)
  add_executable(${B_NAME} ${B_SOURCES})
  target_link_libraries(${B_NAME} PRIVATE ${B_LIBS} orvanta_bench_support benchmark::benchmark
                        Threads::Threads)
  orvanta_public_headers(${B_NAME} PRIVATE)
  target_compile_definitions(${B_NAME} PRIVATE
    ORVANTA_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ORVANTA_BINARY_DIR="${PROJECT_BINARY_DIR}")
endfunction()

# Adds a libFuzzer target (fuzz preset only) under tests/fuzz/; its seed corpus is CORPUS.
#   orvanta_fuzz(NAME <name> SOURCES ... [LIBS ...])
function(orvanta_fuzz)
  cmake_parse_arguments(F "" "NAME" "SOURCES;LIBS" ${ARGN})
  add_executable(${F_NAME} ${F_SOURCES})
  target_link_libraries(${F_NAME} PRIVATE ${F_LIBS} Threads::Threads)
  orvanta_public_headers(${F_NAME} PRIVATE)
  target_link_options(${F_NAME} PRIVATE -fsanitize=fuzzer)
endfunction()

# Makes a target's folder its public interface. <build>/include/<target>/<folder> points at the
# folder and is the only include root the target exports, so a header can be included only by a
# target that links its owner: an include across layers the graph does not allow fails to compile.
# PRIVATE makes a folder of the target's own sources reachable to them alone.
#   orvanta_public_headers(<target> [FOLDER <folder>] [PATH <path as included>] [PRIVATE])
function(orvanta_public_headers target)
  cmake_parse_arguments(P "PRIVATE" "FOLDER;PATH" "" ${ARGN})
  if(NOT P_FOLDER)
    set(P_FOLDER ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  if(NOT P_PATH)
    file(RELATIVE_PATH P_PATH ${PROJECT_SOURCE_DIR} ${P_FOLDER})
  endif()
  set(root ${PROJECT_BINARY_DIR}/include/${target})
  if(P_PRIVATE)
    set(root ${PROJECT_BINARY_DIR}/include-private/${target})
  endif()
  get_filename_component(parent ${root}/${P_PATH} DIRECTORY)
  file(MAKE_DIRECTORY ${parent})
  file(CREATE_LINK ${P_FOLDER} ${root}/${P_PATH} SYMBOLIC)
  get_target_property(type ${target} TYPE)
  if(P_PRIVATE)
    target_include_directories(${target} PRIVATE ${root})
  elseif(type STREQUAL "INTERFACE_LIBRARY")
    target_include_directories(${target} INTERFACE ${root})
  else()
    target_include_directories(${target} PUBLIC ${root})
  endif()
endfunction()
