# Operation 3 (image verification), beside the CRL operations.
target_sources(imgcheck_tool PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/src/op_verify_image.c)
