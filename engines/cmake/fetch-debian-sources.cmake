# cmake -DOUT=<dir> "-DPACKAGES=<name>=<version>=<dsc sha256>;..." -P fetch-debian-sources.cmake
#
# Debian source packages for an engine, taken as fetch-libsodium.cmake takes
# libsodium's: `apt-get source` through an apt configuration of the build's
# own (its own deb-src list, state and cache folders), each .dsc pinned by
# sha256, dpkg-source checking the tarballs against the digests
# the .dsc lists and applying Debian's patches. Each package is unpacked
# into <dir>/<name>; nothing lands in the source tree.
set(_keyring /usr/share/keyrings/debian-archive-keyring.gpg)
set(_apt ${OUT}/apt)
set(_updated OFF)

foreach(_entry IN LISTS PACKAGES)
  string(REPLACE "=" ";" _parts "${_entry}")
  list(GET _parts 0 _name)
  list(GET _parts 1 _version)
  list(GET _parts 2 _sha)
  set(_stamp ${OUT}/${_name}.stamp)
  if(EXISTS ${_stamp})
    file(READ ${_stamp} _have)
    if(_have STREQUAL _sha)
      continue()
    endif()
  endif()
  # The .dsc's name carries the version without its epoch.
  string(REGEX REPLACE "^[0-9]+:" "" _plain ${_version})
  set(_dsc ${_name}_${_plain}.dsc)
  if(NOT EXISTS ${OUT}/download/${_dsc})
    if(NOT _updated)
      file(MAKE_DIRECTORY ${_apt}/lists/partial ${_apt}/cache/archives/partial ${_apt}/state ${_apt}/etc/none ${OUT}/download)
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
      execute_process(COMMAND apt-get -q update RESULT_VARIABLE _rc OUTPUT_QUIET)
      if(NOT _rc EQUAL 0)
        message(FATAL_ERROR "apt-get update with the engines' source list failed (${_rc})")
      endif()
      set(_updated ON)
    endif()
    execute_process(COMMAND apt-get -q source --download-only ${_name}=${_version}
      WORKING_DIRECTORY ${OUT}/download RESULT_VARIABLE _rc OUTPUT_QUIET)
    if(NOT _rc EQUAL 0)
      message(FATAL_ERROR "apt-get source ${_name}=${_version} failed (${_rc})")
    endif()
  endif()
  file(SHA256 ${OUT}/download/${_dsc} _sum)
  if(NOT _sum STREQUAL _sha)
    file(REMOVE ${OUT}/download/${_dsc})
    message(FATAL_ERROR "${_dsc}: sha256 ${_sum} does not match the pinned ${_sha}")
  endif()
  file(REMOVE_RECURSE ${OUT}/${_name})
  execute_process(COMMAND dpkg-source -x ${_dsc} ${OUT}/${_name}
    WORKING_DIRECTORY ${OUT}/download RESULT_VARIABLE _rc OUTPUT_QUIET)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "dpkg-source could not unpack ${_dsc} (${_rc})")
  endif()
  file(WRITE ${_stamp} ${_sha})
endforeach()
