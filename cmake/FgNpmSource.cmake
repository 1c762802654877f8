# fg_npm_source(<var> PACKAGE <name> VERSION <v> SHA256 <hex> [PATCHES <file>...])
#
# Sources Debian lacks (or ships too old) come from a pinned npm tarball.
# The tarball is fetched once with `npm pack` into a cache under the build
# tree, its digest checked before anything is unpacked, and its contents
# placed in ${CMAKE_BINARY_DIR}/_npm/<name>-<version>/package. <var> is set to
# that folder. Nothing fetched is ever written into the source tree.
#
# PATCHES are unified diffs against the package folder (paths a/..., b/...),
# applied in order to a fresh unpack with no fuzz: a patch that does not
# apply exactly stops the configure. The unpack is redone whenever a patch
# changes, so the tree always holds the pinned sources plus exactly these.
function(fg_npm_source var)
  cmake_parse_arguments(N "" "PACKAGE;VERSION;SHA256" "PATCHES" ${ARGN})
  string(REPLACE "/" "-" _flat "${N_PACKAGE}")
  string(REPLACE "@" "" _flat "${_flat}")
  set(_root ${CMAKE_BINARY_DIR}/_npm/${_flat}-${N_VERSION})
  set(_tgz ${_root}/package.tgz)
  set(_stamp ${_root}/unpacked.stamp)
  set(_want ${N_SHA256})
  foreach(_patch IN LISTS N_PATCHES)
    file(SHA256 ${_patch} _patch_sum)
    string(APPEND _want " ${_patch_sum}")
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_patch})
  endforeach()
  if(EXISTS ${_stamp})
    file(READ ${_stamp} _have)
    if(_have STREQUAL _want)
      set(${var} ${_root}/package PARENT_SCOPE)
      return()
    endif()
  endif()
  file(MAKE_DIRECTORY ${_root})
  if(NOT EXISTS ${_tgz})
    message(STATUS "fetching ${N_PACKAGE}@${N_VERSION} from the npm registry")
    execute_process(
      COMMAND npm pack ${N_PACKAGE}@${N_VERSION} --silent --pack-destination ${_root}
      WORKING_DIRECTORY ${_root}
      OUTPUT_VARIABLE _out RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "npm pack ${N_PACKAGE}@${N_VERSION} failed (${_rc})")
    endif()
    string(STRIP "${_out}" _name)
    file(RENAME ${_root}/${_name} ${_tgz})
  endif()
  file(SHA256 ${_tgz} _sum)
  if(NOT _sum STREQUAL N_SHA256)
    file(REMOVE ${_tgz})
    message(FATAL_ERROR "${N_PACKAGE}@${N_VERSION}: sha256 ${_sum} does not match the pinned ${N_SHA256}")
  endif()
  file(REMOVE_RECURSE ${_root}/package)
  file(ARCHIVE_EXTRACT INPUT ${_tgz} DESTINATION ${_root})
  foreach(_patch IN LISTS N_PATCHES)
    execute_process(
      COMMAND patch -p1 --forward --batch --fuzz=0 --no-backup-if-mismatch -d ${_root}/package -i ${_patch}
      OUTPUT_VARIABLE _out ERROR_VARIABLE _out RESULT_VARIABLE _rc)
    if(NOT _rc EQUAL 0)
      file(REMOVE_RECURSE ${_root}/package)
      message(FATAL_ERROR "${N_PACKAGE}@${N_VERSION}: ${_patch} does not apply:\n${_out}")
    endif()
  endforeach()
  file(WRITE ${_stamp} "${_want}")
  set(${var} ${_root}/package PARENT_SCOPE)
endfunction()
