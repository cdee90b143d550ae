# Part of `cmake --install` and of cpack: the service unit and the cron script, made from
# their templates with the path of the program in this installation, and the rotation of
# the cron script's trace in the prefix's system configuration folder (/etc for the prefix
# /usr, PREFIX/etc otherwise). The prefix is only known now (`--install --prefix`, or
# cpack's /usr), so they are made and placed at install time.
# Set before this script: USERMAINT_SBINDIR, USERMAINT_UNIT_DIR, USERMAINT_EXAMPLES_DIR
# (each absolute or relative to the prefix), USERMAINT_TEMPLATES (the source folder) and
# USERMAINT_STAGE (a folder of the build tree for the made files).

function(usermaint_below_prefix dir out)
  if(IS_ABSOLUTE "${dir}")
    set(${out} "${dir}" PARENT_SCOPE)
  else()
    set(${out} "${CMAKE_INSTALL_PREFIX}/${dir}" PARENT_SCOPE)
  endif()
endfunction()

usermaint_below_prefix("${USERMAINT_SBINDIR}" sbindir)
usermaint_below_prefix("${USERMAINT_UNIT_DIR}" unit_dir)
usermaint_below_prefix("${USERMAINT_EXAMPLES_DIR}" examples_dir)
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(sysconf_dir /etc)
else()
  set(sysconf_dir "${CMAKE_INSTALL_PREFIX}/etc")
endif()
set(USERMAINT_PROGRAM "${sbindir}/usermaint")

# A folder of its own for each installation, so that two at once (to two prefixes) cannot
# take each other's files.
string(RANDOM LENGTH 16 tag)
set(made "${USERMAINT_STAGE}/install-${tag}")
configure_file("${USERMAINT_TEMPLATES}/usermaint@.service.in" "${made}/usermaint@.service" @ONLY)
configure_file("${USERMAINT_TEMPLATES}/usermaint.cron.in" "${made}/usermaint.cron" @ONLY)
configure_file("${USERMAINT_TEMPLATES}/usermaint.logrotate" "${made}/logrotate.d/usermaint" COPYONLY)

set(readable OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
file(INSTALL "${made}/usermaint@.service" DESTINATION "${unit_dir}" FILE_PERMISSIONS ${readable})
file(INSTALL "${made}/usermaint.cron" DESTINATION "${examples_dir}" FILE_PERMISSIONS ${readable})
file(INSTALL "${made}/logrotate.d/usermaint" DESTINATION "${sysconf_dir}/logrotate.d"
     FILE_PERMISSIONS ${readable})
file(REMOVE_RECURSE "${made}")
