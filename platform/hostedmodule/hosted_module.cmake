# Adds the hosted-module entry points to a worker library and builds the two
# variants lacking the start or the stop symbol, each as lib<output>.so in
# lib/variants/<output>-nostart and lib/variants/<output>-nostop.
function(add_hosted_module target output start stop)
  set(src ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/hosted_module.c)
  set(defs MODULE_LIB="${output}" START_SYMBOL=${start} STOP_SYMBOL=${stop})
  add_library(${target}_module OBJECT ${src})
  target_compile_definitions(${target}_module PRIVATE ${defs})
  target_link_libraries(${target}_module PRIVATE stubkit)
  target_sources(${target} PRIVATE $<TARGET_OBJECTS:${target}_module>)
  foreach(variant nostart nostop)
    set(vt ${target}_${variant})
    add_library(${vt} SHARED ${src})
    if(variant STREQUAL nostart)
      target_compile_definitions(${vt} PRIVATE ${defs} WITHOUT_START_SYMBOL)
    else()
      target_compile_definitions(${vt} PRIVATE ${defs} WITHOUT_STOP_SYMBOL)
    endif()
    target_link_libraries(${vt} PRIVATE stubkit)
    set_target_properties(${vt} PROPERTIES OUTPUT_NAME ${output}
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/lib/variants/${output}-${variant})
  endforeach()
endfunction()
