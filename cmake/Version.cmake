# The one version of everything this project ships (project(... VERSION)): a header for the programs that print it,
# and a version resource for each Windows DLL and program.
set(LUMETRA_PRODUCT_NAME "Lumetra acquisition host components")
set(LUMETRA_COPYRIGHT "Copyright (C) 2026 the Lumetra acquisition host developers")

set(LUMETRA_GENERATED_DIR ${CMAKE_BINARY_DIR}/generated)
configure_file(${CMAKE_CURRENT_LIST_DIR}/version/Version.h.in ${LUMETRA_GENERATED_DIR}/lumetra/Version.h @ONLY)
add_library(lumetra_version INTERFACE)
target_include_directories(lumetra_version INTERFACE ${LUMETRA_GENERATED_DIR})

if(WIN32)
  enable_language(RC)
endif()

# lumetra_version_resource(<target> "<file description>")
# Adds a generated .rc of its own holding the target's VERSIONINFO (file and product version, product name,
# description, copyright line); other .rc files of the target (manifest, icon) link beside it. Nothing on ELF.
function(lumetra_version_resource target description)
  if(NOT WIN32)
    return()
  endif()
  get_target_property(type ${target} TYPE)
  if(type STREQUAL "EXECUTABLE")
    set(LUMETRA_RC_FILETYPE VFT_APP)
  else()
    set(LUMETRA_RC_FILETYPE VFT_DLL)
  endif()
  set(LUMETRA_RC_TARGET ${target})
  set(LUMETRA_RC_DESCRIPTION "${description}")
  set(staged ${CMAKE_BINARY_DIR}/generated/version-rc/${target}.rc.in)
  set(rc ${CMAKE_BINARY_DIR}/generated/version-rc/${target}-version.rc)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/version/VersionInfo.rc.in ${staged} @ONLY)
  # The original file name is the target's own (prefix and suffix as the linker writes them).
  file(GENERATE OUTPUT ${rc} INPUT ${staged})
  target_sources(${target} PRIVATE ${rc})
endfunction()
