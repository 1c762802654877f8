# What only the record store engine needs beyond its folder.
if(NOT FG_ENGINE_SIDE STREQUAL "native")
  return()
endif()

# The time-zone database the engine carries, from the system's tzdata (the
# engine takes no zone data from the page). Written again whenever tzdata
# changes.
set(FG_ZONEINFO /usr/share/zoneinfo CACHE PATH "compiled tzdata the store engine embeds")
execute_process(COMMAND ${FG_NODE} ${FG_ENGINES_ROOT}/scripts/gen-tzdb.mjs ${FG_ZONEINFO} ${FG_ENGINES_GEN}/store/tzdb.inc
  RESULT_VARIABLE _rc)
if(NOT _rc EQUAL 0)
  message(FATAL_ERROR "could not read the time-zone database in ${FG_ZONEINFO}")
endif()
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${FG_ZONEINFO}/tzdata.zi
  ${FG_ENGINES_ROOT}/scripts/gen-tzdb.mjs)

# The statement layer's host side: plans run on a keyed database with the
# SQLCipher the application's databases use, for the native suite, the plan
# runner of the script suite (engines.store.sql.node) and the benchmarks.
if(NOT TARGET fg-store-core OR NOT TARGET ferngrove-scaffold)
  return()
endif()
set(_store ${FG_ENGINES_ROOT}/store)
add_library(fg-store-sql-host STATIC ${_store}/host/sql_host.cpp)
target_include_directories(fg-store-sql-host PUBLIC ${_store}/host)
target_link_libraries(fg-store-sql-host PUBLIC fg-store-core ferngrove-scaffold)
fg_warnings(fg-store-sql-host)
add_executable(fg-store-sql-runner ${_store}/host/sql_runner.cpp)
target_link_libraries(fg-store-sql-runner PRIVATE fg-store-sql-host)
fg_warnings(fg-store-sql-runner)
file(GLOB _store_sql_tests CONFIGURE_DEPENDS ${_store}/tests/sql/*.cpp)
fg_gtest(fg-store-sql-tests SOURCES ${_store_sql_tests} LIBS fg-store-sql-host)
target_compile_definitions(fg-store-sql-tests PRIVATE FG_SCHEMA_DUMP="${_store}/tests/sql/schema.dump")
add_test(NAME engines.store.sql.node
  COMMAND ${FG_NODE} ${FG_ENGINES_ROOT}/tests/sql/run.mjs ${FG_ENGINES_DIST} $<TARGET_FILE:fg-store-sql-runner>
          ${_store}/tests/sql/schema.dump)
set_tests_properties(engines.store.sql.node PROPERTIES TIMEOUT 300)
