# The peer engines the benchmarks compare against (scripts/install-deps --bench).
# Each is optional: a benchmark built without one skips it, and configuring says so.
# QV_BENCH_PEERS names the peers to look for (default all), so a tree can be configured
# as on a machine without them, e.g. -DQV_BENCH_PEERS=none.
include_guard(GLOBAL)

set(QV_BENCH_PEERS "lmdb;leveldb;rocksdb;sqlite" CACHE STRING
    "Peer engines the benchmarks may use (lmdb, leveldb, rocksdb, sqlite; none for no peer)")

# qv_bench_peer(<target> <peer> <header> <library names...>): when the peer is wanted and
# its header and library are found, <target> is built with it and QV_HAVE_<PEER>=1.
function(qv_bench_peer target peer header)
  string(TOUPPER ${peer} upper)
  if(NOT peer IN_LIST QV_BENCH_PEERS)
    message(STATUS "${target}: peer ${peer} not wanted (QV_BENCH_PEERS): skipped")
    return()
  endif()
  find_path(QV_${upper}_INCLUDE ${header})
  find_library(QV_${upper}_LIB NAMES ${ARGN})
  if(QV_${upper}_INCLUDE AND QV_${upper}_LIB)
    target_compile_definitions(${target} PRIVATE QV_HAVE_${upper}=1)
    target_include_directories(${target} PRIVATE ${QV_${upper}_INCLUDE})
    target_link_libraries(${target} PRIVATE ${QV_${upper}_LIB})
    message(STATUS "${target}: peer ${peer} found")
  else()
    message(STATUS "${target}: peer ${peer} not found (${header}): skipped; "
                   "scripts/install-deps --bench installs the peers")
  endif()
endfunction()
