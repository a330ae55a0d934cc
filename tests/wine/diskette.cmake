# The diskette helper (drive A: swaps through the mount manager) for the Win32 tests that use it.
# Included by cmake/win32.cmake after the Win32 test programs are defined.
if(TARGET test_span)
  target_sources(test_span PRIVATE ${CMAKE_SOURCE_DIR}/tests/wine/diskette.cpp)
endif()
