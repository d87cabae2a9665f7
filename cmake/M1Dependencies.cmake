# Every external package, found once for the whole tree.
find_package(Threads REQUIRED)
find_package(Boost 1.74 REQUIRED COMPONENTS thread system filesystem program_options)
find_package(log4cplus REQUIRED)
find_package(GTest REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)
pkg_check_modules(CFITSIO REQUIRED IMPORTED_TARGET cfitsio)
pkg_check_modules(OPENBLAS REQUIRED IMPORTED_TARGET openblas)
find_library(NUMA_LIBRARY numa REQUIRED)
find_package(yaml-cpp REQUIRED)
pkg_check_modules(HIREDIS REQUIRED IMPORTED_TARGET hiredis)
pkg_check_modules(URIPARSER REQUIRED IMPORTED_TARGET liburiparser)
pkg_check_modules(UUID REQUIRED IMPORTED_TARGET uuid)
find_package(benchmark QUIET)
# Middleware: request/reply over ZeroMQ with Protocol Buffers, topics over
# Cyclone DDS.
find_package(Boost 1.74 REQUIRED COMPONENTS chrono)
pkg_check_modules(ZMQ REQUIRED IMPORTED_TARGET libzmq)
# libzmq's pkg-config flags name a directory with "-isystem": a tree's first
# configure takes it as an include directory, every later one as a compile
# option, so that all that uses ZeroMQ compiled again after the second
# configure. Taken as an include directory always.
get_target_property(zmq_options PkgConfig::ZMQ INTERFACE_COMPILE_OPTIONS)
if(zmq_options)
  set(zmq_kept "")
  set(zmq_next_is_dir FALSE)
  foreach(option IN LISTS zmq_options)
    if(zmq_next_is_dir)
      set_property(TARGET PkgConfig::ZMQ APPEND PROPERTY INTERFACE_INCLUDE_DIRECTORIES "${option}")
      set(zmq_next_is_dir FALSE)
    elseif(option STREQUAL "-isystem")
      set(zmq_next_is_dir TRUE)
    else()
      list(APPEND zmq_kept "${option}")
    endif()
  endforeach()
  set_property(TARGET PkgConfig::ZMQ PROPERTY INTERFACE_COMPILE_OPTIONS "${zmq_kept}")
endif()
find_package(Protobuf REQUIRED)
find_package(CycloneDDS REQUIRED)
find_package(pugixml REQUIRED)
# The middleware's futures are boost::future (not the older unique_future);
# set for the whole tree so that every unit sees one definition.
add_compile_definitions(BOOST_THREAD_PROVIDES_FUTURE)
