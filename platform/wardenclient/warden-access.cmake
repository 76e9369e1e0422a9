# Packets, dispatcher, permission checker, file reader and security extension.
target_link_libraries(wardenclient PRIVATE selinux warden_holder warden_procinfo)
target_link_libraries(wardenclient PUBLIC pipelink)
