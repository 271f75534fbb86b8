# A local client with small update limits, so that the end-to-end tests of
# those limits stay fast: 64 KiB manifest, 24 MiB package, 48 MiB unpacked,
# 100 archive entries, 5 s without a byte. The local client keeps the release
# limits (demo, benchmarks); unit tests pin those.
dovra_build_settings(dovra_settings_local_small_limits "${DOVRA_LOCAL_APP_URL}" "${DOVRA_PLATFORM_URL}"
                     "${DOVRA_LOCAL_UPDATE_ENDPOINT}" "${DOVRA_TEST_PKI}/update.pub" "${DOVRA_TEST_PKI}/ca.pem"
                     LIMITS 65536 25165824 50331648 100 5)
dovra_add_client(dovra-derez-local-small-limits dovra_settings_local_small_limits)
