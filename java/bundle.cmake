# Lays out the jar's contents besides the classes: the native library under the resource path of
# its platform, with its SHA-256 (the loader refuses a copy that does not match), and the manifest.
#   cmake -DLIBRARY=... -DCLASSES=... -DMANIFEST=... -DVERSION=... -P bundle.cmake
set(_dir ${CLASSES}/vardelune/native/linux-x86_64)
file(MAKE_DIRECTORY ${_dir})
file(COPY_FILE ${LIBRARY} ${_dir}/libvardelune.so ONLY_IF_DIFFERENT)
file(SHA256 ${_dir}/libvardelune.so _sha)
file(WRITE ${_dir}/libvardelune.so.sha256 "${_sha}\n")
file(WRITE ${MANIFEST}
  "Implementation-Title: vardelune\n"
  "Implementation-Version: ${VERSION}\n"
  "Bundle-License: Apache-2.0\n"
  "Enable-Native-Access: ALL-UNNAMED\n")
