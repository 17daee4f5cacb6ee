# Puts the artifacts of one version into a Maven repository under REPOSITORY/GROUP-PATH/ARTIFACT/:
#   KIND=remote  a repository as a server holds it, REPOSITORY made afresh (nothing is left of an
#                earlier layout with other coordinates): every file with its .md5, .sha1, .sha256
#                and .sha512, and maven-metadata.xml (checksummed too) listing the version;
#   KIND=local   a local repository (~/.m2/repository) as Maven's install leaves it: the files, the
#                _remote.repositories that marks them as installed here, and the version added to
#                maven-metadata-local.xml beside the versions already installed.
#   cmake -DKIND=remote|local -DREPOSITORY=DIR -DGROUP=... -DARTIFACT=... -DVERSION=...
#         -DPOM=... -DJAR=... -DSOURCES_JAR=... -DJAVADOC_JAR=... -P maven_repo.cmake
foreach(var KIND REPOSITORY GROUP ARTIFACT VERSION POM JAR SOURCES_JAR JAVADOC_JAR)
  if("${${var}}" STREQUAL "")
    message(FATAL_ERROR "maven_repo.cmake: ${var} is not set")
  endif()
endforeach()
foreach(file ${POM} ${JAR} ${SOURCES_JAR} ${JAVADOC_JAR})
  if(NOT EXISTS ${file})
    message(FATAL_ERROR "maven_repo.cmake: ${file} is missing: build first (make)")
  endif()
endforeach()

get_filename_component(REPOSITORY "${REPOSITORY}" ABSOLUTE)
string(REPLACE . / group_path ${GROUP})
set(dir ${REPOSITORY}/${group_path}/${ARTIFACT})
set(base ${ARTIFACT}-${VERSION})
set(files ${base}.pom ${POM} ${base}.jar ${JAR} ${base}-sources.jar ${SOURCES_JAR}
  ${base}-javadoc.jar ${JAVADOC_JAR})
string(TIMESTAMP now "%Y%m%d%H%M%S" UTC)

# Every checksum a resolver may ask for, each file holding the bare hex digest.
function(write_checksums file)
  foreach(algorithm MD5 SHA1 SHA256 SHA512)
    file(${algorithm} ${file} digest)
    string(TOLOWER ${algorithm} extension)
    file(WRITE ${file}.${extension} "${digest}")
  endforeach()
endfunction()

if(KIND STREQUAL "remote")
  file(REMOVE_RECURSE ${REPOSITORY})
  set(versions ${VERSION})
  set(metadata ${dir}/maven-metadata.xml)
elseif(KIND STREQUAL "local")
  set(metadata ${dir}/maven-metadata-local.xml)
  set(versions "")
  if(EXISTS ${metadata})
    file(READ ${metadata} old)
    string(REGEX MATCHALL "<version>[^<]+</version>" old "${old}")
    foreach(entry ${old})
      string(REGEX REPLACE "<version>([^<]+)</version>" "\\1" entry "${entry}")
      list(APPEND versions ${entry})
    endforeach()
  endif()
  list(REMOVE_ITEM versions ${VERSION})
  list(APPEND versions ${VERSION})
else()
  message(FATAL_ERROR "maven_repo.cmake: KIND must be remote or local, not ${KIND}")
endif()

file(MAKE_DIRECTORY ${dir}/${VERSION})
set(installed "")
while(files)
  list(POP_FRONT files name source)
  file(COPY_FILE ${source} ${dir}/${VERSION}/${name})
  if(KIND STREQUAL "remote")
    write_checksums(${dir}/${VERSION}/${name})
  else()
    string(APPEND installed "${name}>=\n")
  endif()
endwhile()
if(KIND STREQUAL "local")
  file(WRITE ${dir}/${VERSION}/_remote.repositories
    "#NOTE: This is a Maven Resolver internal implementation file, its format can be changed without prior notice.\n"
    "${installed}")
endif()

set(listed "")
foreach(version ${versions})
  string(APPEND listed "      <version>${version}</version>\n")
endforeach()
set(latest "")
if(KIND STREQUAL "remote")
  set(latest "    <latest>${VERSION}</latest>\n")
endif()
file(WRITE ${metadata}
  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
  "<metadata>\n"
  "  <groupId>${GROUP}</groupId>\n"
  "  <artifactId>${ARTIFACT}</artifactId>\n"
  "  <versioning>\n"
  "${latest}"
  "    <release>${VERSION}</release>\n"
  "    <versions>\n"
  "${listed}"
  "    </versions>\n"
  "    <lastUpdated>${now}</lastUpdated>\n"
  "  </versioning>\n"
  "</metadata>\n")
if(KIND STREQUAL "remote")
  write_checksums(${metadata})
else()
  message(STATUS "Installed ${GROUP}:${ARTIFACT}:${VERSION} into ${REPOSITORY}")
endif()
