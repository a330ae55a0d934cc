# Archives written by other ZIP tools, for the extraction tests under Wine. They are made at
# build time from small file trees by tests/fixtures/make-archives (one of them holds the setup
# test program as SETUP.EXE) and land in
# <build>/fixtures/archives, which the tests reach as <binary dir>\fixtures\archives.
set(MV_ARCHIVES_DIR ${CMAKE_BINARY_DIR}/fixtures/archives)
add_custom_command(
  OUTPUT ${MV_ARCHIVES_DIR}/stamp
  COMMAND ${CMAKE_SOURCE_DIR}/tests/fixtures/make-archives ${MV_ARCHIVES_DIR}
          $<TARGET_FILE:prog_setup>
  COMMAND ${CMAKE_COMMAND} -E touch ${MV_ARCHIVES_DIR}/stamp
  DEPENDS ${CMAKE_SOURCE_DIR}/tests/fixtures/make-archives prog_setup
  COMMENT "Making archives with other ZIP tools"
  VERBATIM)
add_custom_target(fixture_archives ALL DEPENDS ${MV_ARCHIVES_DIR}/stamp)
