# Native build (clang): portable core under AddressSanitizer and UndefinedBehaviorSanitizer,
# the package builder, unit tests, fuzz targets.
enable_testing()
find_package(ZLIB REQUIRED)

option(MV_SANITIZE "Build the native code with ASan and UBSan" ON)
set(MV_SAN_FLAGS)
if(MV_SANITIZE)
  set(MV_SAN_FLAGS -fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
endif()
add_compile_options(${MV_SAN_FLAGS})
add_link_options(${MV_SAN_FLAGS})

# GoogleTest from Debian's sources, built with the same flags.
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

add_library(mvcore STATIC ${MV_CORE_SOURCES})
target_include_directories(mvcore PUBLIC ${CMAKE_SOURCE_DIR})
target_compile_options(mvcore PRIVATE ${MV_WARNINGS})

add_subdirectory(pack)

# Each tests/native/test_*.cpp is one test program; tests/native/seams.cpp gives the portable
# code its host services.
include(GoogleTest)
file(GLOB MV_NATIVE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/native/test_*.cpp)
foreach(src IN LISTS MV_NATIVE_TESTS)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${CMAKE_SOURCE_DIR}/tests/native/seams.cpp)
  target_link_libraries(${name} PRIVATE mvcore mvpacklib GTest::gtest_main ZLIB::ZLIB)
  target_compile_definitions(${name} PRIVATE MV_SOURCE_DIR="${CMAKE_SOURCE_DIR}"
    MV_BINARY_DIR="${CMAKE_BINARY_DIR}")
  target_compile_options(${name} PRIVATE ${MV_WARNINGS})
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS native)
endforeach()
# The message table's test reads the generated data as the stub links it.
target_sources(test_msgtable PRIVATE ${MSG_OUT})

# Fuzz targets (libFuzzer): tests/fuzz/fuzz_*.cpp, with the core compiled in for coverage; the
# fuzz_pack_* targets get the builder's sources too.
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  get_target_property(MV_PACK_SOURCES mvpacklib SOURCES)
  list(TRANSFORM MV_PACK_SOURCES PREPEND ${CMAKE_SOURCE_DIR}/pack/)
  file(GLOB MV_FUZZERS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/fuzz/fuzz_*.cpp)
  foreach(src IN LISTS MV_FUZZERS)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src} ${MV_CORE_SOURCES} ${CMAKE_SOURCE_DIR}/tests/native/seams.cpp)
    if(name MATCHES "^fuzz_pack_")
      target_sources(${name} PRIVATE ${MV_PACK_SOURCES})
    endif()
    target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_libraries(${name} PRIVATE ZLIB::ZLIB)
  endforeach()
endif()

# Benchmarks: tests/bench/bench_*.cpp (run by scripts, never by the tests).
file(GLOB MV_BENCHES CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/bench/bench_*.cpp)
foreach(src IN LISTS MV_BENCHES)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${MV_CORE_SOURCES} ${CMAKE_SOURCE_DIR}/tests/native/seams.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(${name} PRIVATE ZLIB::ZLIB)
endforeach()
