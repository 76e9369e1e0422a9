# The process-manager link's IPC library and the bounded copies of the piece builder.
target_link_libraries(warden_core PUBLIC pipelink safestr)
