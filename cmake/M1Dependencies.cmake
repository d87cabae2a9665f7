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
find_package(Protobuf REQUIRED)
find_package(CycloneDDS REQUIRED)
find_package(pugixml REQUIRED)
# The middleware's futures are boost::future (not the older unique_future);
# set for the whole tree so that every unit sees one definition.
add_compile_definitions(BOOST_THREAD_PROVIDES_FUTURE)
