# Cross-building for armhf (32-bit Raspberry Pi OS, any board on Debian
# armhf) with Debian's arm-linux-gnueabihf cross compiler and the armhf
# libraries of a multiarch install (dpkg --add-architecture armhf).
set(CMAKE_SYSTEM_PROCESSOR armv7l)
set(triplet arm-linux-gnueabihf)
include(${CMAKE_CURRENT_LIST_DIR}/debian-cross.cmake)
