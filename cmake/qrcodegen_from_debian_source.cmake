# The QR code library for the Windows program. Debian packages it for Linux only
# (libqrcodegencpp-dev), so the Windows build compiles the same library, Debian's source package
# qr-code-generator, with mingw-w64: `apt-get source --download-only` fetches it into the build
# folder once (scripts/install-deps.sh windows makes the source packages known to apt), its
# original tarball, checked against the hash below, is unpacked there, and its one C++ file
# becomes the target tolvex_qrcodegen, which links the way the Linux library's does.
set(TOLVEX_QRCODEGEN_VERSION 1.8.0)
set(TOLVEX_QRCODEGEN_SHA256 2ec0a4d33d6f521c942eeaf473d42d5fe139abcfa57d2beffe10c5cf7d34ae60)
set(tolvex_qrcodegen_dir ${CMAKE_BINARY_DIR}/qr-code-generator)
set(tolvex_qrcodegen_tarball
    ${tolvex_qrcodegen_dir}/qr-code-generator_${TOLVEX_QRCODEGEN_VERSION}.orig.tar.gz)
set(tolvex_qrcodegen_source ${tolvex_qrcodegen_dir}/QR-Code-generator-${TOLVEX_QRCODEGEN_VERSION})

if(NOT EXISTS ${tolvex_qrcodegen_tarball})
    file(MAKE_DIRECTORY ${tolvex_qrcodegen_dir})
    find_program(TOLVEX_APT_GET apt-get REQUIRED)
    # Only the original tarball is used: apt-get may fail to fetch Debian's own changes beside
    # it and still leave it whole, which its hash tells.
    execute_process(
        COMMAND ${TOLVEX_APT_GET} source --download-only qr-code-generator
        WORKING_DIRECTORY ${tolvex_qrcodegen_dir}
        RESULT_VARIABLE tolvex_qrcodegen_fetched
        OUTPUT_QUIET ERROR_VARIABLE tolvex_qrcodegen_errors)
    if(NOT EXISTS ${tolvex_qrcodegen_tarball})
        message(FATAL_ERROR "apt-get source qr-code-generator gave no original tarball of "
            "${TOLVEX_QRCODEGEN_VERSION} (run scripts/install-deps.sh windows as root first): "
            "${tolvex_qrcodegen_errors}")
    endif()
endif()
file(SHA256 ${tolvex_qrcodegen_tarball} tolvex_qrcodegen_hash)
if(NOT tolvex_qrcodegen_hash STREQUAL TOLVEX_QRCODEGEN_SHA256)
    file(REMOVE ${tolvex_qrcodegen_tarball})
    message(FATAL_ERROR "qr-code-generator's tarball is not the one expected (its SHA-256 is "
        "${tolvex_qrcodegen_hash}); removed, to be fetched again")
endif()
if(NOT EXISTS ${tolvex_qrcodegen_source}/cpp/qrcodegen.cpp)
    file(ARCHIVE_EXTRACT INPUT ${tolvex_qrcodegen_tarball} DESTINATION ${tolvex_qrcodegen_dir}
        PATTERNS QR-Code-generator-${TOLVEX_QRCODEGEN_VERSION}/cpp)
endif()

add_library(tolvex_qrcodegen STATIC ${tolvex_qrcodegen_source}/cpp/qrcodegen.cpp)
# Not our code: built without our warning flags, as the packaged library is.
set_target_properties(tolvex_qrcodegen PROPERTIES COMPILE_OPTIONS "-w")
target_include_directories(tolvex_qrcodegen SYSTEM PUBLIC ${tolvex_qrcodegen_source}/cpp)
