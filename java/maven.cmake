# The jars as a Maven repository serves them, for builds that depend on the coordinates
# VARDELUNE_GROUP_ID:vardelune:PROJECT_VERSION (included by java/CMakeLists.txt, whose target
# vardelune_jar makes them):
#   build/vardelune-VERSION.pom       the POM (no dependencies: the jar needs none)
#   build/maven-repo/                 a repository with the jar, the POM, the sources and Javadoc
#                                     jars, their checksums and maven-metadata.xml
#   build/install-maven.cmake         cmake -DREPOSITORY=DIR -P build/install-maven.cmake installs
#                                     them into a local repository as Maven's install does
#                                     (make install-maven)
set(VARDELUNE_URL https://github.com/vardelune/vardelune CACHE STRING
  "The project's home page, as the POM names it")
set(VARDELUNE_POM ${CMAKE_BINARY_DIR}/vardelune-${PROJECT_VERSION}.pom CACHE INTERNAL "the POM")
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/pom.xml.in ${VARDELUNE_POM} @ONLY)

set(VARDELUNE_MAVEN_REPO ${CMAKE_BINARY_DIR}/maven-repo CACHE INTERNAL
  "the Maven repository layout of the build")
string(REPLACE . / _group_path ${VARDELUNE_GROUP_ID})
set(_maven_args -DGROUP=${VARDELUNE_GROUP_ID} -DARTIFACT=vardelune -DVERSION=${PROJECT_VERSION}
  -DPOM=${VARDELUNE_POM} -DJAR=${VARDELUNE_JAR}
  -DSOURCES_JAR=${VARDELUNE_SOURCES_JAR} -DJAVADOC_JAR=${VARDELUNE_JAVADOC_JAR})
set(VARDELUNE_MAVEN_METADATA ${VARDELUNE_MAVEN_REPO}/${_group_path}/vardelune/maven-metadata.xml)
add_custom_command(OUTPUT ${VARDELUNE_MAVEN_METADATA}
  COMMAND ${CMAKE_COMMAND} ${_maven_args} -DREPOSITORY=${VARDELUNE_MAVEN_REPO} -DKIND=remote
          -P ${CMAKE_CURRENT_SOURCE_DIR}/maven_repo.cmake
  DEPENDS ${VARDELUNE_POM} ${VARDELUNE_JAR} ${VARDELUNE_SOURCES_JAR} ${VARDELUNE_JAVADOC_JAR}
          ${CMAKE_CURRENT_SOURCE_DIR}/maven_repo.cmake
  COMMENT "Laying out ${VARDELUNE_GROUP_ID}:vardelune:${PROJECT_VERSION} in maven-repo/"
  VERBATIM)

set(_install_args "")
foreach(arg ${_maven_args})
  string(REGEX REPLACE "^-D([^=]*)=(.*)$" "set(\\1 \"\\2\")\n" arg "${arg}")
  string(APPEND _install_args "${arg}")
endforeach()
file(WRITE ${CMAKE_BINARY_DIR}/install-maven.cmake
  "# cmake -DREPOSITORY=DIR -P install-maven.cmake: installs the artifacts of this build into the\n"
  "# local Maven repository DIR (make install-maven MAVEN_REPO=DIR).\n"
  "${_install_args}set(KIND local)\n"
  "include(${CMAKE_CURRENT_SOURCE_DIR}/maven_repo.cmake)\n")
