# cmake -DOUT=<dir> -P fetch-libsodium.cmake
#
# Takes libsodium's source from Debian with `apt-get source`, through an apt
# configuration of the build's own (its own deb-src list, state and cache
# folders), so the machine's apt setup is neither read for sources nor
# changed. The .dsc is pinned by sha256; dpkg-source then checks the orig and
# debian tarballs against the digests the .dsc lists, and applies Debian's
# patches.
set(_version 1.0.18-1+deb12u1)
set(_dsc_sha256 2c23c57b5a9385dab5a1916014c9b5f2cdd7dadeb8a35b28c1bfb603ce7095c4)
set(_dsc libsodium_${_version}.dsc)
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
  execute_process(COMMAND apt-get -q source --download-only libsodium=${_version}
    WORKING_DIRECTORY ${OUT}/download RESULT_VARIABLE _rc OUTPUT_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "apt-get source libsodium=${_version} failed (${_rc})")
  endif()
endif()

file(SHA256 ${OUT}/download/${_dsc} _sum)
if(NOT _sum STREQUAL _dsc_sha256)
  file(REMOVE ${OUT}/download/${_dsc})
  message(FATAL_ERROR "${_dsc}: sha256 ${_sum} does not match the pinned ${_dsc_sha256}")
endif()

# The tarballs' digests, as the pinned .dsc lists them; dpkg-source checks
# them again, this states them where a reader looks.
foreach(_pair
    "libsodium_1.0.18.orig.tar.gz=d59323c6b712a1519a5daf710b68f5e7fde57040845ffec53850911f10a5d4f4"
    "libsodium_${_version}.debian.tar.xz=f410474e46346b06b162defa05b1be26906aeed6cf309e3d4ebe30b4d1350733")
  string(REPLACE "=" ";" _pair "${_pair}")
  list(GET _pair 0 _file)
  list(GET _pair 1 _want)
  file(SHA256 ${OUT}/download/${_file} _got)
  if(NOT _got STREQUAL _want)
    file(REMOVE ${OUT}/download/${_file} ${OUT}/download/${_dsc})
    message(FATAL_ERROR "${_file}: sha256 ${_got} does not match the pinned ${_want}")
  endif()
endforeach()

file(REMOVE_RECURSE ${OUT}/libsodium)
execute_process(COMMAND dpkg-source -x ${_dsc} ${OUT}/libsodium
  WORKING_DIRECTORY ${OUT}/download RESULT_VARIABLE _rc OUTPUT_QUIET)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "dpkg-source could not unpack ${_dsc} (${_rc})")
endif()
file(WRITE ${_stamp} ${_dsc_sha256})
