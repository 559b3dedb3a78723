# Where things go when installed, and the same layout in the build tree, so that
# clipboard-snapshot-save finds its helper the same way in both.

# The helper is run by clipboard-snapshot-save only, so it lives off PATH.
set(VESK_HELPER_NAME VeskClipboardSnapshotHelper)
set(VESK_HELPER_INSTALL_DIR ${CMAKE_INSTALL_LIBEXECDIR}/vesk-clipboard-snapshot)
set(VESK_HELPER_INSTALLED_PATH ${CMAKE_INSTALL_FULL_LIBEXECDIR}/vesk-clipboard-snapshot/${VESK_HELPER_NAME})
# The helper's directory as seen from the commands' directory: save looks there
# first, so that an installed tree still works after it is moved.
file(RELATIVE_PATH VESK_HELPER_DIR_FROM_BINDIR ${CMAKE_INSTALL_FULL_BINDIR}
     ${CMAKE_INSTALL_FULL_LIBEXECDIR}/vesk-clipboard-snapshot)

set(VESK_BUILD_BINDIR ${PROJECT_BINARY_DIR}/bin)
cmake_path(ABSOLUTE_PATH VESK_HELPER_DIR_FROM_BINDIR BASE_DIRECTORY ${VESK_BUILD_BINDIR} NORMALIZE
           OUTPUT_VARIABLE VESK_BUILD_HELPERDIR)
cmake_path(IS_PREFIX PROJECT_BINARY_DIR ${VESK_BUILD_HELPERDIR} NORMALIZE helper_dir_in_build_tree)
if(NOT helper_dir_in_build_tree)
  message(WARNING "The helper's install directory is not beside the commands' "
                  "(${CMAKE_INSTALL_FULL_LIBEXECDIR}); clipboard-snapshot-save in the build tree finds no helper.")
  set(VESK_BUILD_HELPERDIR ${PROJECT_BINARY_DIR}/libexec/vesk-clipboard-snapshot)
endif()

# Installed programs find the shared record library through a RUNPATH relative
# to themselves, but only when the library directory is not one the dynamic
# linker searches anyway: under /usr they carry none, as distributions want.
set(vesk_system_libdirs ${CMAKE_PLATFORM_IMPLICIT_LINK_DIRECTORIES} ${CMAKE_CXX_IMPLICIT_LINK_DIRECTORIES})
if(CMAKE_INSTALL_FULL_LIBDIR IN_LIST vesk_system_libdirs)
  set(VESK_LIBDIR_IS_SYSTEM TRUE)
else()
  set(VESK_LIBDIR_IS_SYSTEM FALSE)
endif()

# vesk_install_rpath(TARGET DIRECTORY): TARGET is installed in DIRECTORY (a full path).
function(vesk_install_rpath target directory)
  if(VESK_LIBDIR_IS_SYSTEM)
    return()
  endif()
  file(RELATIVE_PATH to_libdir ${directory} ${CMAKE_INSTALL_FULL_LIBDIR})
  set_target_properties(${target} PROPERTIES INSTALL_RPATH "$ORIGIN/${to_libdir}")
endfunction()
