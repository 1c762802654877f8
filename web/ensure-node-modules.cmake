# Runs `npm ci` only when node_modules is missing or older than the lock
# file; scripts/setup.sh normally did it already, and two build trees must
# not reinstall the same folder at once without need.
set(_marker ${WEB_DIR}/node_modules/.package-lock.json)
if(NOT EXISTS ${_marker} OR ${WEB_DIR}/package-lock.json IS_NEWER_THAN ${_marker})
  execute_process(
    COMMAND ${NPM} ci --no-audit --no-fund --loglevel=error
    WORKING_DIRECTORY ${WEB_DIR}
    RESULT_VARIABLE _rc)
  if(NOT _rc EQUAL 0)
    message(FATAL_ERROR "npm ci in ${WEB_DIR} failed (${_rc})")
  endif()
endif()
file(TOUCH ${STAMP})
