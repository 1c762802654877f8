# cmake -DOUT=<dir> -DPACKAGE=<name> -DVERSION=<debian version>
#       -DDSC_SHA256=<hex> [-DFILES=<file>=<sha256>[,...]] -P fetch-debian-source.cmake
#
# Takes a package's source from Debian with `apt-get source`, through an apt
# configuration of the build's own (its own deb-src list, state and cache
# folders under <OUT>), so the machine's apt setup is neither read for
# sources nor changed. The .dsc is pinned by sha256; dpkg-source then checks
# the orig and debian tarballs against the digests the .dsc lists, and
# applies Debian's patches. The tree is unpacked into <OUT>/<PACKAGE>; every
# package of a build shares <OUT>'s apt state and downloads, so the index is
# fetched once for all of them. cmake/debian-source.cmake is how the
# engines' builds call this.
set(_stamp ${OUT}/${PACKAGE}.stamp)
set(_pin "${DSC_SHA256} ${FILES}")
if(EXISTS ${_stamp} AND IS_DIRECTORY ${OUT}/${PACKAGE})
  file(READ ${_stamp} _have)
  if(_have STREQUAL _pin)
    return()
  endif()
endif()

# The .dsc's name carries the version without its epoch.
string(REGEX REPLACE "^[0-9]+:" "" _plain ${VERSION})
set(_dsc ${PACKAGE}_${_plain}.dsc)
set(_apt ${OUT}/apt)
set(_dl ${OUT}/download)

if(NOT EXISTS ${_dl}/${_dsc})
  file(MAKE_DIRECTORY ${_apt}/lists/partial ${_apt}/cache/archives/partial ${_apt}/state ${_apt}/etc/none ${_dl})
  set(_keyring /usr/share/keyrings/debian-archive-keyring.gpg)
  file(WRITE ${_apt}/etc/sources.list
    "deb-src [signed-by=${_keyring}] http://deb.debian.org/debian bookworm main\n"
    "deb-src [signed-by=${_keyring}] http://deb.debian.org/debian bookworm-updates main\n"
    "deb-src [signed-by=${_keyring}] http://deb.debian.org/debian-security bookworm-security main\n")
  file(WRITE ${_apt}/etc/apt.conf
    "Dir::Etc::SourceList \"${_apt}/etc/sources.list\";\n"
    "Dir::Etc::SourceParts \"${_apt}/etc/none\";\n"
    "Dir::Etc::Parts \"${_apt}/etc/none\";\n"
    "Dir::State \"${_apt}/state\";\n"
    "Dir::State::Lists \"${_apt}/lists\";\n"
    "Dir::Cache \"${_apt}/cache\";\n"
    "APT::Sandbox::User \"root\";\n")
  set(ENV{APT_CONFIG} ${_apt}/etc/apt.conf)
  # The index another package fetched is used as it is; only when the
  # version is not in it (none yet, or an old one) is it fetched again.
  file(GLOB _lists ${_apt}/lists/*Sources*)
  set(_tries 2)
  if(NOT _lists)
    set(_tries 1)
  endif()
  foreach(_try RANGE 1 2)
    if(NOT _lists OR _try EQUAL 2)
      execute_process(COMMAND apt-get -q update RESULT_VARIABLE _rc OUTPUT_QUIET)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "apt-get update with the engines' source list failed (${_rc})")
      endif()
    endif()
    execute_process(COMMAND apt-get -q source --download-only ${PACKAGE}=${VERSION}
      WORKING_DIRECTORY ${_dl} RESULT_VARIABLE _rc OUTPUT_QUIET ERROR_VARIABLE _err)
    if(_rc EQUAL 0 OR _try EQUAL _tries)
      break()
    endif()
  endforeach()
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "apt-get source ${PACKAGE}=${VERSION} failed (${_rc}): ${_err}")
  endif()
endif()

file(SHA256 ${_dl}/${_dsc} _sum)
if(NOT _sum STREQUAL DSC_SHA256)
  file(REMOVE ${_dl}/${_dsc})
  message(FATAL_ERROR "${_dsc}: sha256 ${_sum} does not match the pinned ${DSC_SHA256}")
endif()

# The tarballs' digests, as the pinned .dsc lists them; dpkg-source checks
# them again, this states them where a reader looks.
string(REPLACE "," ";" _files "${FILES}")
foreach(_pair IN LISTS _files)
  string(REPLACE "=" ";" _pair "${_pair}")
  list(GET _pair 0 _file)
  list(GET _pair 1 _want)
  file(SHA256 ${_dl}/${_file} _got)
  if(NOT _got STREQUAL _want)
    file(REMOVE ${_dl}/${_file} ${_dl}/${_dsc})
    message(FATAL_ERROR "${_file}: sha256 ${_got} does not match the pinned ${_want}")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT}/${PACKAGE})
execute_process(COMMAND dpkg-source -x ${_dsc} ${OUT}/${PACKAGE}
  WORKING_DIRECTORY ${_dl} RESULT_VARIABLE _rc OUTPUT_QUIET)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "dpkg-source could not unpack ${_dsc} (${_rc})")
endif()
file(WRITE ${_stamp} "${_pin}")
