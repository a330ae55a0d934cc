# Real installers for the tests of packages that wrap them: a silent NSIS installer (makensis)
# and an MSI (wixl), made at build time from the small sources in tests/installers (no binaries
# in the repository). They land in <build>/fixtures/installers, which the tests reach as
# <binary dir>\fixtures\installers.
find_program(MAKENSIS makensis REQUIRED)
find_program(WIXL wixl REQUIRED)
set(MV_INSTALLERS_SRC ${CMAKE_SOURCE_DIR}/tests/installers)
set(MV_INSTALLERS_DIR ${CMAKE_BINARY_DIR}/fixtures/installers)
add_custom_command(
  OUTPUT ${MV_INSTALLERS_DIR}/product-nsis.exe
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MV_INSTALLERS_DIR}
  COMMAND ${MAKENSIS} -V2 -DOUTFILE=${MV_INSTALLERS_DIR}/product-nsis.exe
    -DPAYLOAD=${MV_INSTALLERS_SRC}/payload.txt ${MV_INSTALLERS_SRC}/product.nsi
  DEPENDS ${MV_INSTALLERS_SRC}/product.nsi ${MV_INSTALLERS_SRC}/payload.txt
  COMMENT "Making the NSIS test installer"
  VERBATIM)
add_custom_command(
  OUTPUT ${MV_INSTALLERS_DIR}/product.msi
  COMMAND ${CMAKE_COMMAND} -E make_directory ${MV_INSTALLERS_DIR}
  COMMAND ${WIXL} -o ${MV_INSTALLERS_DIR}/product.msi product.wxs
  WORKING_DIRECTORY ${MV_INSTALLERS_SRC}
  DEPENDS ${MV_INSTALLERS_SRC}/product.wxs ${MV_INSTALLERS_SRC}/payload.txt
  COMMENT "Making the MSI test installer"
  VERBATIM)
add_custom_target(fixture_installers ALL
  DEPENDS ${MV_INSTALLERS_DIR}/product-nsis.exe ${MV_INSTALLERS_DIR}/product.msi)
