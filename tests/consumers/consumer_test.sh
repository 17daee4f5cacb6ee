#!/usr/bin/env bash
# Builds a project that depends on io.github.vardelune:vardelune the way Java teams do, offline,
# and runs the README's quick start from it, checking lambda and K bit for bit:
#   maven      the build's repository layout: its checksums, then Maven resolving the jar from it
#              as a file:// repository with checksumPolicy=fail (and failing on a wrong checksum),
#              the sources and Javadoc jars as classifiers, the program run with exec:java;
#   gradle     the same repository from Gradle (--offline), the classifiers too;
#   installed  what make install-maven leaves in a local repository, used by Maven with no
#              repository declared.
# Every run has its own local repository (and Gradle its own GRADLE_USER_HOME): nothing is shared
# with other runs or with the user's ~/.m2 and ~/.gradle.
#   tests/consumers/consumer_test.sh maven|gradle|installed BUILD_DIR
set -uo pipefail
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -ne 2 ]; then
  echo "usage: $0 maven|gradle|installed BUILD_DIR" >&2
  exit 2
fi
mode=$1
build=$(cd "$2" && pwd)
version=$(cat "$build/VERSION")
group_path=io/github/vardelune
repository=$build/maven-repo
artifact_dir=$repository/$group_path/vardelune
expected='1.3740631224599755 3ff5fc299cd9af0e
0.7107332564625459 3fe6be53ab95f57a'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() { # check DESCRIPTION COMMAND...: the command succeeds
  if "${@:2}"; then echo "ok   $1"; else echo "FAIL $1"; failures=$((failures + 1)); fi
}

# A fresh copy of a consumer project with the quick start as its program.
project() { # project NAME
  rm -rf "$work/$1"
  cp -r "$here/$1" "$work/$1"
  mkdir -p "$work/$1/src/main/java/consumer"
  cp "$here/Quickstart.java" "$work/$1/src/main/java/consumer/"
}

# Offline, with no settings of the user's (a mirror there would reroute the file:// repository).
printf '<settings/>\n' >"$work/settings.xml"
mvn_offline() { # mvn_offline LOCAL_REPOSITORY ARGS...: Maven in the project copy $work/maven
  (cd "$work/maven" && mvn -B -o -s "$work/settings.xml" -Dstyle.color=never \
    -Daether.offline.protocols=file -Dmaven.repo.local="$1" -Dvardelune.version="$version" "${@:2}")
}

# The program's two result lines, exactly as expected, in the log of a build that succeeded.
results() { # results LOG
  local got
  got=$(grep -E '^[^ ]+ [0-9a-f]{16}$' "$1")
  if [ "$got" = "$expected" ]; then
    return 0
  fi
  printf 'expected:\n%s\ngot:\n%s\n' "$expected" "$got"
  return 1
}

has_entry() { # has_entry JAR ENTRY
  jar tf "$1" | grep -qx "$2" || { echo "$1 has no $2"; return 1; }
}

checksums_match() { # checksums_match FILE: every checksum file beside FILE holds FILE's digest
  local tool extension
  [ -f "$1" ] || { echo "$1 is missing"; return 1; }
  for extension in md5 sha1 sha256 sha512; do
    tool=${extension}sum
    [ "$(cat "$1.$extension")" = "$($tool <"$1" | cut -d' ' -f1)" ] ||
      { echo "$1.$extension does not hold the file's ${extension}"; return 1; }
  done
}

case $mode in
  maven)
    files=("$artifact_dir/maven-metadata.xml")
    for suffix in .pom .jar -sources.jar -javadoc.jar; do
      files+=("$artifact_dir/$version/vardelune-$version$suffix")
    done
    for file in "${files[@]}"; do
      check "${file#"$repository/"} with its checksums" checksums_match "$file"
    done
    check "maven-metadata.xml lists $version" \
      grep -q "<version>$version</version>" "$artifact_dir/maven-metadata.xml"

    project maven
    mvn_offline "$work/m2" -Dvardelune.repository="file://$repository" \
      compile dependency:copy@attached exec:java >"$work/maven.log" 2>&1
    check "Maven: the quick start from the repository gives lambda and K bit for bit" \
      results "$work/maven.log"
    resolved=$work/m2/$group_path/vardelune/$version/vardelune-$version.jar
    check "Maven: resolved the jar as built" cmp "$resolved" "$build/vardelune-$version.jar"
    attached=$work/maven/target/attached/vardelune-$version
    check "Maven: the sources jar as a classifier" \
      has_entry "$attached-sources.jar" vardelune/FilterSequence.java
    check "Maven: the Javadoc jar as a classifier" has_entry "$attached-javadoc.jar" index.html
    check "Maven: the jar carries its licence" has_entry "$resolved" META-INF/LICENSE

    # The same repository with a wrong SHA-1 for the jar: the build must stop on it.
    cp -r "$repository" "$work/damaged"
    jar=$work/damaged/$group_path/vardelune/$version/vardelune-$version.jar
    sha1sum <"$build/vardelune-$version.pom" | cut -d' ' -f1 >"$jar.sha1"
    mvn_offline "$work/m2-damaged" -Dvardelune.repository="file://$work/damaged" \
      compile >"$work/damaged.log" 2>&1
    check "Maven: a wrong checksum in the repository fails the build" [ $? -ne 0 ]
    check "Maven: ... and says so" grep -q \
      "Could not transfer artifact io.github.vardelune:vardelune:jar:$version.*Checksum validation failed" \
      "$work/damaged.log"
    ;;
  gradle)
    project gradle
    (cd "$work/gradle" && GRADLE_USER_HOME="$work/gradle-home" gradle --offline --no-daemon -q \
      -PvardeluneRepository="file://$repository" -PvardeluneVersion="$version" \
      copyAttached run) >"$work/gradle.log" 2>&1
    check "Gradle: the quick start from the repository gives lambda and K bit for bit" \
      results "$work/gradle.log"
    attached=$work/gradle/build/attached/vardelune-$version
    check "Gradle: the sources jar as a classifier" \
      has_entry "$attached-sources.jar" vardelune/FilterSequence.java
    check "Gradle: the Javadoc jar as a classifier" has_entry "$attached-javadoc.jar" index.html
    ;;
  installed)
    project maven
    # Before the install nothing provides the artifact: the project declares no repository for it.
    mvn_offline "$work/m2" compile >"$work/before.log" 2>&1
    check "Maven with no repository declared: before the install the build fails" [ $? -ne 0 ]
    check "Maven with no repository declared: ... for want of the artifact" \
      grep -q "Could not resolve dependencies.*io.github.vardelune:vardelune:jar:$version" \
      "$work/before.log"
    # An older version installed before stays listed beside the new one.
    mkdir -p "$work/m2/$group_path/vardelune"
    printf '<metadata><versioning><versions><version>%s</version></versions></versioning></metadata>\n' \
      0.9.0 >"$work/m2/$group_path/vardelune/maven-metadata-local.xml"
    # What `make install-maven MAVEN_REPO=DIR` runs.
    cmake -DREPOSITORY="$work/m2" -P "$build/install-maven.cmake" >"$work/install.log" 2>&1 ||
      { cat "$work/install.log"; echo "FAIL install-maven"; exit 1; }
    metadata=$work/m2/$group_path/vardelune/maven-metadata-local.xml
    check "maven-metadata-local.xml lists 0.9.0 and $version, releasing $version" grep -qz \
      "<release>$version</release>.*<version>0.9.0</version>.*<version>$version</version>" \
      "$metadata"
    mvn_offline "$work/m2" compile dependency:copy@attached exec:java >"$work/maven.log" 2>&1
    check "Maven, no repository declared: the installed quick start gives lambda and K bit for bit" \
      results "$work/maven.log"
    check "Maven, no repository declared: the installed sources jar as a classifier" \
      has_entry "$work/maven/target/attached/vardelune-$version-sources.jar" \
      vardelune/FilterSequence.java
    ;;
  *)
    echo "$0: unknown mode $mode" >&2
    exit 2
    ;;
esac

if [ $failures -ne 0 ]; then
  for log in "$work"/*.log; do
    echo "---- $(basename "$log")"
    cat "$log"
  done
  exit 1
fi
