# The faster inflater (ISA-L), used where it is found unless
# -DTARVO_ISAL=OFF asks for zlib alone; zlib is linked in either case, as the
# configure script of the R package chooses.
option(TARVO_ISAL "Inflate gzip with ISA-L where it is found (zlib stays the reference)" ON)

function(tarvo_choose_inflater target)
    if(NOT TARVO_ISAL)
        message(STATUS "tarvo: inflating with zlib alone (TARVO_ISAL=OFF)")
        return()
    endif()
    find_path(TARVO_ISAL_INCLUDE_DIR isa-l/igzip_lib.h)
    find_library(TARVO_ISAL_LIBRARY isal)
    if(TARVO_ISAL_INCLUDE_DIR AND TARVO_ISAL_LIBRARY)
        message(STATUS "tarvo: inflating with ISA-L (${TARVO_ISAL_LIBRARY}), zlib the fallback")
        target_compile_definitions(${target} PUBLIC TARVO_HAVE_ISAL)
        target_include_directories(${target} SYSTEM PUBLIC ${TARVO_ISAL_INCLUDE_DIR})
        target_link_libraries(${target} PUBLIC ${TARVO_ISAL_LIBRARY})
    else()
        message(STATUS "tarvo: ISA-L not found, inflating with zlib")
    endif()
endfunction()
