# Win32 build (mingw-w64 i686): the stub itself, and the GoogleTest programs that drive it
# under Wine.
enable_testing()

# ---- stub.exe ---------------------------------------------------------------------------------
file(GLOB MV_STUB_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_SOURCE_DIR}/stub/*.cpp ${CMAKE_SOURCE_DIR}/archive/*.cpp
  ${CMAKE_SOURCE_DIR}/ui/*.cpp ${CMAKE_SOURCE_DIR}/setup/*.cpp)
add_executable(stub WIN32 ${MV_STUB_SOURCES} ${MSG_OUT} ${CMAKE_SOURCE_DIR}/stub/stub.rc)
# windres reports no dependencies: the files the resource script includes are named here.
set_source_files_properties(${CMAKE_SOURCE_DIR}/stub/stub.rc PROPERTIES OBJECT_DEPENDS
  "${CMAKE_SOURCE_DIR}/stub/stub.manifest;${CMAKE_SOURCE_DIR}/stub/package.ico")
target_include_directories(stub PRIVATE ${CMAKE_SOURCE_DIR})
target_compile_definitions(stub PRIVATE MV_STUB=1)
# -march=i386: the stub runs on every processor Windows 95 runs on (no cmov, no bswap).
# Arguments are pushed rather than stored into a frame reserved up front
# (-mno-accumulate-outgoing-args): 2.5 KB smaller, and no slower in the inflater's bench. Without
# stack probes (-mno-stack-arg-probe) no frame may span the guard page, which
# -Wframe-larger-than (an error, here and at the link-time code generation) makes sure of.
set(MV_STUB_FRAME_CHECK -Wframe-larger-than=3072 -Werror)
set(MV_STUB_CFLAGS -Os -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables
  -fno-stack-protector -ffunction-sections -fno-threadsafe-statics -fno-use-cxa-atexit
  -fno-ident -ffreestanding -fno-tree-loop-distribute-patterns -mpreferred-stack-boundary=2
  -march=i386 -mno-accumulate-outgoing-args -mno-stack-arg-probe ${MV_STUB_FRAME_CHECK} -flto)
target_compile_options(stub PRIVATE ${MV_STUB_CFLAGS} $<$<COMPILE_LANGUAGE:CXX>:${MV_WARNINGS}>)
# No relocations, so no address randomisation; but the flags that today's Windows honours and
# older loaders ignore are set: data pages are never executed (NX_COMPAT), the stub has no SEH
# handlers (NO_SEH), and it needs no per-session compatibility shims (TERMINAL_SERVER_AWARE).
target_link_options(stub PRIVATE -Os -flto ${MV_STUB_FRAME_CHECK} -nostdlib -nostartfiles -e _entry -s -Wl,--gc-sections
  -mwindows -Wl,--subsystem,windows:4.0 -Wl,--major-os-version,4 -Wl,--minor-os-version,0
  -Wl,--disable-dynamicbase -Wl,--nxcompat -Wl,--no-seh -Wl,--tsaware -Wl,--disable-reloc-section
  -Wl,--file-alignment,512 -Wl,--section-alignment,4096 -Wl,-T,${CMAKE_SOURCE_DIR}/cmake/stub.ld)
set_target_properties(stub PROPERTIES LINK_DEPENDS ${CMAKE_SOURCE_DIR}/cmake/stub.ld)
target_link_libraries(stub PRIVATE kernel32 user32 gdi32 gcc)
set_target_properties(stub PROPERTIES OUTPUT_NAME stub SUFFIX .exe
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR})

# Image checks: imports, versions, signatures, size.
add_test(NAME image_checks
  COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-image $<TARGET_FILE:stub>)
set_tests_properties(image_checks PROPERTIES LABELS check)

# ---- Win32 tests -------------------------------------------------------------------------------
# Everything below links statically, so Wine needs no mingw runtime DLLs.
set(CMAKE_EXE_LINKER_FLAGS "${CMAKE_EXE_LINKER_FLAGS} -static")
find_package(ZLIB REQUIRED)

add_library(mvcore STATIC ${MV_CORE_SOURCES} ${CMAKE_SOURCE_DIR}/tests/wine/core_seams.cpp)
target_include_directories(mvcore PUBLIC ${CMAKE_SOURCE_DIR})

add_subdirectory(pack)

set(gtest_disable_pthreads ON CACHE BOOL "" FORCE)
set(INSTALL_GTEST OFF CACHE BOOL "" FORCE)
add_subdirectory(/usr/src/googletest ${CMAKE_BINARY_DIR}/googletest EXCLUDE_FROM_ALL)

# Wine sees the build tree through drive Z:.
string(REPLACE "/" "\\\\" MV_WIN_BINARY_DIR "Z:${CMAKE_BINARY_DIR}")
string(REPLACE "/" "\\\\" MV_WIN_SOURCE_DIR "Z:${CMAKE_SOURCE_DIR}")

add_library(robot STATIC ${CMAKE_SOURCE_DIR}/tests/robot/robot.cpp)
target_include_directories(robot PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(robot PUBLIC user32 gdi32 kernel32)
target_compile_options(robot PRIVATE ${MV_WARNINGS})

# Small programs that play the desktop holder, the setup command and the clean-up program.
file(GLOB MV_WINE_PROGS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/prog_*.cpp)
foreach(src IN LISTS MV_WINE_PROGS)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_options(${name} PRIVATE ${MV_WARNINGS})
  target_link_libraries(${name} PRIVATE user32 kernel32)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/progs)
endforeach()
# prog_setup with a manifest that asks for administrator rights.
add_executable(prog_admin ${CMAKE_SOURCE_DIR}/tests/wine/prog_setup.cpp
  ${CMAKE_SOURCE_DIR}/tests/wine/admin.rc)
target_compile_options(prog_admin PRIVATE ${MV_WARNINGS})
set_target_properties(prog_admin PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/progs)

# Small DLLs that the tests plant beside packages or load into a running stub.
file(GLOB MV_WINE_DLLS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/dll_*.cpp)
foreach(src IN LISTS MV_WINE_DLLS)
  get_filename_component(name ${src} NAME_WE)
  add_library(${name} SHARED ${src})
  target_compile_options(${name} PRIVATE ${MV_WARNINGS})
  target_link_options(${name} PRIVATE -static -static-libgcc -static-libstdc++)
  set_target_properties(${name} PROPERTIES PREFIX "" RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/progs)
endforeach()
# dll_refuse carries the administrator manifest too: a copy of it is a program that neither the
# stub nor the shell can start.
target_sources(dll_refuse PRIVATE ${CMAKE_SOURCE_DIR}/tests/wine/admin.rc)

# The harness of the tests: where things are, work folders, packages placed and started, the
# stub's windows, diskettes in drive A:, links and devices made on the Unix side. The folders the
# build was configured in are the default for where the tests look; the bench passes the folders
# as it shows them.
add_library(wineharness STATIC ${CMAKE_SOURCE_DIR}/tests/wine/bench.cpp
  ${CMAKE_SOURCE_DIR}/tests/wine/harness.cpp ${CMAKE_SOURCE_DIR}/tests/wine/diskette.cpp
  ${CMAKE_SOURCE_DIR}/tests/wine/links.cpp)
target_link_libraries(wineharness PUBLIC robot GTest::gtest mvcore mvpacklib)
target_compile_definitions(wineharness PRIVATE
  MV_WIN_BINARY_DIR="${MV_WIN_BINARY_DIR}"
  MV_WIN_SOURCE_DIR="${MV_WIN_SOURCE_DIR}")
target_compile_options(wineharness PRIVATE ${MV_WARNINGS})

include(GoogleTest)
file(GLOB MV_WINE_TESTS CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tests/wine/test_*.cpp)
foreach(src IN LISTS MV_WINE_TESTS)
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src})
  target_link_libraries(${name} PRIVATE wineharness GTest::gtest_main)
  target_compile_options(${name} PRIVATE ${MV_WARNINGS})
  add_dependencies(${name} stub)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
    PROPERTIES LABELS wine TIMEOUT 300)
endforeach()

# The sample package's setup program (./demo).
add_executable(sample_setup WIN32 ${CMAKE_SOURCE_DIR}/examples/setup.cpp)
target_compile_options(sample_setup PRIVATE ${MV_WARNINGS})
set_target_properties(sample_setup PROPERTIES OUTPUT_NAME SETUP
  RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/sample)

# Archives written by other ZIP tools, for the extraction tests.
include(${CMAKE_SOURCE_DIR}/cmake/fixtures.cmake)

# Installers made with NSIS and wixl, for the tests of packages that wrap them.
include(${CMAKE_SOURCE_DIR}/cmake/installers.cmake)
