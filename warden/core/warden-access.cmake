# The permission manager behind the access step, the channels behind the channel
# step, and the SELinux access functions exported by warden.
target_link_libraries(warden_core PUBLIC warden_access warden_channels)
