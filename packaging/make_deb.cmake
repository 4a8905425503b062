# Packs the Debian package from a built tree; run by the `package` target (see CMakeLists.txt).
# Inputs (-D): BUILD_DIR STAGE WORK OUTPUT CONTROL_IN CHANGELOG DEB_VERSION DEB_ARCH DEB_COMPRESSION VELVIX_AUTHORS
#              VELVIX_WEBSITE_URL MARK STRIP DPKG_DEB DPKG_SHLIBDEPS DPKG_PARSECHANGELOG DPKG_QUERY
#              LOADED_LIBS (libraries the program loads on first use: full paths, ;-separated)
cmake_minimum_required(VERSION 3.25)

foreach(tool DPKG_DEB DPKG_SHLIBDEPS DPKG_PARSECHANGELOG DPKG_QUERY STRIP)
  if(NOT ${tool} OR NOT EXISTS "${${tool}}")
    message(FATAL_ERROR "packaging needs ${tool} (dpkg-dev and binutils): bash scripts/install-deps.sh")
  endif()
endforeach()

function(run)
  cmake_parse_arguments(R "" "WORKING_DIRECTORY;OUTPUT_VARIABLE" "COMMAND" ${ARGN})
  if(NOT R_WORKING_DIRECTORY)
    set(R_WORKING_DIRECTORY ${BUILD_DIR})
  endif()
  execute_process(COMMAND ${R_COMMAND} WORKING_DIRECTORY ${R_WORKING_DIRECTORY}
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN R_COMMAND " " cmd)
    message(FATAL_ERROR "${cmd} failed (${rc}):\n${out}${err}")
  endif()
  if(R_OUTPUT_VARIABLE)
    set(${R_OUTPUT_VARIABLE} "${out}" PARENT_SCOPE)
  endif()
endfunction()

# 1. The changelog names this version, and its newest entry dates the package (the time stamps
#    inside the package, through SOURCE_DATE_EPOCH: the same tree gives the same package).
run(COMMAND ${DPKG_PARSECHANGELOG} -l ${CHANGELOG} -S Version OUTPUT_VARIABLE changelog_version)
string(STRIP "${changelog_version}" changelog_version)
if(NOT changelog_version STREQUAL DEB_VERSION)
  message(FATAL_ERROR "packaging/changelog: the newest entry is for ${changelog_version}, the program is "
                      "${DEB_VERSION}; add an entry for ${DEB_VERSION} at the top")
endif()
run(COMMAND ${DPKG_PARSECHANGELOG} -l ${CHANGELOG} -S Timestamp OUTPUT_VARIABLE epoch)
string(STRIP "${epoch}" epoch)

# 2. The installed tree.
file(REMOVE_RECURSE ${STAGE} ${WORK})
run(COMMAND ${CMAKE_COMMAND} -E env DESTDIR=${STAGE}
            ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix /usr --component velvix)
set(bin ${STAGE}/usr/bin/velvix-desktop)

# 3. Stripped as Debian's own packages are, then marked as installed from a Debian package.
run(COMMAND ${STRIP} --remove-section=.comment --remove-section=.note ${bin})
run(COMMAND ${MARK} ${bin} deb)
run(COMMAND ${MARK} ${bin} OUTPUT_VARIABLE marked)
if(NOT marked STREQUAL "deb\n")
  message(FATAL_ERROR "the packaged executable's bundle-type marker reads '${marked}'")
endif()

# 4. Modes: directories and the program 0755, everything else 0644.
file(CHMOD_RECURSE ${STAGE}/usr
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ
     DIRECTORY_PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
file(CHMOD ${bin} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

# 5. md5sums and Installed-Size in KiB, counted as dpkg does: each file rounded up, and one for
#    each directory.
file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/usr/*)
file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE ${STAGE} ${STAGE}/usr/*)
list(SORT files)
list(LENGTH files file_count)
list(LENGTH entries entry_count)
math(EXPR DEB_INSTALLED_SIZE "${entry_count} - ${file_count} + 1")  # the directories, /usr too
set(md5sums "")
foreach(f ${files})
  file(MD5 ${STAGE}/${f} sum)
  string(APPEND md5sums "${sum}  ${f}\n")
  file(SIZE ${STAGE}/${f} size)
  math(EXPR DEB_INSTALLED_SIZE "${DEB_INSTALLED_SIZE} + (${size} + 1023) / 1024")
endforeach()

# 6. Dependencies from the libraries the program links (dpkg-shlibdeps reads debian/control).
file(WRITE ${WORK}/debian/control "Source: velvix-desktop\n\nPackage: velvix-desktop\nArchitecture: any\n")
run(COMMAND ${DPKG_SHLIBDEPS} -O --warnings=0 -e${bin} WORKING_DIRECTORY ${WORK} OUTPUT_VARIABLE substvars)
if(NOT substvars MATCHES "shlibs:Depends=([^\n]+)")
  message(FATAL_ERROR "dpkg-shlibdeps found no dependencies:\n${substvars}")
endif()
set(DEB_DEPENDS "${CMAKE_MATCH_1}")
# A library loaded on first use is not in the program's NEEDED list: its dependency is the line
# its package's shlibs file gives for its soname ("libarchive 13 libarchive13 (>= 3.6.2)").
foreach(lib ${LOADED_LIBS})
  run(COMMAND ${DPKG_QUERY} -S ${lib} OUTPUT_VARIABLE owner)
  string(REGEX MATCH "^[^:]+:[^:]+" package "${owner}")
  run(COMMAND ${DPKG_QUERY} --control-show ${package} shlibs OUTPUT_VARIABLE shlibs)
  get_filename_component(soname ${lib} NAME)
  string(REGEX REPLACE "^(.+)\\.so\\.([0-9]+)$" "\\1 \\2" key "${soname}")
  if(NOT shlibs MATCHES "(^|\n)${key} ([^\n]+)")
    message(FATAL_ERROR "${package} gives no dependency for ${soname}:\n${shlibs}")
  endif()
  string(APPEND DEB_DEPENDS ", ${CMAKE_MATCH_2}")
endforeach()

# 7. Control files and the package, written beside the target and renamed over it.
file(MAKE_DIRECTORY ${STAGE}/DEBIAN)
configure_file(${CONTROL_IN} ${STAGE}/DEBIAN/control @ONLY)
file(WRITE ${STAGE}/DEBIAN/md5sums "${md5sums}")
file(CHMOD ${STAGE}/DEBIAN/control ${STAGE}/DEBIAN/md5sums PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(CHMOD ${STAGE}/DEBIAN PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
run(COMMAND ${CMAKE_COMMAND} -E env SOURCE_DATE_EPOCH=${epoch}
            ${DPKG_DEB} --root-owner-group -Z${DEB_COMPRESSION} --build ${STAGE} ${OUTPUT}.tmp)
file(RENAME ${OUTPUT}.tmp ${OUTPUT})
