# The library's decoders and verification call the crypto adapter.
target_link_libraries(cmsverify PUBLIC cmsvcrypto)
