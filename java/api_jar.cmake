# Packs the API jar from the jar's classes and tables: all of them but the class that declares the
# native method and the module descriptor, so that a caller's own declaration of FilterSequence
# goes with it. File by file, with no entries for the directories.
#   cmake -DJAR_TOOL=jar -DCLASSES=DIR -DJAR=FILE -P api_jar.cmake
file(GLOB_RECURSE _files LIST_DIRECTORIES false RELATIVE ${CLASSES} ${CLASSES}/*)
list(REMOVE_ITEM _files module-info.class vardelune/FilterSequence.class)
list(SORT _files)
file(REMOVE ${JAR})
execute_process(COMMAND ${JAR_TOOL} --create --file ${JAR} ${_files}
  WORKING_DIRECTORY ${CLASSES} COMMAND_ERROR_IS_FATAL ANY)
