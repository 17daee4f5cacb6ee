# Lays out the jar's contents besides the classes: each native library under the resource path of
# its platform (the loader checks it against the CRC-32 its zip entry records), and the manifest.
#   cmake -DLIBRARIES=PLATFORM=FILE[,PLATFORM=FILE...] -DCLASSES=... -DMANIFEST=... -DVERSION=...
#         -P bundle.cmake
# e.g. -DLIBRARIES=linux-x86_64=build/libvardelune.so,linux-aarch64=build/aarch64/libvardelune.so
# A platform may be named once for each of its libraries; each keeps its file name.
string(REPLACE "," ";" _libraries "${LIBRARIES}")
foreach(_entry IN LISTS _libraries)
  if(NOT _entry MATCHES "^([a-z0-9_]+-[a-z0-9_]+)=(.+)$")
    message(FATAL_ERROR "bundle.cmake: not PLATFORM=FILE: ${_entry}")
  endif()
  set(_platform ${CMAKE_MATCH_1})
  set(_library ${CMAKE_MATCH_2})
  set(_dir ${CLASSES}/vardelune/native/${_platform})
  file(MAKE_DIRECTORY ${_dir})
  get_filename_component(_name ${_library} NAME)
  file(COPY_FILE ${_library} ${_dir}/${_name} ONLY_IF_DIFFERENT)
endforeach()
file(WRITE ${MANIFEST}
  "Implementation-Title: vardelune\n"
  "Implementation-Version: ${VERSION}\n"
  "Bundle-License: Apache-2.0\n"
  "Enable-Native-Access: ALL-UNNAMED\n")
