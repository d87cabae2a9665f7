# cmake --install build --prefix DIR: the six deliverables in bin/ and lib/,
# the platform stand-ins they load in lib/, and the resources the
# configuration names under share/m1fyr/ (set M1_RESOURCE_PATH to it).
set(M1_DELIVERABLES m1FyrCore m1FyrCtr m1FyrEst tabforge tabpeek m1quorSend)
set(M1_STAND_INS kopPlatform bexPlatform tavBase tavPlatform stagrPlatform norvelPlatform ribbekPlatform
                 dovranPlatform wendrikPlatform)
foreach(target ${M1_DELIVERABLES} ${M1_STAND_INS})
  if(TARGET ${target})
    get_target_property(type ${target} TYPE)
    if(NOT type STREQUAL "INTERFACE_LIBRARY")
      install(TARGETS ${target} RUNTIME DESTINATION bin LIBRARY DESTINATION lib)
    endif()
  endif()
endforeach()
install(DIRECTORY config quor fyrctr fyrest DESTINATION share/m1fyr)

# Installs into a temporary prefix and runs the programs from there.
add_test(NAME InstallTree COMMAND ${CMAKE_SOURCE_DIR}/scripts/check-install.sh ${CMAKE_BINARY_DIR})
set_tests_properties(InstallTree PROPERTIES TIMEOUT 300)
