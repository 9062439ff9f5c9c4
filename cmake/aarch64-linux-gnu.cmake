# Cross-building for arm64 (a Raspberry Pi, any Debian arm64 machine) with
# Debian's aarch64 cross compiler and the arm64 libraries of a multiarch
# install (dpkg --add-architecture arm64).
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(triplet aarch64-linux-gnu)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
