# cmake -DOUT=<dir> -DPACKAGE=<name> -DVERSION=<debian version>
#       -DDSC_SHA256=<hex> -DFILES=<file>=<sha256>[,...] -P fetch-debian-source.cmake
#
# Takes a package's source from Debian with `apt-get source`, through an apt
# configuration of the build's own (its own deb-src list, state and cache
# folders), so the machine's apt setup is neither read for sources nor
# changed. The .dsc is pinned by sha256; dpkg-source then checks the orig and
# debian tarballs against the digests the .dsc lists, and applies Debian's
# patches. The tree is unpacked into <OUT>/<PACKAGE>.
set(_version ${VERSION})
set(_dsc_sha256 ${DSC_SHA256})
set(_dsc ${PACKAGE}_${_version}.dsc)
set(_stamp ${OUT}/source.stamp)

if(EXISTS ${_stamp})
  file(READ ${_stamp} _have)
  if(_have STREQUAL _dsc_sha256)
    return()
  endif()
endif()

set(_apt ${OUT}/apt)
file(MAKE_DIRECTORY ${_apt}/lists/partial ${_apt}/cache/archives/partial ${_apt}/state ${_apt}/etc ${OUT}/download)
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
file(MAKE_DIRECTORY ${_apt}/etc/none)

if(NOT EXISTS ${OUT}/download/${_dsc})
  set(ENV{APT_CONFIG} ${_apt}/etc/apt.conf)
  execute_process(COMMAND apt-get -q update
    RESULT_VARIABLE _rc OUTPUT_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "apt-get update with the engines' source list failed (${_rc})")
  endif()
  execute_process(COMMAND apt-get -q source --download-only ${PACKAGE}=${_version}
    WORKING_DIRECTORY ${OUT}/download RESULT_VARIABLE _rc OUTPUT_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "apt-get source ${PACKAGE}=${_version} failed (${_rc})")
  endif()
endif()

file(SHA256 ${OUT}/download/${_dsc} _sum)
if(NOT _sum STREQUAL _dsc_sha256)
  file(REMOVE ${OUT}/download/${_dsc})
  message(FATAL_ERROR "${_dsc}: sha256 ${_sum} does not match the pinned ${_dsc_sha256}")
endif()

# The tarballs' digests, as the pinned .dsc lists them; dpkg-source checks
# them again, this states them where a reader looks.
string(REPLACE "," ";" _files "${FILES}")
foreach(_pair IN LISTS _files)
  string(REPLACE "=" ";" _pair "${_pair}")
  list(GET _pair 0 _file)
  list(GET _pair 1 _want)
  file(SHA256 ${OUT}/download/${_file} _got)
  if(NOT _got STREQUAL _want)
    file(REMOVE ${OUT}/download/${_file} ${OUT}/download/${_dsc})
    message(FATAL_ERROR "${_file}: sha256 ${_got} does not match the pinned ${_want}")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT}/${PACKAGE})
execute_process(COMMAND dpkg-source -x ${_dsc} ${OUT}/${PACKAGE}
  WORKING_DIRECTORY ${OUT}/download RESULT_VARIABLE _rc OUTPUT_QUIET)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "dpkg-source could not unpack ${_dsc} (${_rc})")
endif()
file(WRITE ${_stamp} ${_dsc_sha256})
